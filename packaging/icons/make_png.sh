#!/usr/bin/env bash
# Writes the PNG sizes of the icon from its source dbconv.svg (rsvg-convert: librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/dbconv.svg" -o "$here/dbconv-$size.png"
done
