#!/usr/bin/env bash
# Builds skiflink twice (warnings as errors; address and undefined-behaviour sanitizers) and
# runs the whole test suite against each build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Most integration cases wait on timers and the network, not on the processor.
tests_parallel=$(( jobs * 4 > 8 ? jobs * 4 : 8 ))

for variant in release asan; do
    dir=build
    flags=(-DSKIFLINK_WERROR=ON)
    if [ "$variant" = asan ]; then
        dir=build-asan
        flags+=(-DSKIFLINK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    fi
    echo "== $variant build in $dir"
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "== $variant tests"
    ctest --test-dir "$dir" --output-on-failure -j "$tests_parallel"
    # Each fault test leaves one line on what it tried and what survived.
    grep -h '^FAULT ' "$dir/Testing/Temporary/LastTest.log" | sort || true
done
