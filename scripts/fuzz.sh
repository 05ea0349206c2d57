#!/usr/bin/env bash
# Builds the fuzz targets with clang (address and undefined-behaviour sanitizers) in build-fuzz
# and runs each on its corpus for FUZZ_SECONDS (default 60), several at once when the machine
# has the cores. Any crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
dir=build-fuzz
targets=(namePacket sessionPacket controlMessage targetNames extension partialNote keyFile
    keyedHandshake creditMessage receiverSession extendedNames keyedSession)

echo "== fuzz build in $dir"
CXX=clang++ cmake -S . -B "$dir" -DSKIFLINK_FUZZ=ON -DSKIFLINK_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Findings and new inputs stay in the build directory; the repository's corpus is only read.
work=$dir/fuzz-work
rm -rf "$work"
mkdir -p "$work"
jobs=$(nproc)
running=0
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
    "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" \
        "$work/$t/corpus" "fuzz/corpus/$t" >"$work/$t/log.txt" 2>&1 &
    pids+=("$!")
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log.txt" | grep -o '[0-9]*$' || true)
        echo "fuzz $t: ${seconds}s, ${runs:-?} inputs, nothing found"
    else
        failed=1
        echo "fuzz $t: FAILED, see $work/$t/log.txt and $work/$t/artifacts/" >&2
        tail -n 40 "$work/$t/log.txt" >&2
    fi
done
exit "$failed"
