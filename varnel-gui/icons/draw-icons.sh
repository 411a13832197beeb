#!/usr/bin/env bash
# Draws the application icon with ImageMagick: a dark rounded square holding a depth ladder, green
# bid bars growing left from the centre and red ask bars growing right. Writes corvane-32.png,
# corvane-128.png, corvane-256.png and corvane.ico (all three sizes) next to this script.
set -euo pipefail
cd "$(dirname "$0")"

bid='#00c850'
ask='#dc3232'

# draw_master <out> <bar height> <gap> <bid lengths> <ask lengths>: one 256 px picture.
draw_master() {
  local out=$1 bar=$2 gap=$3
  read -r -a bids <<<"$4"
  read -r -a asks <<<"$5"
  local rows=${#bids[@]}
  local total=$((rows * bar + (rows - 1) * gap))
  local y=$(((256 - total) / 2))
  local draw=()
  for i in $(seq 0 $((rows - 1))); do
    local y2=$((y + bar - 1))
    draw+=(-fill "$bid" -draw "roundrectangle $((124 - bids[i])),$y 122,$y2 4,4")
    draw+=(-fill "$ask" -draw "roundrectangle 134,$y $((132 + asks[i])),$y2 4,4")
    y=$((y + bar + gap))
  done
  convert -size 256x256 xc:none \
    -fill '#16191e' -stroke '#2e333b' -strokewidth 6 -draw 'roundrectangle 6,6 249,249 44,44' \
    -stroke none -fill '#444' -draw 'rectangle 126,40 129,215' \
    "${draw[@]}" "$out"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Large sizes: five levels per side.
draw_master "$tmp/full.png" 22 10 "46 72 98 80 58" "60 88 70 100 48"
# The small size: three thick levels, so the bars survive the reduction to 32 px.
draw_master "$tmp/small.png" 40 18 "60 96 74" "78 56 100"

convert "$tmp/full.png" -define png:exclude-chunks=date,time PNG32:corvane-256.png
convert "$tmp/full.png" -filter Lanczos -resize 128x128 -define png:exclude-chunks=date,time PNG32:corvane-128.png
convert "$tmp/small.png" -filter Lanczos -resize 32x32 -define png:exclude-chunks=date,time PNG32:corvane-32.png
convert corvane-32.png corvane-128.png corvane-256.png corvane.ico
echo "wrote corvane-32.png corvane-128.png corvane-256.png corvane.ico"
