#!/usr/bin/env bash
# Writes help/aide.rtf, the help window's document, from its source help/aide.html with
# LibreOffice Writer (not a dependency of the program: install libreoffice-writer to run this).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
soffice --headless --infilter="HTML (StarWriter)" --convert-to rtf --outdir "$here" "$here/aide.html"
