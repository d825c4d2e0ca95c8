#!/usr/bin/env bash
# Start-up benchmark of the real window binary under Xvfb and a private
# session bus: time from exec to the page's first answered call, the median
# round trip of a trivial page -> back end -> page call, and the total PSS of
# the program and its web processes after 5 s idle.
#   bench/shell_startup.sh [RUNS]
# Builds build-bench/ with the benchmark's own page (bench/shell_page).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"

if [ "${SHELL_BENCH_INSIDE:-}" != 1 ]; then
  cmake -S . -B build-bench -G Ninja -DLUMISK_TESTS=OFF -DLUMISK_BENCH=OFF \
    -DLUMISK_PAGE_DIR="$PWD/bench/shell_page" >/dev/null
  cmake --build build-bench -j4 --target lumisk >/dev/null
  SHELL_BENCH_INSIDE=1 exec dbus-run-session -- "$0" "$@"
fi

scratch="$(mktemp -d)"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
exec 5>"$scratch/display"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$scratch/display")"

mkdir -p "$scratch/bin"
cat >"$scratch/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$1" >> "$scratch/opened"
OPENER
chmod +x "$scratch/bin/xdg-open"
export PATH="$scratch/bin:$PATH"

descendants() {
  local pid="$1"
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do descendants "$child"; done
}

pss_kib() {
  local total=0 kib
  for pid in $(descendants "$1"); do
    kib="$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)"
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

first_ms=()
median_ms=()
pss_mib=()
for run in $(seq "$runs"); do
  export HOME="$scratch/home$run" XDG_DATA_HOME="$scratch/home$run/data" XDG_CACHE_HOME="$scratch/home$run/cache"
  mkdir -p "$HOME"
  rm -f "$scratch/opened"
  start_ns="$(date +%s%N)"
  build-bench/lumisk >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do [ -s "$scratch/opened" ] && break; sleep 0.05; done
  if [ ! -s "$scratch/opened" ]; then
    echo "run $run: the page never reported" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  url="$(head -1 "$scratch/opened")"
  first="$(sed -E 's/.*first=([0-9.]+).*/\1/' <<<"$url")"
  median="$(sed -E 's/.*median=([0-9.]+).*/\1/' <<<"$url")"
  first_ms+=("$(awk -v f="$first" -v s="$start_ns" 'BEGIN { printf "%.1f", f - s / 1e6 }')")
  median_ms+=("$median")
  sleep 5
  pss_mib+=("$(awk -v k="$(pss_kib "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "run $run: first call answered after ${first_ms[-1]} ms, round trip median ${median} ms, PSS ${pss_mib[-1]} MiB"
done

median_of() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "exec to first answered call: median $(median_of "${first_ms[@]}") ms (target < 1000 ms)"
echo "trivial call round trip:     median $(median_of "${median_ms[@]}") ms (target < 0.5 ms)"
echo "PSS after 5 s idle:          median $(median_of "${pss_mib[@]}") MiB (target < 300 MiB)"
