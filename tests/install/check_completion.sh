#!/usr/bin/env bash
# The bash completion of dbconv-cli, run as bash runs it on a Tab: the options, the code pages
# after the options that take one, nothing after those that take free text, and as operands
# only directories, the tables and text files the program reads, and odbc_mysql:.
#
#   tests/install/check_completion.sh COMPLETION_FILE
set -uo pipefail
completion=${1:?usage: $0 COMPLETION_FILE}
work=$(mktemp -d "${TMPDIR:-/tmp}/dbconv-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tables/sub"
touch "$work/tables/"{clients.dbf,STOCK.DBF,ventes.db,lignes.txt,notes.doc,clients.dbt}
# shellcheck source=/dev/null
. "$completion"
failures=0

# complete WORD... : the replies of a Tab after the words, the last one being the one typed.
complete_line() {
    COMP_WORDS=(dbconv-cli "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _dbconv_cli 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # EXPECTED WORD...
    local expected=$1 got
    shift
    got=$(cd "$work/tables" && complete_line "$@")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: dbconv-cli $* <Tab>: got [$got], expected [$expected]" >&2
        failures=$((failures + 1))
    fi
}

expect "--salvage" --sal
expect "--dest-encoding" -y --dest
expect "--salvage --separator --source-encoding --stop-on-error" --s
expect "db dbf" --to ""
expect "" -j ""
expect "CP437 CP850" --source-encoding CP
expect "UTF-8" --encoding UTF
expect "" -s ""
expect "" --field ""
expect "odbc_mysql:" odbc
expect "STOCK.DBF clients.dbf lignes.txt sub ventes.db" ""
expect "clients.dbf" -y cl

if [ $failures -ne 0 ]; then
    echo "completion check: $failures failures" >&2
    exit 1
fi
echo "completion check: all replies as expected"
