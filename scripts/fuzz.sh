#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan) and runs each for $1 seconds (default 60),
# all at once, seeded with the corpus. A crash fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${DBCONV_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DDBCONV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
# The harnesses write their inputs under TMPDIR: a directory of this run, removed at its end
# (a target that crashes cannot remove its own).
export TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/dbconv-fuzz.XXXXXX")
trap 'rm -rf "$TMPDIR"' EXIT
pids=()
for target in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    kind=${name#fuzz_}
    # Seeds: our own small files, and the real tables of tests/data (fuzz_dbf: tests/data/dbf).
    seeds=()
    for d in "$root/tests/fuzz/seeds/$kind" "$root/tests/data/$kind"; do
        [ -d "$d" ] && seeds+=("$d")
    done
    work="$build/corpus-$kind"
    mkdir -p "$work" "$build/artifacts"
    echo "fuzzing $name for ${seconds}s" >&2
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name-" "$work" "${seeds[@]}" \
        >"$build/$name.log" 2>&1 &
    pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ $status -eq 0 ] || { echo "a fuzz target failed; see $build/*.log and $build/artifacts" >&2; tail -n 40 "$build"/fuzz_*.log >&2; }
exit $status
