#!/usr/bin/env bash
# The receiver's service unit as installed: it names the installed program and the example
# set-up beside it, and the installed manual page names both; the program takes the command line that the unit makes of that set-up, and
# waits for senders until SIGTERM ends it like a key; systemd-analyze verify has nothing to say
# of the template or of an instance. Exit 77: systemd-analyze is missing (the rest has passed).
set -euo pipefail
build=$1
here=$(dirname "$(readlink -f "$0")")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/system
unit=$units/skiflink-receiver@.service
example=$prefix/share/doc/skiflink/examples/receiver.conf
[ -f "$unit" ] || { echo "no $unit"; exit 1; }
[ -f "$example" ] || { echo "no $example"; exit 1; }
# shellcheck disable=SC2016 # the unit's own $ signs
command='ExecStart='$prefix'/bin/skiflink FROM:${SKIFLINK_FROM} ${SKIFLINK_TARGET} $SKIFLINK_OPTIONS'
grep -qxF "$command" "$unit" || { echo "the unit does not start $prefix/bin/skiflink:"; cat "$unit"; exit 1; }
grep -qF "$example" "$unit" || { echo "the unit does not point to $example"; exit 1; }
grep -qxF 'EnvironmentFile=/etc/skiflink/%i.conf' "$unit" || { echo "no set-up file per instance"; exit 1; }
# The installed manual page names the example and the unit where this installation put them.
page=$prefix/share/man/man1/skiflink.1
for path in "$example" "$unit"; do
    grep -qF "$path" "$page" || { echo "the manual page does not name $path"; exit 1; }
done
! grep -qF /usr/share/doc/skiflink "$page" || { echo "the manual page names the package's paths"; exit 1; }

# The example's settings as the unit hands them over: each NAME=value line into the environment
# (a value in double quotes without them), ${NAME} one argument, $NAME split at blanks. Only the
# target and the network are this test's.
(
    set -a
    while IFS= read -r line; do
        case $line in '#'* | '') continue ;; esac
        value=${line#*=}
        case $value in '"'*'"') value=${value#\"} value=${value%\"} ;; esac
        export "${line%%=*}=$value"
    done <"$example"
    set +a
    target=$prefix/target
    mkdir "$target"
    read -r name_port session_port < <("$here/free-ports.py")
    log=$prefix/receiver.txt
    # shellcheck disable=SC2086 # split as systemd splits $SKIFLINK_OPTIONS
    SKIFLINK_ID=$SKIFLINK_ID NETBIOS_LANA0=127.0.0.9 NETBIOS_NAME_PORT=$name_port \
        NETBIOS_SESSION_PORT=$session_port "$prefix/bin/skiflink" "FROM:$SKIFLINK_FROM" "$target" \
        $SKIFLINK_OPTIONS </dev/null >"$log" 2>&1 &
    receiver=$!
    for _ in $(seq 1 100); do
        grep -q "Waiting for files" "$log" && break
        sleep 0.1
    done
    grep -q "Waiting for files" "$log" || { kill "$receiver" 2>/dev/null || true; cat "$log"; exit 1; }
    kill -TERM "$receiver"
    rc=0
    wait "$receiver" || rc=$?
    [ "$rc" = 1 ] || { cat "$log"; echo "ended with $rc, not 1"; exit 1; }
    grep -q "RECEIVER  (SKIFLINK_ID=$SKIFLINK_ID)" "$log" || { cat "$log"; exit 1; }
)

# The example left as it is names a target that is no directory here: the receiver rejects it
# with 2, which is not tried again, and the unit's ExecStopPost says in the journal what to
# edit. Its shell text as systemd hands it over: continued lines joined, $$ a $, %i the instance.
# shellcheck disable=SC2016 # the unit's own $ signs
hint=$(sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba' -e '}' "$unit" | sed -n "s/^ExecStopPost=\/bin\/sh -c '\(.*\)'$/\1/p" |
    sed -e 's/\$\$/$/g' -e 's/%i/jack/g')
[ -n "$hint" ] || { echo "the unit has no ExecStopPost shell text"; exit 1; }
example_target=$(sed -n 's/^SKIFLINK_TARGET=//p' "$example")
[ ! -e "$example_target" ] || { echo "$example_target exists here: the unedited case is not tried"; exit 1; }
(
    set -a
    # shellcheck disable=SC1090 # the example is NAME=value lines
    . "$example"
    set +a
    read -r name_port session_port < <("$here/free-ports.py")
    rc=0
    # shellcheck disable=SC2086 # split as systemd splits $SKIFLINK_OPTIONS
    env NETBIOS_LANA0=127.0.0.9 NETBIOS_NAME_PORT="$name_port" NETBIOS_SESSION_PORT="$session_port" \
        "$prefix/bin/skiflink" "FROM:$SKIFLINK_FROM" "$SKIFLINK_TARGET" $SKIFLINK_OPTIONS /L \
        </dev/null >/dev/null 2>&1 || rc=$?
    [ "$rc" = 2 ] || { echo "the unedited example ended with $rc, not 2"; exit 1; }
    said=$(EXIT_CODE=exited EXIT_STATUS=2 sh -c "$hint")
    grep -qF "SKIFLINK_TARGET=$example_target in /etc/skiflink/jack.conf is no directory" <<<"$said" ||
        { echo "the journal is not told what to edit: $said"; exit 1; }
    SKIFLINK_TARGET=$prefix said=$(EXIT_CODE=exited EXIT_STATUS=2 sh -c "$hint")
    grep -qF "look at SKIFLINK_ID, SKIFLINK_FROM and SKIFLINK_OPTIONS" <<<"$said" ||
        { echo "a rejection with a target that exists: $said"; exit 1; }
    for ended in exited:0 exited:1 exited:33 killed:TERM; do
        said=$(EXIT_CODE=${ended%:*} EXIT_STATUS=${ended#*:} sh -c "$hint")
        [ -z "$said" ] || { echo "ExecStopPost after $ended: $said"; exit 1; }
    done
)

command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: the unit is not verified"; exit 77; }
for name in skiflink-receiver@.service skiflink-receiver@jack.service; do
    # The unit's manual page is the installed one.
    said=$(MANPATH=$prefix/share/man systemd-analyze verify "$units/$name" 2>&1) || {
        echo "$said"
        exit 1
    }
    [ -z "$said" ] || { echo "systemd-analyze verify $name: $said"; exit 1; }
done
echo "installed into $prefix: the unit starts the installed program with the example's set-up, and verifies"
