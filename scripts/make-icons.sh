#!/usr/bin/env bash
# Makes the program's icons from the logo (desktop/ui/public/vorlen-favicon.svg)
# into desktop/icons: 32x32.png, 128x128.png, 128x128@2x.png (256x256),
# icon.ico (16 to 256 px) and icon.icns (16 to 1024 px). The results are
# committed; run this again only when the logo changes.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/.."
logo=desktop/ui/public/vorlen-favicon.svg
out=desktop/icons
for tool in rsvg-convert convert; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (apt-get install librsvg2-bin imagemagick)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" "$logo"
done

mkdir -p "$out"
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" \
  "$out/icon.ico"

# icon.icns: "icns", the file length, then one entry per image: its type,
# its length with the 8-byte entry header, and the PNG itself (all lengths
# big-endian 32-bit).
be32() { printf "\\$(printf '%03o' $(($1 >> 24 & 255)))\\$(printf '%03o' $(($1 >> 16 & 255)))\\$(printf '%03o' $(($1 >> 8 & 255)))\\$(printf '%03o' $(($1 & 255)))"; }
entries=(icp4:16 icp5:32 ic11:32 ic12:64 ic07:128 ic13:256 ic08:256 ic14:512 ic09:512 ic10:1024)
total=8
for entry in "${entries[@]}"; do
  total=$((total + 8 + $(stat -c %s "$work/${entry#*:}.png")))
done
{
  printf 'icns'
  be32 "$total"
  for entry in "${entries[@]}"; do
    png="$work/${entry#*:}.png"
    printf '%s' "${entry%%:*}"
    be32 $((8 + $(stat -c %s "$png")))
    cat "$png"
  done
} > "$out/icon.icns"
echo "make-icons: wrote $out/{32x32.png,128x128.png,128x128@2x.png,icon.ico,icon.icns}"
