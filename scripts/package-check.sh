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

trap 'dpkg -r skiflink >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb"
set +e
/usr/bin/skiflink >/tmp/skiflink-package-usage.$$ 2>&1
rc=$?
set -e
grep -q 'SKIFLINK <from> <to> \[optional\]' /tmp/skiflink-package-usage.$$
rm -f /tmp/skiflink-package-usage.$$
[ "$rc" = 1 ] || { echo "the installed skiflink exited $rc, not 1" >&2; exit 1; }
man -w skiflink | grep -q '/usr/share/man/man1/skiflink.1'
dpkg -r skiflink
trap - EXIT
[ ! -e /usr/bin/skiflink ] && [ ! -e /usr/share/man/man1/skiflink.1.gz ] && [ ! -e /usr/share/man/man1/skiflink.1 ]
! dpkg -s skiflink >/dev/null 2>&1 || { echo "package still registered" >&2; exit 1; }
echo "== the package installs, skiflink runs from it, and it removes cleanly"
