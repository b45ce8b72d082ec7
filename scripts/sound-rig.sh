# Sourced by scripts: a private PulseAudio daemon with a null sink behind ALSA's default,
# in a runtime folder of its own. Nothing system-wide changes; stop it by its pid.
#   sound_rig_start   exports XDG_RUNTIME_DIR and CORVANE_TEST_SINK, waits for the daemon
#   sound_rig_stop    stops that daemon and removes the folder

sound_rig_start() {
  SOUND_RIG_DIR=$(mktemp -d /tmp/corvane-pulse.XXXXXX)
  chmod 700 "$SOUND_RIG_DIR"
  export XDG_RUNTIME_DIR="$SOUND_RIG_DIR"
  export CORVANE_TEST_SINK=corvane_test
  # A fresh HOME-independent cookie and config live in the runtime folder too.
  export PULSE_RUNTIME_PATH="$SOUND_RIG_DIR/pulse"
  export PULSE_STATE_PATH="$SOUND_RIG_DIR/state"
  export PULSE_COOKIE="$SOUND_RIG_DIR/cookie"
  pulseaudio -D -n --exit-idle-time=-1 --daemonize=yes \
    --load="module-native-protocol-unix" \
    --load="module-null-sink sink_name=$CORVANE_TEST_SINK rate=44100 norewinds=1" \
    --load="module-always-sink" >"$SOUND_RIG_DIR/daemon.log" 2>&1 || {
      echo "sound rig: pulseaudio did not start" >&2; cat "$SOUND_RIG_DIR/daemon.log" >&2; return 1; }
  for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl set-default-sink "$CORVANE_TEST_SINK" >/dev/null
  SOUND_RIG_PID=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null || true)
  echo "sound rig: pulseaudio (pid ${SOUND_RIG_PID:-?}) with null sink $CORVANE_TEST_SINK in $SOUND_RIG_DIR"
}

sound_rig_stop() {
  [ -n "${SOUND_RIG_DIR:-}" ] || return 0
  if [ -n "${SOUND_RIG_PID:-}" ]; then
    kill "$SOUND_RIG_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$SOUND_RIG_PID" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$SOUND_RIG_DIR"
  SOUND_RIG_DIR=""
}
