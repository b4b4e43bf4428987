#!/usr/bin/env bash
# Builds the Debian package from the tree with debhelper (dpkg-buildpackage -us -uc -b), in a
# copy of the tree so that the build leaves nothing in it, then checks it with lintian. The
# package, its .changes and .buildinfo land in build-deb/ (or $1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-deb}
"$root/scripts/deps.sh" deb
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dbconv-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The files git knows, as they are in the tree (uncommitted changes too); outside a git work
# tree, the whole tree but its build directories.
mkdir "$work/dbconv"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 stat --printf '%n\0' 2>/dev/null | tar --null -T - -cf -) | tar -xf - -C "$work/dbconv"
else
    tar -C "$root" --exclude='./build' --exclude='./build-*' --exclude='./obj-*' -cf - . |
        tar -xf - -C "$work/dbconv"
fi
(cd "$work/dbconv" && dpkg-buildpackage -us -uc -b)
version=$(cd "$work/dbconv" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
# The package, its debugging symbols (dbconv-dbgsym), and the files that list them.
cp "$work"/dbconv*_"$version"_"$arch".*deb "$work"/dbconv_"$version"_"$arch".changes \
   "$work"/dbconv_"$version"_"$arch".buildinfo "$out"/
echo "package: $out/dbconv_${version}_${arch}.deb"
# Errors fail the build; the warnings left are explained in the README.
lintian --fail-on error "$out/dbconv_${version}_${arch}.changes"
