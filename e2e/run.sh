#!/usr/bin/env bash
# End-to-end tests of the real `lumisk` binary, each file in a private desktop
# of its own (desktop.mjs: Xvfb, a session bus, an unlocked gnome-keyring for
# the secret store, a throw-away home), with WebKitWebDriver driving the
# window. Files may run side by side: LUMISK_E2E_JOBS at a time (default 1;
# each holds a WebKit window or two), but those of ALONE after them, one at a
# time.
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

# A test of these closes the window within the first second after its start,
# which windows of other files starting at the same time make too slow (it
# then skips itself).
ALONE=(instance.test.mjs)

if [ "$#" -gt 0 ]; then
  tests=("$@")
else
  tests=(./*.test.mjs)
fi
side=()
alone=()
for test in "${tests[@]}"; do
  case " ${ALONE[*]} " in
    *" ${test##*/} "*) alone+=("$test") ;;
    *) side+=("$test") ;;
  esac
done
# One at a time unless asked: the whole set takes under two minutes, and a
# window's first page load under software rendering is what a loaded machine
# slows most.
jobs="${LUMISK_E2E_JOBS:-1}"
# LUMISK_E2E_TAP=file also writes a TAP report (scripts/test lists the
# skipped tests from it), the two runs' one after the other.
report() {
  if [ -n "${LUMISK_E2E_TAP:-}" ]; then
    echo --test-reporter=spec --test-reporter-destination=stdout --test-reporter=tap --test-reporter-destination="$LUMISK_E2E_TAP.$1"
  fi
}
status=0
if [ "${#side[@]}" -gt 0 ]; then
  node --test $(report side) --test-concurrency="$jobs" --import ./desktop-per-file.mjs "${side[@]}" || status=1
fi
if [ "${#alone[@]}" -gt 0 ]; then
  node --test $(report alone) --test-concurrency=1 --import ./desktop-per-file.mjs "${alone[@]}" || status=1
fi
if [ -n "${LUMISK_E2E_TAP:-}" ]; then
  cat "$LUMISK_E2E_TAP".side "$LUMISK_E2E_TAP".alone >"$LUMISK_E2E_TAP" 2>/dev/null || true
  rm -f "$LUMISK_E2E_TAP".side "$LUMISK_E2E_TAP".alone
fi
exit "$status"
