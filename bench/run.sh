#!/usr/bin/env bash
# Builds skiflink in release mode and runs the benchmark. It installs nothing: when a tool is
# missing it names the Debian packages to install and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
{ command -v nc >/dev/null && nc -h 2>&1 | grep 'OpenBSD netcat' >/dev/null; } || missing+=(netcat-openbsd)
command -v rsync >/dev/null || missing+=(rsync)
[ -x /usr/bin/time ] || missing+=(time)
command -v tar >/dev/null || missing+=(tar)
command -v python3 >/dev/null || missing+=(python3)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
if [ ${#missing[@]} -gt 0 ]; then
    echo "The benchmark needs these Debian packages: ${missing[*]}" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSKIFLINK_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target skiflink >/dev/null
exec python3 bench/bench.py --program build-bench/skiflink "$@"
