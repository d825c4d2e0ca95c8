#!/usr/bin/env bash
# CPU of the back end with every source running at once, against a floor
# program that makes the same polls at the same rates, both measured over
# the same window under the same load (target: the back end within 1.3x the
# floor). A private PulseAudio server (a microphone remapped from one null
# sink, a default null sink for the output, a square wave played into each)
# and a private Xvfb stand in for the desktop; nothing listens on
# 127.0.0.1:2999. The headless driver runs:
#   start_audio_monitoring_with_vts      audio levels, injected
#   start_hardware_monitoring_with_vts   /proc readings, injected
#   start_time_monitoring_with_vts       the clock, injected
#   start_gamepad_monitoring_with_vts    SDL game controllers (none plugged)
#   create_manual_controller, update_controller_keyboard_bindings (Ctrl+a),
#     start_global_hotkeys               the controllers' key reader (the new
#                                        controller is on, so its creation
#                                        starts it; the start finds it running)
#   activate_graph, start_graph_keyboard_listener,
#     register_graph_keyboard_shortcut (F1)  the graphs' key reader
#   start_lol_monitoring                 League of Legends, every poll refused
# Its event lines go to /dev/null through their own writer thread (--event-fd),
# which counts; its answers go to a file that the calls below read.
#
# The floor (bench/all_sources_floor.c, built here), one thread per poll:
#   f-hardware   /proc/stat, /proc/meminfo, /proc/loadavg, /proc/uptime read
#                whole with open/read, then 100 ms (the hardware source's
#                sample interval; its VTS task's 100 ms ticks read nothing)
#   f-hotkeys    an XCB QueryKeymap, then 16 ms (the controllers' hotkeys)
#   f-graphkeys  an XCB QueryKeymap, then 5 ms (the graph listener's poll;
#                16 ms is only its settle time)
#   f-audio      the monitor's PulseAudio polls: one mainloop, a record
#                stream of the microphone and one of the speakers' monitor
#                (s16le, 48 kHz, stereo, 50 ms fragments), drained without
#                blocking, then 33 ms (the monitor's interval); the samples
#                are dropped, so the levels are part of the excess.
# A second floor runs beside it, the sleeping floor of bench/audio_monitor.sh
# for audio and gamepads (bare wake-ups every 33 ms and every 16 ms, neither
# PulseAudio nor SDL), and its ratio is printed too.
#   f-gamepad    SDL's game controller and event subsystems, every event
#                polled, then 16 ms (the gamepad pass pause; no pad plugged)
#   f-clock      clock_gettime and localtime_r, then 500 ms (the clock's
#                default interval)
#   f-lol        a TCP connect to 127.0.0.1:2999, refused, then 5 s (the slow
#                polling of League of Legends while no game answers)
#
# After a warm-up, each process's user + system time over a window from
# /proc/<pid>/stat is its figure in percent of one core. RUNS windows follow
# one another, each printed, then the median of each figure over them. The
# driver's time over all the windows is split by thread
# (/proc/<pid>/task/*/stat): the runtime's threads carry their own names
# (lumisk-worker, lumisk-ticker, lumisk-blocking, lumisk-log), the others
# are named after the start that made them. Tick counts are coarse
# (1/CLK_TCK s), so the on-CPU nanoseconds of /proc/<pid>/schedstat are
# printed beside them, and each thread's context switches (voluntary and
# not: about one a wake-up).
#
#   bench/all_sources.sh [SECONDS [RUNS]]     (default 10 s, 5 runs)
# Uses build/lumisk-cmd (built when missing), or the driver named by
# LUMISK_CMD.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
runs="${2:-5}"
cmd="${LUMISK_CMD:-$PWD/build/lumisk-cmd}"
[ -x "$cmd" ] || [ -n "${LUMISK_CMD:-}" ] || { cmake -S . -B build -G Ninja >/dev/null && cmake --build build -j2 --target lumisk-cmd >/dev/null; }
command -v Xvfb >/dev/null || { echo "no Xvfb" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/2999) 2>/dev/null; then
  echo "something listens on 127.0.0.1:2999: the League of Legends polls would not be refused" >&2
  exit 1
fi

