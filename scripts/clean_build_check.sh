#!/usr/bin/env bash
# The package built on a clean Debian 12: a minimal system made by debootstrap (kept in DIR for
# the next run) receives a copy of the tree and runs the README's command, scripts/deb.sh,
# which installs the build dependencies, builds the package and checks it with lintian. The
# package lands in OUTDIR. Run as root, not by the test command (it takes minutes).
#
#   scripts/clean_build_check.sh [DIR [OUTDIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-/var/tmp/dbconv-bookworm-build}
out=${2:-$root/build-deb/clean-build}
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "$0: debootstrap is missing" >&2; exit 1; }
mkdir -p "$out"

if [ ! -x "$dir/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$dir" http://deb.debian.org/debian
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
chmod +x "$dir/usr/sbin/policy-rc.d"
mountpoint -q "$dir/proc" || mount -t proc proc "$dir/proc"
trap 'umount "$dir/proc" 2>/dev/null || true' EXIT

# The tree as a tarball would give it: the files git knows, no .git.
rm -rf "$dir/root/dbconv" "$dir/root/out"
mkdir -p "$dir/root/dbconv"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 stat --printf '%n\0' 2>/dev/null | tar --null -T - -cf -) | tar -xf - -C "$dir/root/dbconv"
chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    /bin/bash -c "cd /root/dbconv && ./scripts/deb.sh /root/out"
cp "$dir"/root/out/*.deb "$dir"/root/out/*.changes "$out"/
ls -l "$out"
