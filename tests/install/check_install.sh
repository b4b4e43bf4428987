#!/usr/bin/env bash
# The install tree: `cmake --install` of the build into a temporary prefix, then, from there
# only: every file in its place; the desktop entry and the AppStream metainfo valid; each
# manual page rendered without a warning; the installed dbconv-cli saying the project's version
# and copying a real dBASE table into Paradox (read back by pxlib); the menu's launcher making
# ~/sql_db for a new user, after which a first text import into MySQL succeeds where it failed
# before; and the installed dbconv, started by its menu entry in a home directory without
# aide.rtf under Xvfb, showing the installed help when "Aide" is pressed.
#
#   tests/install/check_install.sh BUILD_DIR SOURCE_DIR VERSION PX_DUMP [OUTDIR]
#
# OUTDIR (default: a temporary directory) keeps the screenshot help.png and the logs.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR SOURCE_DIR VERSION PX_DUMP [OUTDIR]}
src=${2:?}
version=${3:?}
px_dump=${4:?}
out=${5:-$(mktemp -d)}
mkdir -p "$out"

for tool in desktop-file-validate appstreamcli man Xvfb xdotool xwininfo import mariadb; do
    command -v "$tool" >/dev/null || { echo "install check: $tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done
[ -n "${ODBCINI:-}" ] && [ -n "${DBCONV_MYSQL_DIR:-}" ] ||
    { echo "install check: no test MySQL server (tests/tools/mysql_server.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dbconv-install.XXXXXX")
xvfb_pid= app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$out/install.log"

# Every file an installation holds, and nothing else.
expected=(
    bin/dbconv
    bin/dbconv-cli
    libexec/dbconv/dbconv-launch
    share/dbconv/aide.rtf
    share/applications/dbconv.desktop
    share/metainfo/local.dbconv.dbconv.metainfo.xml
    share/icons/hicolor/scalable/apps/dbconv.svg
    share/man/man1/dbconv.1
    share/man/man1/dbconv-cli.1
    share/man/fr/man1/dbconv.1
    share/man/fr/man1/dbconv-cli.1
    share/bash-completion/completions/dbconv-cli
)
for size in 16 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x${size}/apps/dbconv.png"); done
for f in "${expected[@]}"; do [ -f "$prefix/$f" ] || fail "$f is not installed"; done
for f in bin/dbconv bin/dbconv-cli libexec/dbconv/dbconv-launch; do
    [ -x "$prefix/$f" ] || fail "$f is not executable"
done
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || fail "installed but not expected: $extra"
cmp -s "$src/help/aide.rtf" "$prefix/share/dbconv/aide.rtf" || fail "the installed aide.rtf is not help/aide.rtf"
# Each PNG icon is as large as the directory it lies in says (its PNG header's width, height).
for size in 16 24 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/dbconv.png"
    [ -f "$png" ] || continue
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done

desktop="$prefix/share/applications/dbconv.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
grep -qx "Exec=$prefix/libexec/dbconv/dbconv-launch" "$desktop" || fail "the desktop entry does not start the installed launcher"
grep -qx "Categories=Office;Database;Qt;" "$desktop" || fail "the desktop entry's categories"
appstreamcli validate --no-net "$prefix/share/metainfo/local.dbconv.dbconv.metainfo.xml" >"$out/appstream.log" ||
    { cat "$out/appstream.log" >&2; fail "appstreamcli validate"; }
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/local.dbconv.dbconv.metainfo.xml" ||
    fail "the metainfo's release is not $version"
bash -n "$prefix/share/bash-completion/completions/dbconv-cli" || fail "the bash completion does not parse"

# Each page renders without a warning, under its language, from the installed tree.
for page in man1/dbconv.1 man1/dbconv-cli.1 fr/man1/dbconv.1 fr/man1/dbconv-cli.1; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/$page" 2>&1 >"$out/page.txt")
    [ -z "$warnings" ] || fail "man $page: $warnings"
    grep -q "dbconv $version" "$out/page.txt" || fail "man $page does not show version $version"
done
[ "$(MANPATH="$prefix/share/man" man -L fr -w dbconv-cli)" = "$prefix/share/man/fr/man1/dbconv-cli.1" ] ||
    fail "man -L fr dbconv-cli does not find the French page"
[ "$(MANPATH="$prefix/share/man" LC_ALL=C man -w dbconv-cli)" = "$prefix/share/man/man1/dbconv-cli.1" ] ||
    fail "man dbconv-cli under the C locale does not find the English page"

# The installed programs run from the prefix alone and say the project's version.
[ "$("$prefix/bin/dbconv-cli" --version)" = "dbconv-cli $version" ] || fail "dbconv-cli --version"
[ "$("$prefix/bin/dbconv" --version)" = "dbconv $version" ] || fail "dbconv --version"

# A real dBASE table into Paradox, read back by pxlib.
mkdir "$work/tables"
if "$prefix/bin/dbconv-cli" "$src/tests/data/dbf/dbase_03.dbf" "$work/tables/copy.db" >"$out/copy.out" 2>"$out/copy.err"; then
    grep -qx "14 Enregistrements transférés" "$out/copy.out" || fail "DBF -> DB: $(cat "$out/copy.out")"
    "$px_dump" "$work/tables/copy.db" >"$out/copy.dump" || fail "pxlib cannot read the copy"
    grep -qx "records	14" "$out/copy.dump" || fail "pxlib does not read 14 records in the copy"
else
    fail "DBF -> DB with the installed dbconv-cli: $(cat "$out/copy.err")"
fi

# A new user: no ~/sql_db, so a text import into MySQL fails; the menu's launcher makes it
# (and starts dbconv, here only for --version), and the same import then succeeds.
home="$work/home"
mkdir "$home"
printf 'A1;premier\r\nA2;second\r\n' >"$work/first.txt"
first_import() {
    (cd "$home" && HOME="$home" "$prefix/bin/dbconv-cli" -s ';' "$work/first.txt" odbc_mysql:install_first_import)
}
first_import >/dev/null 2>"$out/import-before.err" && fail "a text import into MySQL without ~/sql_db succeeded"
[ "$(HOME="$home" "$prefix/libexec/dbconv/dbconv-launch" --version)" = "dbconv $version" ] ||
    fail "the launcher does not start the installed dbconv"
[ -d "$home/sql_db" ] || fail "the launcher did not make ~/sql_db"
if first_import >"$out/import.out" 2>"$out/import.err"; then
    grep -qx "2 Enregistrements transférés" "$out/import.out" || fail "TXT -> MySQL: $(cat "$out/import.out")"
    rows=$(mariadb --defaults-file="$DBCONV_MYSQL_DIR/client.cnf" -B -N \
               -D "$(sed -n "s/^DATABASE=//p" "$ODBCINI")" \
               -e "SELECT COUNT(*) FROM install_first_import; DROP TABLE install_first_import")
    [ "$rows" = 2 ] || fail "TXT -> MySQL left $rows rows"
else
    fail "TXT -> MySQL after the launcher: $(cat "$out/import.err")"
fi

# The menu entry, as a desktop starts it: its Exec line in the home directory, which holds no
# aide.rtf. Enter presses "Aide" (it has the focus); the help window must show, not an error.
fifo="$work/display.fifo"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display <"$fifo" || { echo "install check: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
(cd "$home" && HOME="$home" exec $exec_line) >"$out/dbconv.log" 2>&1 &
app_pid=$!
main_title="Conversion Mysql  <--->  (DBF, DB,TXT) + TXT local <--> (DB,DBF) +  DB <--> DBF"
wait_title() {
    local i
    for i in $(seq 1 300); do
        xwininfo -root -tree 2>/dev/null | grep -qF "\"$1\"" && return 0
        sleep 0.1
    done
    return 1
}
if wait_title "$main_title"; then
    sleep 0.5
    window=$(xdotool search --name --limit 1 "^Conversion Mysql" | head -n 1)
    timeout 20 xdotool windowfocus --sync "$window" key Return || true
    if wait_title "Compilation"; then
        sleep 0.5
        xwininfo -root -tree >"$out/help.tree"
        import -window root "$out/help.png"
    else
        xwininfo -root -tree >"$out/help.tree"
        import -window root "$out/help.png"
        fail "\"Aide\" showed no help window (see $out/help.png)"
    fi
else
    fail "the menu entry started no main window: $(cat "$out/dbconv.log")"
fi

if [ $failures -ne 0 ]; then
    echo "install check: $failures failures" >&2
    exit 1
fi
echo "install check: all in place"
