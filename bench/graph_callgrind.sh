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

total_ir() {
  LUMISK_BENCH_ONESHOT="$1" valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" "$bin" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$work/out.$1"
}

ir_small="$(total_ir $small)"
ir_large="$(total_ir $large)"
per_event=$(( (ir_large - ir_small) / (large - small) ))
echo "callgrind: $per_event instructions per event ($small events: $ir_small Ir, $large events: $ir_large Ir)"
"$bin" --benchmark_context=callgrind_instructions_per_event="$per_event"
