#!/usr/bin/env bash
# Frame times of the real window's Hotkeys tab under Xvfb, idle and while
# its page scrolls, for the page as built and with the card blurs it used to
# draw put back (ui/bench/frameTime.bench.ts). Uses the program built in
# build/ (LUMISK_BIN names another).
#   bench/page_frame_time.sh
# FRAME_BENCH_MEASURE_MS and FRAME_BENCH_ROUNDS change the runs (4 s, 2).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
cd ui
exec npx vitest run --config bench/vitest.config.ts bench/frameTime.bench.ts
