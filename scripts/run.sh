#!/usr/bin/env bash
# Installs what is missing, builds and starts dbconv. When no odbc_mysql data source is
# configured, a private local MariaDB server (data kept in ~/.local/share/dbconv/mysql) is
# started for the program and its data source defined there; an existing odbc_mysql is used
# as it is. ~/sql_db, where the conversions through MySQL keep their temporary tables, is made
# when missing, as the menu entry of an installed dbconv does. dbconv runs in help/, where its
# help document lies.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run
"$root/scripts/build.sh"
build=${DBCONV_BUILD_DIR:-$root/build}
. "$root/tests/tools/mysql_server.sh"
mysql_user_server_ensure
mkdir -p -- "$HOME/sql_db"
# "Aide" reads aide.rtf from the working directory.
cd "$root/help"
exec "$build/app/dbconv" "$@"
