#!/usr/bin/env bash
# Runs the benchmarks. "quick" (the test command) uses 20,000 records to show they still run;
# "full" uses 100,000 and 1,000,000 records, the sizes the targets are stated for. Pin them to
# a few cores for steadier figures on a shared machine: taskset -c 0-4 scripts/bench.sh full.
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
# The MySQL benchmarks take the test server (the test command's, or one started here on a free
# port and stopped again at the end); they never start one of their own.
stop_server=
if [ -z "${DBCONV_MYSQL_DIR:-}" ]; then
    . "$root/tests/tools/mysql_server.sh"
    state=${DBCONV_TEST_STATE:-$build/test-mysql}
    _dbconv_my_alive "$state" || stop_server=1
    mysql_test_server_start "$state" || { echo "bench.sh: no MySQL test server" >&2; exit 1; }
fi
trap 'rm -rf "$work"; [ -z "$stop_server" ] || mysql_test_server_stop' EXIT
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
