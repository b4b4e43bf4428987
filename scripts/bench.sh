#!/usr/bin/env bash
# Runs the benchmarks. "quick" (the test command) uses 20,000 records to show they still run;
# "full" uses 100,000 and 1,000,000 records, the sizes the targets are stated for.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DBCONV_BUILD_DIR:-$root/build}
mode=${1:-full}
case "$mode" in
    quick) sizes=(20000) ;;
    full) sizes=(100000 1000000) ;;
    *) echo "usage: $0 [quick|full]" >&2; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/dbconv-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    for n in "${sizes[@]}"; do
        echo "== $(basename "$b") $n" >&2
        "$b" --records "$n" --dir "$work" || status=1
        rm -rf "${work:?}"/*
    done
done
exit $status
