#!/usr/bin/env bash
# Builds the Debian package with CPack from the release build, installs it with dpkg, runs the
# installed skiflink and its manual page, and removes the package again: as root, or as a user
# who may use sudo.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/raise-to-root.sh"
cd "$(dirname "$0")/.."
build=${1:-build}
if dpkg -s skiflink >/dev/null 2>&1; then
    echo "a skiflink package is installed already; not touching it" >&2
    exit 1
fi
cmake -S . -B "$build" -DSKIFLINK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target skiflink
rm -f "$build"/skiflink_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/skiflink_*.deb)
echo "== $deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
# The digests of the extended transfer come from Debian's libxxhash, the keyed transfer's
# handshake from libsodium and its sealing from libcrypto (libssl3's, loaded by a keyed session
# only); and every shared library the program links comes from a package it depends on.
depends=$(dpkg-deb --field "$deb" Depends)
needed=(libxxhash0 libsodium23 libssl3)
for lib in $(readelf -d "$build/skiflink" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    needed+=("$(dpkg -S "*/$lib" | head -1 | cut -d: -f1)")
done
for pkg in "${needed[@]}"; do
    grep -qE "(^|, )$pkg( |,|$)" <<<"$depends" || { echo "the package does not depend on $pkg" >&2; exit 1; }
done
unit=/usr/lib/systemd/system/skiflink-receiver@.service
example=/usr/share/doc/skiflink/examples/receiver.conf
for file in "$unit" "$example"; do
    dpkg-deb --contents "$deb" | grep -q " \.$file\$" || { echo "the package lacks $file" >&2; exit 1; }
done

# Another apt or dpkg on the machine may hold dpkg's lock for a while: wait for it, at most five
# minutes, and fail on anything else at once.
dpkgWhenFree() {
    local tries=60 said
    while :; do
        if said=$(dpkg "$@" 2>&1); then
            echo "$said"
            return 0
        fi
        if grep -q "lock" <<<"$said" && ((--tries > 0)); then
            sleep 5
            continue
        fi
        echo "$said" >&2
        return 1
    done
}
trap 'dpkgWhenFree -r skiflink >/dev/null 2>&1 || true' EXIT
dpkgWhenFree -i "$deb"
set +e
/usr/bin/skiflink >/tmp/skiflink-package-usage.$$ 2>&1
rc=$?
set -e
grep -q 'SKIFLINK <from> <to> \[optional\]' /tmp/skiflink-package-usage.$$
rm -f /tmp/skiflink-package-usage.$$
[ "$rc" = 1 ] || { echo "the installed skiflink exited $rc, not 1" >&2; exit 1; }
man -w skiflink | grep -q '/usr/share/man/man1/skiflink.1'
# The receiver's service starts the packaged program and passes systemd's own check.
# shellcheck disable=SC2016 # the unit's own $ signs
grep -qxF 'ExecStart=/usr/bin/skiflink FROM:${SKIFLINK_FROM} ${SKIFLINK_TARGET} $SKIFLINK_OPTIONS' "$unit"
if command -v systemd-analyze >/dev/null; then
    said=$(systemd-analyze verify /usr/lib/systemd/system/skiflink-receiver@check.service 2>&1)
    [ -z "$said" ] || { echo "systemd-analyze verify: $said" >&2; exit 1; }
fi
dpkgWhenFree -r skiflink
trap - EXIT
[ ! -e /usr/bin/skiflink ] && [ ! -e /usr/share/man/man1/skiflink.1.gz ] && [ ! -e /usr/share/man/man1/skiflink.1 ]
[ ! -e "$unit" ] && [ ! -e "$example" ]
! dpkg -s skiflink >/dev/null 2>&1 || { echo "package still registered" >&2; exit 1; }
echo "== the package installs, skiflink and its service unit work from it, and it removes cleanly"
