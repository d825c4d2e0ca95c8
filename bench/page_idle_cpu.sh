#!/usr/bin/env bash
# CPU of the window's web process on the idle Effects tab beside the idle
# Hotkeys tab, two windows side by side against the fake VTube Studio, each
# under its own Xvfb and session bus (ui/bench/idleTabCpu.bench.ts). Uses the
# program built in build/ (LUMISK_BIN names another).
#   bench/page_idle_cpu.sh
# IDLE_BENCH_SETTLE_MS and IDLE_BENCH_MEASURE_MS change the waits (5 s, 20 s).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
cd ui
exec npx vitest run --config bench/vitest.config.ts bench/idleTabCpu.bench.ts
