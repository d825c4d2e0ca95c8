# Sourced by the benchmarks that need a sound server of their own: a private
# PulseAudio server in a scratch folder (a microphone remapped from one null
# sink, a default null sink for the output) and a square wave played into
# both sinks. The caller keeps a `pids` array and kills it in reverse order
# on exit, so the players go before the server.

# start_private_pulse DIR: starts the server with its socket in DIR, exports
# PULSE_SERVER, and returns once the socket is there; its pid is in $pulse_pid.
start_private_pulse() {
  local dir="$1"
  export PULSE_SERVER="unix:$dir/native"
  cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=speakers rate=48000 channels=2 format=s16le sink_properties=device.description=Speakers
load-module module-null-sink sink_name=micfeed rate=48000 channels=2 format=s16le sink_properties=device.description=MicFeed
load-module module-remap-source source_name=mic master=micfeed.monitor source_properties=device.description=Microphone
set-default-sink speakers
set-default-source mic
load-module module-native-protocol-unix socket=$dir/native
PA
  PULSE_SERVER= pulseaudio -n -F "$dir/server.pa" --exit-idle-time=-1 --daemonize=no --use-pid-file=no \
    >"$dir/server.log" 2>&1 &
  pulse_pid=$!
  pids+=("$pulse_pid")
  for _ in $(seq 100); do [ -S "$dir/native" ] && break; sleep 0.1; done
}

# play_square_waves DIR: a 100 Hz square wave of +-16384, stereo, played in a
# loop into the microphone's sink and the speakers.
play_square_waves() {
  local dir="$1"
  python3 - "$dir/square.raw" <<'PY'
import struct, sys
half = 240
period = struct.pack('<hh', 16384, 16384) * half + struct.pack('<hh', -16384, -16384) * half
open(sys.argv[1], 'wb').write(period * 100)
PY
  for sink in micfeed speakers; do
    (while :; do cat "$dir/square.raw"; done) | pacat --playback --raw --format=s16le --rate=48000 --channels=2 -d "$sink" 2>/dev/null &
    pids+=($!)
  done
}
