#!/usr/bin/env bash
# Reads the program's list and form over AT-SPI from outside, as a screen reader does, and acts
# through it: a real window under Xvfb, a private D-Bus session, sample mode in a scratch home.
# Exits 77 (skipped) when Xvfb, D-Bus or python3-pyatspi is missing.
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v Xvfb >/dev/null && command -v dbus-run-session >/dev/null || { echo "skipped: no Xvfb or dbus"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: no pyatspi"; exit 77; }
[ -n "${IN_DBUS_SESSION:-}" ] || exec env IN_DBUS_SESSION=1 dbus-run-session -- "$0" "$@"

scratch=$(mktemp -d)
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_STATE_HOME=$scratch/state
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

exec 3< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 2>/dev/null)
pids+=($!)
read -t 10 -u 3 display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$display
unset QT_QPA_PLATFORM WAYLAND_DISPLAY REMOTE_LIVE_SESSIONS
VORN_REMOTE_SAMPLE=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$exe" &
pids+=($!)
timeout 120 /usr/bin/python3 "$here/list_atspi.py"
