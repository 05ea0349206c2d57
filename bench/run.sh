#!/usr/bin/env bash
# Builds skiflink in release mode and runs the benchmark; with --baseline-rev REV it also builds
# that revision of the project, from git, and measures the two builds taking turns. It installs
# nothing: when a tool is missing it names the Debian packages to install and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
command -v python3 >/dev/null || missing+=(python3)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
if [ ${#missing[@]} -gt 0 ]; then
    echo "The benchmark needs these Debian packages: ${missing[*]}" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
args=()
baseline_rev=
while [ $# -gt 0 ]; do
    case "$1" in
        --baseline-rev) baseline_rev=${2:?--baseline-rev needs a revision}; shift 2 ;;
        --baseline-rev=*) baseline_rev=${1#*=}; shift ;;
        *) args+=("$1"); shift ;;
    esac
done
build() {  # source directory, build directory; the compiler's output only when it fails
    mkdir -p "$2"
    if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DSKIFLINK_TESTS=OFF &&
        cmake --build "$2" -j "$(nproc)" --target skiflink; } >"$2/bench-build.log" 2>&1; then
        cat "$2/bench-build.log" >&2
        exit 1
    fi
}
build . build-bench
if [ -n "$baseline_rev" ]; then
    # The revision's files as git holds them, apart from this checkout.
    command -v git >/dev/null || { echo "--baseline-rev needs git" >&2; exit 1; }
    base=build-bench-baseline
    # A build of another revision may hold objects of files this one does not have.
    rm -rf "$base/src" "$base/build"
    mkdir -p "$base/src"
    git archive "$baseline_rev" | tar -x -C "$base/src"
    build "$base/src" "$base/build"
    args+=(--baseline-program "$base/build/skiflink")
fi
exec python3 bench/bench.py --program build-bench/skiflink "${args[@]}"
