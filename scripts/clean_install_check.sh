#!/usr/bin/env bash
# The package on a clean Debian 12: a minimal system made by debootstrap (kept in DIR for the
# next run), into which `apt install ./dbconv_*.deb` brings the package and what it depends
# on; then, as a new user: dbconv-cli --version, a DBF -> DB copy of a real table, man
# dbconv-cli under a French and an English locale, dbconv started from its desktop entry under
# Xvfb with "Aide" pressed (the screenshot lands in OUTDIR/help.png); and `apt remove dbconv`
# leaving none of its files. Run as root, not by the test command (it takes minutes).
#
#   scripts/clean_install_check.sh PACKAGE.deb [DIR [OUTDIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(readlink -f "${1:?usage: $0 PACKAGE.deb [DIR [OUTDIR]]}")
dir=${2:-/var/tmp/dbconv-bookworm}
out=${3:-$root/build-deb/clean-install}
mkdir -p "$out"
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap convert; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (apt-get install debootstrap imagemagick)" >&2; exit 1; }
done

if [ ! -x "$dir/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$dir" http://deb.debian.org/debian
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"
# No service that a package brings may start from the chroot.
printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
chmod +x "$dir/usr/sbin/policy-rc.d"
mountpoint -q "$dir/proc" || mount -t proc proc "$dir/proc"
trap 'umount "$dir/proc" 2>/dev/null || true' EXIT

in_root() { chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
                DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$1"; }
as_user() { chroot "$dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/nouveau USER=nouveau \
                LANG="${2:-C.UTF-8}" /usr/sbin/runuser -u nouveau -- /bin/bash -euo pipefail -c "cd && $1"; }

# The tools of the check itself, before the package, so that what the package brings shows.
in_root "apt-get update -q >/dev/null
         apt-get install -y -q --no-install-recommends man-db locales xvfb xauth xdotool x11-utils x11-apps >/dev/null
         sed -i 's/^# *fr_FR.UTF-8/fr_FR.UTF-8/' /etc/locale.gen && locale-gen >/dev/null
         id nouveau >/dev/null 2>&1 || useradd -m nouveau"
cp "$deb" "$dir/tmp/"
cp "$root/tests/data/dbf/dbase_03.dbf" "$dir/home/nouveau/clients.dbf"
chroot "$dir" chown nouveau: /home/nouveau/clients.dbf
rm -rf "$dir/home/nouveau/sql_db"

echo "== apt install ./$(basename "$deb")"
in_root "cd /tmp && apt-get install -y ./$(basename "$deb")" | tee "$out/apt-install.log" | grep -E '^(Setting up|The following NEW)' || true
in_root "dpkg-query -L dbconv" >"$out/files.txt"

echo "== dbconv-cli --version"
as_user "dbconv-cli --version"
echo "== DBF -> DB"
as_user "dbconv-cli clients.dbf clients.db && ls -l clients.db"
echo "== man dbconv-cli (fr_FR.UTF-8)"
as_user "MANPAGER=cat MANWIDTH=90 man dbconv-cli" fr_FR.UTF-8 >"$out/man-fr.txt"
head -n 12 "$out/man-fr.txt"
echo "== man dbconv-cli (C.UTF-8)"
as_user "MANPAGER=cat MANWIDTH=90 man dbconv-cli" >"$out/man-en.txt"
head -n 12 "$out/man-en.txt"

echo "== dbconv from its desktop entry, under Xvfb, \"Aide\" pressed"
as_user '
    exec_line=$(sed -n "s/^Exec=//p" /usr/share/applications/dbconv.desktop)
    mkfifo display.fifo
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display.fifo >xvfb.log 2>&1 &
    xvfb=$!
    read -r -t 20 display <display.fifo; rm display.fifo
    export DISPLAY=":$display"
    $exec_line >dbconv.log 2>&1 &
    app=$!
    for i in $(seq 1 100); do
        xwininfo -root -tree | grep -q "\"Conversion Mysql" && break; sleep 0.1
    done
    sleep 0.5
    xdotool windowfocus --sync "$(xdotool search --name "^Conversion Mysql" | head -n 1)" key Return
    for i in $(seq 1 100); do
        xwininfo -root -tree | grep -q "\"Compilation\"" && break; sleep 0.1
    done
    sleep 0.5
    xwininfo -root -tree | grep -E "\"(Compilation|Error|Conversion Mysql)" || true
    xwd -root -silent >help.xwd
    kill $app $xvfb
    ls -d sql_db'
convert "xwd:$dir/home/nouveau/help.xwd" "$out/help.png"
echo "screenshot: $out/help.png"

echo "== apt remove dbconv"
in_root "apt-get remove -y dbconv >/dev/null; dpkg-query -W -f='\${db:Status-Abbrev}\n' dbconv 2>/dev/null || echo 'dbconv: not installed'"
left=0
while IFS= read -r f; do
    [ -e "$dir$f" ] && [ ! -d "$dir$f" ] && { echo "left behind: $f"; left=1; }
done <"$out/files.txt"
for d in /usr/share/dbconv /usr/libexec/dbconv /usr/share/doc/dbconv; do
    [ -e "$dir$d" ] && { echo "left behind: $d"; left=1; }
done
[ $left -eq 0 ] && echo "no file of the package is left"
exit $left
