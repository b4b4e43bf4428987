#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing, builds, starts
# a private MariaDB server with its own odbc_mysql, runs every test (the short fault suite
# among them), a short fuzzing run and the benchmarks on small sizes, and stops the server
# again (also when a test fails).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
"$root/scripts/build.sh"
build=${DBCONV_BUILD_DIR:-$root/build}

# The MySQL tests run against a server of their own: it must answer, or they fail.
. "$root/tests/tools/mysql_server.sh"
mysql_test_server_start "${DBCONV_TEST_STATE:-$build/test-mysql}"
trap mysql_test_server_stop EXIT

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900 || status=1

"$root/scripts/fuzz.sh" "${DBCONV_FUZZ_SECONDS:-60}" || status=1
"$root/scripts/bench.sh" quick || status=1

exit $status
