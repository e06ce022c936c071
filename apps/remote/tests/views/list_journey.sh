#!/usr/bin/env bash
# A person's first session with real input: the program in a real window on a virtual display
# (no window manager), keys and clicks from xdotool, the outcome read over AT-SPI, an empty data
# directory that must hold the result across a restart. Exits 77 (skipped) when Xvfb, D-Bus,
# xdotool or python3-pyatspi is missing.
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb dbus-run-session xdotool; do
  command -v $tool >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: no pyatspi"; exit 77; }
[ -n "${IN_DBUS_SESSION:-}" ] || exec env IN_DBUS_SESSION=1 dbus-run-session -- "$0" "$@"

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 2>/dev/null)
xvfb=$!
read -t 10 -u 3 display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$display
unset QT_QPA_PLATFORM WAYLAND_DISPLAY REMOTE_LIVE_SESSIONS VORN_REMOTE_SAMPLE
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
timeout 240 /usr/bin/python3 "$here/list_journey.py" "$exe"
