#!/usr/bin/env bash
# pngcheck_dir.sh <pngcheck> <dir>: every <name>_<W>x<H>.png in <dir> must pass
# pngcheck as a W x H, 8-bit-per-channel RGB image; an empty folder fails.
set -euo pipefail
pngcheck=$1
dir=$2
shopt -s nullglob
files=("$dir"/*.png)
if [ ${#files[@]} -eq 0 ]; then
  echo "no PNG files in $dir" >&2
  exit 1
fi
status=0
for f in "${files[@]}"; do
  name=$(basename "$f" .png)
  size=${name##*_}
  if ! out=$("$pngcheck" "$f" 2>&1); then
    echo "pngcheck failed: $out" >&2
    status=1
    continue
  fi
  # pngcheck prints "OK: <file> (WxH, 24-bit RGB, non-interlaced, ...)".
  if ! grep -q "^OK: .* (${size}, 24-bit RGB," <<<"$out"; then
    echo "expected ${size} 24-bit RGB: $out" >&2
    status=1
  fi
done
echo "checked ${#files[@]} PNG files"
exit $status
