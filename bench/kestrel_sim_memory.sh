#!/usr/bin/env bash
# The main job over long inputs: peak memory stays flat in input length (ten
# minutes of 7.1 under 150 MB, from the built-in signal and from a WAV
# stream on standard input) and stereo pass-through (the global reverb off)
# runs at least 100x real time on one core (wall time of a run pinned to one
# core, as the program's "speed" line gives it; the CPU split is printed beside).
#   bench/kestrel_sim_memory.sh [build dir]      (default build/)
# Needs GNU time (Debian package "time") and ffmpeg; prints the figures and
# exits 1 when a limit is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sim="${1:-$root/build}/tools/kestrel-sim/kestrel-sim"
[ -x "$sim" ] || { echo "no kestrel-sim at $sim (build the kestrel-sim target)"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

peak_mb() { awk '{ printf "%.1f", $1 / 1024 }' "$1"; }

check_memory() {  # name, max RSS file
  local mb; mb=$(peak_mb "$2")
  echo "$1: peak memory $mb MB"
  awk -v mb="$mb" 'BEGIN { exit !(mb < 150) }' || { echo "  over 150 MB"; status=1; }
}

for seconds in 60 600; do
  /usr/bin/time -f "%M" -o "$work/rss" "$sim" --quiet --seconds "$seconds" --channels 8 --output /dev/null >/dev/null
  check_memory "built-in 7.1, $seconds s" "$work/rss"
done

ffmpeg -v error -f lavfi -i "sine=frequency=997:sample_rate=48000:duration=600" \
  -filter_complex "[0:a]pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0" -c:a pcm_s16le -f wav - |
  /usr/bin/time -f "%M" -o "$work/rss" "$sim" --quiet --input - --output /dev/null >/dev/null
check_memory "7.1 WAV stream on standard input, 600 s" "$work/rss"

/usr/bin/time -f "%e %U %S" -o "$work/cpu" taskset -c 0 "$sim" --quiet --set reverb=off --seconds 600 --channels 2 \
  --output /dev/null >/dev/null
read -r wall user sys < "$work/cpu"
speed=$(awk -v w="$wall" 'BEGIN { printf "%.0f", 600 / w }')
echo "stereo pass-through, 600 s on one core: ${wall}s wall (${user}s user + ${sys}s system) = ${speed}x real time"
[ "$speed" -ge 100 ] || { echo "  below 100x real time"; status=1; }
exit $status
