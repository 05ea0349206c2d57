#!/usr/bin/env bash
# The README's first commands on a fresh machine. Case "raise": as a user the set-up script
# starts again through sudo, or says why it cannot where there is no sudo. Case "root": as root
# with no sudo on the PATH it installs, and the demo copies its tree. Exit 77: skipped.
set -euo pipefail
case=$1 source=$2 build=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# A sudo that only writes down how it was called.
mkdir -m 755 "$work/fake" "$work/only-bash"
mkdir -m 777 "$work/calls"
printf '#!/bin/sh\necho "$*" >"%s/calls/sudo"\n' "$work" >"$work/fake/sudo"
chmod 755 "$work/fake/sudo"

case $case in
raise)
    # The scripts where another user may read them.
    cp "$source/scripts/setup-debian.sh" "$source/scripts/raise-to-root.sh" "$work/"
    chmod 755 "$work/setup-debian.sh"
    as_user=()
    if [ "$(id -u)" = 0 ]; then
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
    "${as_user[@]}" env PATH="$work/fake:/usr/bin:/bin" "$work/setup-debian.sh" one "two words"
    called=$(cat "$work/calls/sudo" 2>/dev/null || true)
    [ "$called" = "-- $work/setup-debian.sh one two words" ] || {
        echo "sudo was called as: '$called'"
        exit 1
    }
    rm "$work/calls/sudo"
    for tool in bash id readlink dirname; do ln -s "$(command -v "$tool")" "$work/only-bash/"; done
    set +e
    said=$("${as_user[@]}" env PATH="$work/only-bash" "$work/setup-debian.sh" 2>&1)
    rc=$?
    set -e
    [ "$rc" = 1 ] || { echo "without sudo it ended with $rc: $said"; exit 1; }
    grep -q "run it as root" <<<"$said" || { echo "without sudo it said: $said"; exit 1; }
    echo "as a user: started again through sudo with its arguments; without sudo: told to run as root"
    ;;
root)
    if [ "$(id -u)" != 0 ]; then
        echo "not root: the set-up as root is not tried"
        exit 77
    fi
    set +e
    out=$(PATH="$work/fake:$PATH" "$source/scripts/setup-debian.sh" 2>&1)
    rc=$?
    set -e
    if [ "$rc" != 0 ]; then
        echo "$out" | tail -20
        if grep -Eq "Temporary failure resolving|Could not resolve|Failed to fetch|Unable to connect" <<<"$out"; then
            echo "the package archive cannot be reached"
            exit 77
        fi
        echo "the set-up as root ended with $rc"
        exit 1
    fi
    [ ! -e "$work/calls/sudo" ] || { echo "root called sudo: $(cat "$work/calls/sudo")"; exit 1; }
    read -r name_port session_port < <("$(dirname "$0")/free-ports.py")
    set +e
    out=$(SKIFLINK_BUILD_DIR="$build" NETBIOS_NAME_PORT=$name_port \
        NETBIOS_SESSION_PORT=$session_port timeout 120 "$source/scripts/demo.sh" 2>&1)
    rc=$?
    set -e
    if [ "$rc" != 0 ] || ! grep -q "== identical to what was sent" <<<"$out"; then
        echo "$out"
        echo "the demo ended with $rc"
        exit 1
    fi
    echo "as root without sudo: set up, and the demo copied its tree"
    ;;
*)
    echo "no such case: $case"
    exit 2
    ;;
esac
