#!/usr/bin/env bash
# The window over a long session: the page connected to the fake VTube
# Studio, every source injecting, ten graph hotkey actions a second relayed
# through the page, under its own Xvfb and session bus
# (ui/bench/windowSoak.bench.ts). Prints the private memory of the program
# and of its web process every 5 minutes over 30 minutes, and each one's
# growth after a 5-minute warm-up. SOAK_MINUTES, SOAK_INTERVAL_MINUTES,
# SOAK_WARMUP_MINUTES and SOAK_HOTKEYS_PER_SECOND change them. Uses the
# program built in build/ (LUMISK_BIN names another).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
cd ui
exec npx vitest run --config bench/vitest.config.ts bench/windowSoak.bench.ts
