#!/usr/bin/env bash
# The part of the accessibility walk inside its private session bus: a virtual
# display, the accessibility bus, then the walk. Started by run_walk.sh.
set -uo pipefail
VANTYX="$1"; SOURCE="$2"; OUTPUT="$3"; LAUNCHER="$4"; PYTHON="$5"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the pipe.
exec 5< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>"$OUTPUT/xvfb.log")
pids+=($!)
read -r -t 60 display <&5 || { echo "Xvfb did not start"; cat "$OUTPUT/xvfb.log"; exit 1; }
export DISPLAY=":$display"

# The accessibility bus, started at once rather than on first request.
"$LAUNCHER" --launch-immediately >"$OUTPUT/at-spi.log" 2>&1 &
pids+=($!)

export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
export NO_AT_BRIDGE=0
"$PYTHON" -B "$SOURCE/tests/a11y/a11y_walk.py" --vantyx "$VANTYX" --source "$SOURCE" --output "$OUTPUT"
status=$?
exit $status
