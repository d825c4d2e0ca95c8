#!/usr/bin/env bash
# The window's memory growth while its page reads large files through
# plugin:fs|read_file (8 and 48 MiB; READ_BENCH_SIZES_MIB=8,48 changes them),
# then through plugin:fs|read_text_file (16 MiB of control bytes) and while
# it takes one binary frame from a WebSocket peer (16 MiB;
# READ_BENCH_OTHER_MIB changes both), under its own Xvfb and session bus
# (ui/bench/readFileMemory.bench.ts). Uses the program built in build/
# (LUMISK_BIN names another).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
cd ui
exec npx vitest run --config bench/vitest.config.ts bench/readFileMemory.bench.ts
