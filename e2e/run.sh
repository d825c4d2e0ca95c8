#!/usr/bin/env bash
# End-to-end tests of the real `lumisk` binary, in a private desktop
# (desktop.mjs: Xvfb, a session bus, an unlocked gnome-keyring for the secret
# store, a throw-away home), with WebKitWebDriver driving the window.
#   e2e/run.sh                  (after building build/lumisk)
#   e2e/run.sh window.test.mjs  (some files only)
#   LUMISK_BIN=path e2e/run.sh
set -euo pipefail
cd "$(dirname "$0")"
. ../scripts/node-env.sh
export LUMISK_BIN="${LUMISK_BIN:-$(cd .. && pwd)/build/lumisk}"
if [ ! -x "$LUMISK_BIN" ]; then
  echo "e2e: $LUMISK_BIN is missing; build it first (cmake --build build --target lumisk)" >&2
  exit 1
fi
[ -d node_modules ] || npm install --no-audit --no-fund >/dev/null

if [ "$#" -gt 0 ]; then
  tests=("$@")
else
  tests=(./*.test.mjs)
fi
exec node desktop.mjs node --test --test-concurrency=1 "${tests[@]}"
