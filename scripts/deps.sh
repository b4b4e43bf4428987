#!/usr/bin/env bash
# Installs the Debian 12 packages dbconv needs that are missing. "run" installs what the
# program needs; "test" adds the test tools (the MariaDB server, Galera and mariabackup for the
# test cluster, independent readers, clang's fuzzer runtime, Xvfb, pdftotext for the printed help,
# the checkers of the install tree); "deb" what scripts/deb.sh needs to build the Debian package
# and check it with lintian.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

build=(build-essential cmake ninja-build pkg-config git qt6-base-dev libgl-dev
       unixodbc unixodbc-dev odbc-mariadb libmariadb-dev libfmt-dev fonts-dejavu-core fonts-liberation)
run=(mariadb-server mariadb-client)
test=(libgtest-dev libgmock-dev googletest clang libclang-rt-14-dev
      mariadb-server mariadb-client galera-4 mariadb-backup socat python3 python3-dbfread gdal-bin pxlib-dev
      xvfb xauth x11-apps x11-utils imagemagick poppler-utils
      desktop-file-utils appstream man-db xdotool)
deb=(debhelper dpkg-dev lintian desktop-file-utils appstream)

wanted=("${build[@]}")
case "${1:-run}" in
    run) wanted+=("${run[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    deb) wanted+=("${deb[@]}") ;;
    *) echo "usage: $0 [run|test|deb]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
