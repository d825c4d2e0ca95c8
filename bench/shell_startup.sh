#!/usr/bin/env bash
# Start-up benchmark of the real window (the program with its real page,
# ui/dist) beside a bare WebKitGTK window (bench/shell_bare/bare_window.c: one
# view, a two-file page from memory, a handler that answers at once), under
# Xvfb and a private session bus. The runs alternate between the two.
#
# Figures:
# - exec to the first answered page call, for both windows, and their ratio.
#   A small LD_PRELOAD library (bench/shell_bare/first_answer.c) stamps the
#   first webkit_script_message_reply_return_value in either process, so both
#   are timed at the same event;
# - the median round trip of a trivial call (get_platform) in the real window,
#   timed in its page through WebKitWebDriver, batches of 250 calls, beside the
#   bare window's own (its page times the same batches), and the real page's
#   first contentful paint after its navigation in that same driven run;
# - the total PSS of each window's process and its web processes 5 s after
#   its first answer;
# - the ratio real / bare of the medians of each figure.
#
#   bench/shell_startup.sh [RUNS]     (default 7)
# Builds build-bench/ (the program with the real page) and the bare window.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
runs="${1:-7}"

if [ "${SHELL_BENCH_INSIDE:-}" != 1 ]; then
  cmake -S . -B build-bench -G Ninja -DLUMISK_TESTS=OFF -DLUMISK_BENCH=OFF -DLUMISK_PAGE_DIR= >/dev/null
  cmake --build build-bench -j2 --target lumisk >/dev/null
  mkdir -p build-bench/shell_bare
  # shellcheck disable=SC2046
  cc -O2 -Wall -Wextra -Werror -o build-bench/shell_bare/bare_window bench/shell_bare/bare_window.c \
    $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
  cc -O2 -Wall -Wextra -Werror -shared -fPIC -o build-bench/shell_bare/first_answer.so \
    bench/shell_bare/first_answer.c -ldl
  SHELL_BENCH_INSIDE=1 exec dbus-run-session -- "$0" "$@"
fi

scratch="$(mktemp -d)"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
exec 5>"$scratch/display"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$scratch/display")"
# Both windows run with the renderer the program chooses for itself.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
# A desktop session has its keyring running and unlocked already; without one
# the page's first call (a secret read) would time the keyring's activation.
mkdir -p "$scratch/keyring-home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"
keyring_env="$(echo -n pass | HOME="$scratch/keyring-home" gnome-keyring-daemon --unlock --components=secrets)"
while IFS= read -r line; do
  case "$line" in [A-Z_]*=*) export "${line?}" ;; esac
done <<<"$keyring_env"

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

# Starts "$@" with the stamping library and waits for its first answered
# call; leaves the milliseconds since exec in $ms and the process id in $pid.
first_answer() {
  local stamp="$scratch/stamp" start_ns
  rm -f "$stamp" "$stamp.steps"
  start_ns="$(date +%s%N)"
  SHELL_BENCH_STAMP="$stamp" LD_PRELOAD="$root/build-bench/shell_bare/first_answer.so" "$@" \
    >"$scratch/out" 2>/dev/null &
  pid=$!
  for _ in $(seq 1200); do [ -s "$stamp" ] && break; sleep 0.01; done
  if [ ! -s "$stamp" ]; then
    echo "$1 never answered a call" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  ms="$(awk -v f="$(cat "$stamp")" -v s="$start_ns" 'BEGIN { printf "%.1f", (f - s) / 1e6 }')"
  # The page asked for, and its last file served before the first answer.
  load_ms="$(awk -v s="$start_ns" '$1 == "load_uri" { printf "%.1f", ($2 - s) / 1e6; exit }' "$stamp.steps" 2>/dev/null)"
  served_ms="$(awk -v s="$start_ns" '$1 == "file_served" { last = $2; n++ }
    END { if (n) printf "%.1f", (last - s) / 1e6 }' "$stamp.steps" 2>/dev/null)"
}

