#!/usr/bin/env bash
# The fault suite, long version: dbconv-cli under a full disk, a MySQL server killed mid-copy
# in both directions, dbconv-cli killed mid-copy (five times per copy) and two copies into one
# table, on tables of 1,000,000 records, each destination checked with an independent reader.
# The test command runs the short version (ctest -L faults). Extra arguments go to the suite
# (--only TEXT runs the cases whose name holds TEXT).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
build=${DBCONV_BUILD_DIR:-$root/build}
exec /usr/bin/python3 "$root/tests/faults/faults.py" --cli "$build/app/dbconv-cli" \
    --px-dump "$build/tests/faults/px_dump" --source-dir "$root" "$@"
