#!/usr/bin/env bash
# CPU of the audio level monitor at its 33 ms interval with both devices
# open: a private PulseAudio server (a microphone remapped from one null
# sink, a default null sink for the output), a square wave played into each,
# and the headless driver running start_audio_monitoring_with_vts. After a
# warm-up, the driver's user + system time over the window is the figure, in
# percent of one core (target: under 0.2 %). Its event lines go to /dev/null.
#
# Also counted: the sound server's CPU, which the capture's block size
# drives, and the driver's context switches over the window, a wake-up
# each, which is what the monitor's CPU mostly is. The driver's figure is
# split into its busiest thread (the monitor) and the rest (the thread that
# writes the event lines, woken by each emit).
#
# The floor: a bare process that only sleeps 33 ms in a loop, run over the
# same window under the same load. What a wake-up costs depends on the
# machine (in a virtual machine it can be hundreds of microseconds), and no
# monitor that wakes 30 times a second can cost less than this floor; the
# monitor's own share is what it costs above it.
#
#   bench/audio_monitor.sh [SECONDS]     (default 30)
# Uses build/lumisk-cmd (built when missing), or the driver named by
# LUMISK_CMD, such as a copy of an older build to compare with under the
# same load.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
cmd="${LUMISK_CMD:-$PWD/build/lumisk-cmd}"
[ -x "$cmd" ] || [ -n "${LUMISK_CMD:-}" ] || { cmake -S . -B build -G Ninja >/dev/null && cmake --build build -j2 --target lumisk-cmd >/dev/null; }

scratch="$(mktemp -d)"
pids=()
cleanup() {
  # The players and the driver before the server they use.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch" XDG_RUNTIME_DIR="$scratch" PULSE_RUNTIME_PATH="$scratch"
unset DBUS_SESSION_BUS_ADDRESS
. bench/private_sound.sh
start_private_pulse "$scratch"
server=$pulse_pid
play_square_waves "$scratch"

fifo="$scratch/requests"
mkfifo "$fifo"
"$cmd" --out-fd 3 <"$fifo" 3>/dev/null >/dev/null 2>"$scratch/driver.err" &
driver=$!
pids+=("$driver")
exec 4>"$fifo"
echo '{"cmd":"start_audio_monitoring_with_vts"}' >&4
sleep 3

# The floor, started with the warm-up so that it is settled in the window:
# a C program, so that no interpreter's work is counted in it.
printf '#include <time.h>\nint main(void) { const struct timespec t = {0, 33000000}; for (;;) nanosleep(&t, 0); }\n' \
  >"$scratch/floor.c"
cc -O2 -o "$scratch/floor" "$scratch/floor.c"
"$scratch/floor" &
floor=$!
pids+=("$floor")

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# "TID TICKS" for each of the driver's threads.
thread_ticks() { for t in /proc/"$driver"/task/*; do echo "${t##*/} $(awk '{print $14 + $15}' "$t/stat")"; done; }
switches() { cat /proc/"$driver"/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'; }
hz="$(getconf CLK_TCK)"
before="$(ticks "$driver")"
server_before="$(ticks "$server")"
floor_before="$(ticks "$floor")"
threads_before="$(thread_ticks)"
switched="$(switches)"
sleep "$seconds"
after="$(ticks "$driver")"
server_after="$(ticks "$server")"
floor_after="$(ticks "$floor")"
# The busiest thread's ticks over the window (a thread born in it counts from 0).
busiest="$(thread_ticks | awk -v before="$threads_before" 'BEGIN {
  n = split(before, lines, "\n"); for (i = 1; i <= n; i++) { split(lines[i], f, " "); start[f[1]] = f[2] } }
  { d = $2 - start[$1]; if (d > max) max = d } END { print max + 0 }')"
switched="$(($(switches) - switched))"
echo '{"cmd":"stop_audio_monitoring"}' >&4
exec 4>&-

if grep -q '\[Audio\]' "$scratch/driver.err"; then
  echo "the monitor reported a failure:" >&2
  cat "$scratch/driver.err" >&2
  exit 1
fi
awk -v t="$((after - before))" -v hz="$hz" -v s="$seconds" -v c="$switched" -v st="$((server_after - server_before))" \
  -v m="$busiest" -v f="$((floor_after - floor_before))" 'BEGIN {
  pct = 100 * t / hz / s
  printf "audio monitor, both devices, %d s: %.3f %% of one core (target < 0.2 %%), %.0f context switches a second\n", s, pct, c / s
  printf "  of which the monitor thread %.3f %%, the other driver threads %.3f %%\n", 100 * m / hz / s, 100 * (t - m) / hz / s
  printf "floor: a bare 30 Hz sleeper meanwhile: %.3f %% of one core\n", 100 * f / hz / s
  printf "sound server meanwhile (serving the two players as well): %.3f %% of one core\n", 100 * st / hz / s
}'
