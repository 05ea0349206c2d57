#!/usr/bin/env bash
# What the extended transfer's chunk digests and done messages cost on the large file's data
# phase: this build and one from before them take turns, one round of bench.py's large file
# each (skiflink alone), and the medians of their rates are compared. The earlier build is of
# the revision given, by default the one before the digests came (the parent of the first
# commit that names FEATURE_DIGEST), taken from git into build-bench-nodigest/. ROUNDS (9) turns.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-9}
first=$(git log --format=%H --reverse -S FEATURE_DIGEST -- src/protocol/extension.h | head -1)
base=${1:-$first^}
build() {  # source directory, build directory; the compiler's output only when it fails
    mkdir -p "$2"
    if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DSKIFLINK_TESTS=OFF &&
        cmake --build "$2" -j "$(nproc)" --target skiflink; } >"$2/bench-build.log" 2>&1; then
        cat "$2/bench-build.log" >&2
        exit 1
    fi
}
build . build-bench
earlier=build-bench-nodigest
rm -rf "$earlier/src"
mkdir -p "$earlier/src"
git archive "$base" | tar -x -C "$earlier/src"
build "$earlier/src" "$earlier/build"

rates=$(mktemp -d)
trap 'rm -rf "$rates"' EXIT
rate() {  # program: the MB/s of one round of the large file
    python3 bench/bench.py --program "$1" --only file --skiflink-only --rounds 1 2>/dev/null |
        sed -n 's/^ *skiflink[^0-9]*\([0-9.][0-9.]*\) MB\/s.*/\1/p' | head -1
}
for i in $(seq "$rounds"); do
    rate build-bench/skiflink >>"$rates/digests"
    rate "$earlier/build/skiflink" >>"$rates/none"
    echo "round $i of $rounds done" >&2
done
median() { sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
with=$(median "$rates/digests")
without=$(median "$rates/none")
echo "One file of 256 MiB, page cache to a directory, skiflink between two extended peers"
echo "medians of $rounds rounds, the builds taking turns"
printf '  %-30s %8.1f MB/s\n' "with digests (this build)" "$with"
printf '  %-30s %8.1f MB/s\n' "without ($(git rev-parse --short "$base"))" "$without"
awk -v a="$with" -v b="$without" \
    'BEGIN {printf "  %-30s %8.1f %% of the data phase\n", "cost of the digests", (b / a - 1) * 100}'
