#!/usr/bin/env bash
# End-to-end tests of the real `lumisk` binary: a private X server (Xvfb), a
# private session bus (dbus-run-session) with an unlocked gnome-keyring for
# the secret store, and WebKitWebDriver driving the window.
#   e2e/run.sh            (after building build/lumisk)
#   LUMISK_BIN=path e2e/run.sh
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")"
. ../scripts/node-env.sh
export LUMISK_BIN="${LUMISK_BIN:-$(cd .. && pwd)/build/lumisk}"
if [ ! -x "$LUMISK_BIN" ]; then
  echo "e2e: $LUMISK_BIN is missing; build it first (cmake --build build --target lumisk)" >&2
  exit 1
fi
[ -d node_modules ] || npm install --no-audit --no-fund >/dev/null

if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- "$self" --inside "$@"
fi
shift

scratch="$(mktemp -d)"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config"
export XDG_CACHE_HOME="$scratch/home/cache" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

exec 5>"$scratch/display"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$scratch/display")"

keyring_env="$(echo -n pass | gnome-keyring-daemon --unlock --components=secrets)"
while IFS= read -r line; do
  case "$line" in [A-Z_]*=*) export "${line?}" ;; esac
done <<<"$keyring_env"
keyring_pid="${GNOME_KEYRING_PID:-}"

if [ "$#" -gt 0 ]; then
  node --test --test-concurrency=1 "$@"
else
  node --test --test-concurrency=1 ./*.test.mjs
fi
