#!/usr/bin/env bash
# One machine, two workstations on loopback: JACK receives, JOE sends a small sample tree.
set -euo pipefail
cd "$(dirname "$0")/.."
# SKIFLINK_BUILD_DIR: a build directory of one's own (build by default).
build=${SKIFLINK_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target skiflink >/dev/null
program=$(readlink -f "$build/skiflink")

work=$(mktemp -d /tmp/skiflink-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out/docs/notes" "$work/out/src" "$work/in"
echo "Hello from JOE" >"$work/out/README.TXT"
seq 1 5000 >"$work/out/docs/NUMBERS.TXT"
echo "meeting at ten" >"$work/out/docs/notes/TODO.TXT"
printf 'int main() { return 0; }\n' >"$work/out/src/MAIN.C"
head -c 300000 /dev/urandom >"$work/out/src/DATA.BIN"

# Private ports, so that nothing else on the machine hears these workstations.
export NETBIOS_NAME_PORT=${NETBIOS_NAME_PORT:-41137} NETBIOS_SESSION_PORT=${NETBIOS_SESSION_PORT:-41139}

echo "== receiver JACK on 127.0.0.2, into $work/in (/C: make subdirectories, /X: one transfer)"
SKIFLINK_ID=JACK NETBIOS_LANA0=127.0.0.2 "$program" FROM:JOE "$work/in" /C /X /L \
    </dev/null >"$work/receiver.txt" 2>&1 &
receiver=$!
for _ in $(seq 1 50); do
    grep -q "Waiting for files" "$work/receiver.txt" 2>/dev/null && break
    sleep 0.1
done

echo "== sender JOE on 127.0.0.3, the whole tree (/S)"
if ! SKIFLINK_ID=JOE NETBIOS_LANA0=127.0.0.3 "$program" "$work/out" TO:JACK /S /L; then
    # The receiver would wait for ever for a transfer that is not coming.
    kill "$receiver"
fi
wait "$receiver" || true
echo
echo "== what the receiver printed"
cat "$work/receiver.txt"
echo
echo "== the received tree"
(cd "$work/in" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM  %8s  %p\n' | sort -k4)
if diff -r "$work/out" "$work/in" >/dev/null; then
    echo "== identical to what was sent"
else
    echo "== DIFFERENT from what was sent" >&2
    exit 1
fi
