#!/usr/bin/env bash
# Screenshots of the real main window and of Form3 under Xvfb, compared with their layout:
# window titles, positions and sizes (from the X server), the colour of every band of the main
# window and of Form3's background and edits, the raised bevels of the command panels, the
# place of the "Aide" button and of the status bar's two panels, and every caption's ink:
# present, centred (right-aligned for the credit line) and as wide as its text in its font;
# then the help window showing help/aide.rtf: its orange header and footer, their caption and
# buttons, the text's background, ink and scroll bar.
#
#   tests/gui/screenshot.sh PATH/TO/gui_showcase [OUTDIR]
#
# The screenshots stay in OUTDIR (default: a temporary directory) as main.png, form3.png and
# busy.png (the main window during a long copy, its count in status panel 1), and help.png.
set -euo pipefail
showcase=${1:?usage: $0 PATH/TO/gui_showcase [OUTDIR]}
showcase=$(cd "$(dirname "$showcase")" && pwd)/$(basename "$showcase")  # it runs elsewhere too
out=${2:-$(mktemp -d)}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb xwininfo import convert python3; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done

xvfb_pid= app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
fifo="$out/display.fifo"
rm -f "$fifo"; mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display <"$fifo" || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
rm -f "$fifo"
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR

# shot MODE WINDOW_TITLE [DIR]: starts the showcase (in DIR, default here), waits for the
# window, captures the screen.
shot() {
    local mode=$1 title=$2 dir=${3:-.} i
    (cd "$dir" && exec "$showcase" "$mode") >"$out/$mode.captions" 2>"$out/$mode.log" &
    app_pid=$!
    for i in $(seq 1 100); do
        if grep -q '^ready' "$out/$mode.captions" 2>/dev/null &&
           xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then
            break
        fi
        sleep 0.1
    done
    sleep 0.5  # let the last paint reach the server
    xwininfo -root -tree >"$out/$mode.tree"
    import -window root "$out/$mode.png"
    convert "$out/$mode.png" "$out/$mode.ppm"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    rm -rf "${TMPDIR:-/tmp}/dbconv-showcase-$app_pid"  # the busy showcase's tables
    app_pid=
}

shot main "Conversion Mysql  <--->  (DBF, DB,TXT) + TXT local <--> (DB,DBF) +  DB <--> DBF"
shot form3 "Conversion DBF ---> Mysql"
shot busy "Conversion Mysql  <--->  (DBF, DB,TXT) + TXT local <--> (DB,DBF) +  DB <--> DBF"
shot help "Compilation" "$here/../../help"

python3 "$here/screenshot_check.py" "$out"
