#!/usr/bin/env bash
# Runs a command inside a private virtual desktop:
#   Xvfb + openbox, a private session D-Bus with the AT-SPI bus enabled (it starts only the few
#   services the suite uses, never the machine's desktop portal),
#   a private PulseAudio with a null sink ("spk") and a virtual microphone ("mic") fed from a FIFO,
#   and throwaway HOME/XDG folders. Everything is torn down when the command ends.
# Tests feed the microphone by writing raw s16le 16 kHz mono audio into $VANTROSE_MIC_FIFO.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

if [ -z "${VANTROSE_IN_DESKTOP:-}" ]; then
  # The private folders come first: the session bus started below passes its environment to
  # every service it activates (the accessibility bus among them), and a shared HOME would let
  # two desktops fight over one accessibility socket.
  WORK=$(mktemp -d /tmp/vantrose-desktop.XXXXXX)
  mkdir -p "$WORK/home" "$WORK/runtime" "$WORK/data" "$WORK/state" "$WORK/config" "$WORK/cache"
  chmod 700 "$WORK/runtime"
  export VANTROSE_DESKTOP_WORK="$WORK"
  export HOME="$WORK/home"
  export XDG_RUNTIME_DIR="$WORK/runtime"
  export XDG_DATA_HOME="$WORK/data" XDG_STATE_HOME="$WORK/state" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
  export VANTROSE_IN_DESKTOP=1
  # The session bus may start only the services the suite uses. With the default configuration it
  # starts whatever the machine has installed on demand, the desktop portal among them, and a test
  # that needs no portal (or a stand-in portal of its own) would meet the real one.
  # Its files outlive the desktop's own clean-up (the bus reloads when they go): removed at the end.
  mkdir -p "$WORK/bus/services"
  # the accessibility bus; the settings stores of the GTK fixtures and of xfce4-clipman
  for service in org.a11y.Bus ca.desrt.dconf org.xfce.Xfconf; do
    for folder in /usr/local/share/dbus-1/services /usr/share/dbus-1/services; do
      if [ -f "$folder/$service.service" ]; then
        cp "$folder/$service.service" "$WORK/bus/services/"
        break
      fi
    done
  done
  cat >"$WORK/bus/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$WORK/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$WORK/bus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- the default session bus's limits: a test bus is no place for the system bus's lower ones -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
CONF
  status=0
  dbus-run-session --config-file="$WORK/bus/session.conf" -- "$0" "$@" || status=$?
  rm -rf "$WORK"
  exit $status
fi

WORK="$VANTROSE_DESKTOP_WORK"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "${PULSE_STARTED:-}" ]; then pactl exit 2>/dev/null || true; fi
  wait 2>/dev/null || true
  # All but the session bus's files: the bus is still running.
  find "$WORK" -mindepth 1 -maxdepth 1 ! -name bus -exec rm -rf {} +
}
trap cleanup EXIT

# The test desktop is an X11 session; the Wayland tests start their compositors themselves.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

# --- X server: Xvfb picks a free display itself, so parallel desktops never collide. No reset when
# the last client goes: the probe below is such a client, and the window manager connecting while
# the server resets behind it fails to open the display.
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp +extension XInputExtension +extension RANDR \
  3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 20))
until [ -s "$WORK/display" ]; do
  [ $SECONDS -lt $deadline ] || { echo "with-desktop: Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$WORK/display" | tr -d '[:space:]')"
until xdpyinfo >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || { echo "with-desktop: Xvfb is not answering" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
  sleep 0.1
done

openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 20))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  [ $SECONDS -lt $deadline ] || { echo "with-desktop: openbox did not start" >&2; cat "$WORK/openbox.log" >&2; exit 1; }
  sleep 0.1
done

# --- Accessibility bus: enabling it starts the bus and registry without a desktop session.
export NO_AT_BRIDGE=0
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
     org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true \
     >/dev/null 2>&1; then
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
else
  echo "with-desktop: warning: the accessibility bus is not available" >&2
fi

# --- Audio: a private PulseAudio with a null sink and a FIFO-fed microphone.
export VANTROSE_MIC_FIFO="$XDG_RUNTIME_DIR/mic.fifo"
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=no \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk" \
  --load="module-pipe-source source_name=mic file=$VANTROSE_MIC_FIFO format=s16le rate=16000 channels=1" \
  >"$WORK/pulse.log" 2>&1 || { echo "with-desktop: PulseAudio did not start" >&2; cat "$WORK/pulse.log" >&2; exit 1; }
PULSE_STARTED=1
deadline=$((SECONDS + 20))
until pactl info >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || { echo "with-desktop: PulseAudio is not answering" >&2; exit 1; }
  sleep 0.1
done
pactl set-default-source mic
pactl set-default-sink spk

# Tesseract must be told its thread limit before the process starts.
export OMP_THREAD_LIMIT=1

set +e
"$@"
status=$?
set -e
exit $status
