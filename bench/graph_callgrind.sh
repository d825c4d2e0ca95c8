#!/usr/bin/env bash
# Instruction cost per graph event, from callgrind on bench_graph_events:
# two one-shot runs of different sizes, so that start-up cost cancels out.
# Then the benchmark itself, with the figure in its context header.
#   bench/graph_callgrind.sh [build-dir]
set -euo pipefail
build="${1:-build}"
bin="$build/bench_graph_events"
small=2000
large=12000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# total_ir EVENTS [CASE]
total_ir() {
  LUMISK_BENCH_ONESHOT="$1" LUMISK_BENCH_CASE="${2:-}" valgrind --tool=callgrind \
    --callgrind-out-file="$work/out.$1.${2:-execute}" "$bin" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$work/out.$1.${2:-execute}"
}

# per_event [CASE]: prints the instructions per event of the case
per_event() {
  local ir_small ir_large
  ir_small="$(total_ir $small "${1:-}")"
  ir_large="$(total_ir $large "${1:-}")"
  echo "callgrind ${1:-execute_node}: $(( (ir_large - ir_small) / (large - small) )) instructions per event" \
    "($small events: $ir_small Ir, $large events: $ir_large Ir)" >&2
  echo $(( (ir_large - ir_small) / (large - small) ))
}

execute_per_event="$(per_event)"
hotkey_per_event="$(per_event vts_hotkey)"
"$bin" --benchmark_context="callgrind_instructions_per_event=$execute_per_event,callgrind_instructions_per_vts_hotkey_event=$hotkey_per_event"