scratch="$(mktemp -d)"
pids=()
cleanup() {
  # The players, the driver and the floor before the servers they use.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

cc -O2 -Wall -o "$scratch/floor" bench/all_sources_floor.c -lxcb -lpulse -lSDL2 -lpthread

export HOME="$scratch" XDG_RUNTIME_DIR="$scratch" PULSE_RUNTIME_PATH="$scratch"
unset DBUS_SESSION_BUS_ADDRESS

# The X server picks a free display number and writes it to fd 5.
Xvfb -displayfd 5 -nolisten tcp -noreset 5>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
number=""
for _ in $(seq 100); do
  # A whole line, or nothing yet.
  read -r number <"$scratch/display" && [ -n "$number" ] && break
  number=""
  sleep 0.1
done
[ -n "$number" ] || { echo "Xvfb did not start:" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

. bench/private_sound.sh
start_private_pulse "$scratch"
play_square_waves "$scratch"

fifo="$scratch/requests"
mkfifo "$fifo"
"$cmd" --serial --out-fd 3 --event-fd 6 <"$fifo" 3>"$scratch/answers" 6>/dev/null >/dev/null 2>"$scratch/driver.err" &
driver=$!
pids+=("$driver")
exec 4>"$fifo"

# Threads without a name of their own are named after the start that made
# them. The sources start one at a time, and the threads that are new after
# each start (and its first half second) are its own.
labels="$scratch/labels"
: >"$labels"
label_new_threads() {
  for t in /proc/"$driver"/task/*; do
    grep -q "^${t##*/} " "$labels" || echo "${t##*/} $1" >>"$labels"
  done
}
sleep 0.5
label_new_threads driver
# Sends a call and waits for its answer; fails unless it is "ok".
call() {
  local id="$1" line="$2"
  echo "$line" >&4
  for _ in $(seq 200); do
    grep -q "\"id\":\"$id\"," "$scratch/answers" && break
    sleep 0.05
  done
  grep -q "\"id\":\"$id\",\"ok\"" "$scratch/answers" || {
    echo "the call \"$id\" failed:" >&2
    grep "\"id\":\"$id\"," "$scratch/answers" >&2 || echo "(no answer)" >&2
    cat "$scratch/driver.err" >&2
    exit 1
  }
  sleep 0.5
  label_new_threads "$id"
}
# The runtime's workers come with the first call.
call runtime '{"cmd":"is_graph_keyboard_listener_running","id":"runtime"}'
call audio '{"cmd":"start_audio_monitoring_with_vts","id":"audio"}'
call hardware '{"cmd":"start_hardware_monitoring_with_vts","id":"hardware"}'
call time '{"cmd":"start_time_monitoring_with_vts","id":"time"}'
call gamepad '{"cmd":"start_gamepad_monitoring_with_vts","id":"gamepad"}'
call controller '{"cmd":"create_manual_controller","id":"controller","args":{"name":"Bench","parameterName":"LMSK_Bench","explanation":"","minValue":0,"maxValue":1,"defaultValue":0,"stepSize":0.1}}'
controller="$(sed -n 's/.*"id":"controller","ok":"\([^"]*\)".*/\1/p' "$scratch/answers" | head -1)"
call bindings "{\"cmd\":\"update_controller_keyboard_bindings\",\"id\":\"bindings\",\"args\":{\"controllerId\":\"$controller\",\"increaseKey\":\"Ctrl+a\"}}"
call hotkeys '{"cmd":"start_global_hotkeys","id":"hotkeys"}'
call graph '{"cmd":"activate_graph","id":"graph"}'
call graphkeys '{"cmd":"start_graph_keyboard_listener","id":"graphkeys"}'
call shortcut '{"cmd":"register_graph_keyboard_shortcut","id":"shortcut","args":{"nodeId":"k1","instanceId":"I1","shortcutKey":"F1"}}'
call lol '{"cmd":"start_lol_monitoring","id":"lol"}'

FLOOR_SOURCE=mic FLOOR_MONITOR=speakers.monitor "$scratch/floor" &
floor=$!
pids+=("$floor")
"$scratch/floor" &
sleeping=$!
pids+=("$sleeping")
# The warm-up: every source past its first passes, the floor settled.
sleep 3

# Threads born in the warm-up belong to no one start.
label_new_threads later
for pid in "$floor" "$sleeping"; do kill -0 "$pid" 2>/dev/null || { echo "the floor program ended" >&2; exit 1; }; done

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The process's own schedstat counts its main thread only: summed over the
# threads alive at the time.
runtime_ns() { cat /proc/"$1"/task/*/schedstat | awk '{n += $1} END {print n}'; }
# "TID TICKS NS NAME SWITCHES" for each thread of a process, named by its own
# name when it has one (one that is not the process's), else by its label in
# the file $2, else by the process's name. A thread takes the name of the
# thread that made it: a source's thread made on a runtime worker is named
# "lumisk-worker" too, so that name counts only for the threads born with
# the runtime, in the first call.
thread_ticks() {
  local process
  process="$(cat /proc/"$1"/comm)"
  for t in /proc/"$1"/task/*; do
    local name label
    name="$(cat "$t/comm")"
    label="$( (grep "^${t##*/} " "${2:-/dev/null}" || true) | cut -d' ' -f2)"
    if [ "$name" = "$process" ] || { [ "$name" = lumisk-worker ] && [ -n "$label" ] && [ "$label" != runtime ]; }; then
      name="${label:-$process}"
    fi
    name="$(printf '%s' "$name" | tr ' ' '_')"
    echo "${t##*/} $(awk '{print $14 + $15}' "$t/stat") $(awk '{print $1}' "$t/schedstat") $name $(awk '/ctxt_switches/ {n += $2} END {print n}' "$t/status")"
  done
}
hz="$(getconf CLK_TCK)"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
threads_before="$(thread_ticks "$driver" "$labels")"
floor_threads_before="$(thread_ticks "$floor")"
# One line a window: the back end and the floor in ticks, both in
# nanoseconds, the sleeping floor in ticks (percent of one core each).
figures="$scratch/figures"
: >"$figures"
for run in $(seq "$runs"); do
  before="$(ticks "$driver")" floor_before="$(ticks "$floor")" sleeping_before="$(ticks "$sleeping")"
  ns_before="$(runtime_ns "$driver")" floor_ns_before="$(runtime_ns "$floor")"
  sleep "$seconds"
  after="$(ticks "$driver")" floor_after="$(ticks "$floor")" sleeping_after="$(ticks "$sleeping")"
  ns_after="$(runtime_ns "$driver")" floor_ns_after="$(runtime_ns "$floor")"
  for pid in "$driver" "$floor" "$sleeping"; do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid ended in window $run" >&2; exit 1; }
  done
  awk -v hz="$hz" -v s="$seconds" -v t="$((after - before))" -v f="$((floor_after - floor_before))" \
    -v tn="$((ns_after - ns_before))" -v fn="$((floor_ns_after - floor_ns_before))" \
    -v z="$((sleeping_after - sleeping_before))" \
    'BEGIN { printf "%.3f %.3f %.3f %.3f %.3f\n", 100 * t / hz / s, 100 * f / hz / s, 100 * tn / 1e9 / s, 100 * fn / 1e9 / s, 100 * z / hz / s }' \
    >>"$figures"
done
threads_after="$(thread_ticks "$driver" "$labels")"
floor_threads_after="$(thread_ticks "$floor")"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
if grep -q 'Could not connect\|Lost the connection\|global hotkeys are off\|keyboard shortcuts of the graphs are off\|\[Audio\]' \
  "$scratch/driver.err"; then
  echo "a source reported a failure:" >&2
  cat "$scratch/driver.err" >&2
  exit 1
fi

# Per thread over all the windows, summed by name, busiest first (a thread
# born meanwhile counts from 0, one that ended is missing).
span=$((seconds * runs))
split() {
  awk -v hz="$hz" -v s="$span" -v before="$1" 'BEGIN {
    n = split(before, lines, "\n")
    for (i = 1; i <= n; i++) { split(lines[i], f, " "); t0[f[1]] = f[2]; n0[f[1]] = f[3]; c0[f[1]] = f[5] } }
    { dt[$4] += $2 - t0[$1]; dn[$4] += $3 - n0[$1]; dc[$4] += $5 - c0[$1]; count[$4]++ }
    END { for (name in dt) printf "%12.3f %12.3f %3d %s %.0f\n", 100 * dt[name] / hz / s, 100 * dn[name] / 1e9 / s, count[name], name, dc[name] / s }' |
    sort -k2 -nr | awk '{ printf "    %-18s x%-2d %7.3f %% (ticks) %7.3f %% (ns) %6d switches/s\n", $4, $3, $1, $2, $5 }'
}

# Each window with its ratios, then the median of each figure over the windows.
awk '{ printf "%s %.3f %.3f %.3f\n", $0, ($2 > 0 ? $1 / $2 : 0), ($4 > 0 ? $3 / $4 : 0), ($5 > 0 ? $1 / $5 : 0) }' \
  "$figures" >"$figures.ratios"
median() {
  awk -v c="$1" '{ print $c }' "$figures.ratios" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
echo "all sources, $runs windows of $seconds s (target: the back end within 1.3x the floor):"
awk '{ printf "  window %d: back end %.3f %%, floor %.3f %%, ratio %.2f; on-CPU ns %.3f %% and %.3f %%, ratio %.2f; sleeping floor %.3f %%, ratio %.2f\n",
  NR, $1, $2, $6, $3, $4, $7, $5, $8 }' "$figures.ratios"
printf '  median: back end %.3f %% of one core, floor %.3f %%, ratio %.2f\n' "$(median 1)" "$(median 2)" "$(median 6)"
printf '  on-CPU nanoseconds, median: back end %.3f %%, floor %.3f %%, ratio %.2f\n' "$(median 3)" "$(median 4)" "$(median 7)"
printf '  against the floor whose audio and gamepads only sleep, median: %.3f %%, ratio %.2f\n' "$(median 5)" "$(median 8)"
echo "  load average: $load_before before, $load_after after"
echo "  back end by thread over the $runs windows, by its own name or else by the start that made it (driver: before any call):"
printf '%s\n' "$threads_after" | split "$threads_before"
echo "  back end, each thread that ran in the windows:"
printf '%s\n' "$threads_after" | awk -v hz="$hz" -v s="$span" -v before="$threads_before" 'BEGIN {
  n = split(before, lines, "\n")
  for (i = 1; i <= n; i++) { split(lines[i], f, " "); n0[f[1]] = f[3]; c0[f[1]] = f[5] } }
  { d = $3 - n0[$1]; if (d > 0) printf "%.3f %s %s %.0f\n", 100 * d / 1e9 / s, $1, $4, ($5 - c0[$1]) / s }' |
  sort -nr | awk '{ printf "    %-12s tid %-8s %7.3f %% (ns) %6d switches/s\n", $3, $2, $1, $4 }'
echo "  floor by thread:"
printf '%s\n' "$floor_threads_after" | split "$floor_threads_before"
echo '{"cmd":"stop_global_hotkeys"}' >&4
exec 4>&-