fresh_home() {
  export HOME="$scratch/home$1" XDG_DATA_HOME="$scratch/home$1/data" XDG_CACHE_HOME="$scratch/home$1/cache"
  export XDG_CONFIG_HOME="$scratch/home$1/config"
  mkdir -p "$HOME"
}

real_ms=()
bare_ms=()
real_load=()
bare_load=()
real_served=()
bare_served=()
round_ms=()
paint_ms=()
bare_round_ms=()
pss_mib=()
bare_pss_mib=()
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  fresh_home "real$run"
  first_answer build-bench/lumisk
  real_ms+=("$ms")
  real_load+=("${load_ms:-0}")
  real_served+=("${served_ms:-0}")
  sleep 5
  pss_mib+=("$(awk -v k="$(pss_kib "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')")
  kill "$pid"
  wait "$pid" 2>/dev/null || true

  fresh_home "bare$run"
  first_answer build-bench/shell_bare/bare_window
  bare_ms+=("$ms")
  bare_load+=("${load_ms:-0}")
  bare_served+=("${served_ms:-0}")
  # Its page times its round trips within these seconds, then idles.
  sleep 5
  for _ in $(seq 500); do grep -q median= "$scratch/out" 2>/dev/null && break; sleep 0.01; done
  bare_round="$(sed -n 's/^median=//p' "$scratch/out")"
  [ -n "$bare_round" ] && bare_round_ms+=("$bare_round")
  bare_pss_mib+=("$(awk -v k="$(pss_kib "$pid")" 'BEGIN { printf "%.1f", k / 1024 }')")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  fresh_home "round$run"
  read -r round paint < <(LUMISK_BIN="$root/build-bench/lumisk" node bench/shell_roundtrip.mjs)
  round_ms+=("$round")
  paint_ms+=("$paint")
  echo "run $run: first call answered after ${real_ms[-1]} ms (bare window ${bare_ms[-1]} ms)," \
    "page asked for at ${real_load[-1]} ms (bare ${bare_load[-1]} ms), last file served at ${real_served[-1]} ms" \
    "(bare ${bare_served[-1]} ms), round trip median ${round_ms[-1]} ms (bare window ${bare_round:-?} ms)," \
    "PSS ${pss_mib[-1]} MiB (bare window ${bare_pss_mib[-1]} MiB)"
done

median_of() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio_of() { awk -v r="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", r / b; else print "?" }'; }
real_median="$(median_of "${real_ms[@]}")"
bare_median="$(median_of "${bare_ms[@]}")"
round_median="$(median_of "${round_ms[@]}")"
bare_round_median="$(median_of "${bare_round_ms[@]:-0}")"
pss_median="$(median_of "${pss_mib[@]}")"
bare_pss_median="$(median_of "${bare_pss_mib[@]}")"
echo "$runs runs each, alternating; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "exec to first answered call, real window: median $real_median ms"
echo "exec to first answered call, bare window: median $bare_median ms"
echo "page asked for (load_uri), real / bare:   median $(median_of "${real_load[@]}") / $(median_of "${bare_load[@]}") ms"
echo "last page file served, real / bare:      median $(median_of "${real_served[@]}") / $(median_of "${bare_served[@]}") ms"
echo "ratio real / bare:                        $(ratio_of "$real_median" "$bare_median") (target <= 1.1)"
echo "trivial call round trip, real / bare:     median $round_median / $bare_round_median ms," \
  "ratio $(ratio_of "$round_median" "$bare_round_median") (target <= 1.0)"
echo "first contentful paint of the real page:  median $(median_of "${paint_ms[@]}") ms after its navigation (driven run)"
echo "PSS after 5 s idle, real / bare:          median $pss_median / $bare_pss_median MiB," \
  "ratio $(ratio_of "$pss_median" "$bare_pss_median") (target <= 1.15)"
