#!/usr/bin/env bash
# The cluster tests, all of them: dbconv-cli against a 3-node Galera cluster of the installed
# MariaDB on loopback (tests/tools/galera_cluster.sh): two copies into one table through two
# nodes, a node killed and a node frozen mid-copy, a node taking no writes, a required primary
# key, a small bound on a write set's rows. The test command runs the first and the last
# (ctest -L cluster). The cluster is started in $DBCONV_GALERA_STATE (build/test-galera unless
# told) and stopped at the end. Extra arguments go to the test program (--gtest_filter=...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
"$root/scripts/build.sh"
build=${DBCONV_BUILD_DIR:-$root/build}
state=${DBCONV_GALERA_STATE:-$build/test-galera}
. "$root/tests/tools/galera_cluster.sh"
galera_cluster_start "$state"
trap 'galera_cluster_stop "$state"' EXIT
"$build/tests/cluster/test_cluster" "$@"
