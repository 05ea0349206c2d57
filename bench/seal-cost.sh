#!/usr/bin/env bash
# Measures what sealing costs one core: seal and open of 61,440-byte messages (the keyed
# transfer's data messages) with AES-256-GCM and ChaCha20-Poly1305. Builds the program's library
# in release mode in build-bench and the measuring program beside it; arguments go to it
# (messages a round, rounds). It runs on one CPU when taskset is there.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-bench
mkdir -p "$dir"
if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSKIFLINK_TESTS=OFF &&
    cmake --build "$dir" -j 8 --target skifcore &&
    c++ -std=c++20 -O2 -Isrc bench/sealCost.cc "$dir/src/libskifcore.a" \
        $(pkg-config --libs libsodium) -lcrypto -lxxhash -pthread -o "$dir/seal-cost"; } \
    >"$dir/seal-cost-build.log" 2>&1; then
    cat "$dir/seal-cost-build.log" >&2
    exit 1
fi
if command -v taskset >/dev/null; then
    exec taskset -c 0 "$dir/seal-cost" "$@"
fi
exec "$dir/seal-cost" "$@"
