#!/usr/bin/env bash
# Runs the accessibility walk: a private session bus with the accessibility
# bus on it, a virtual X display, then the walk itself (which starts the
# sandbox and the paired program). Exits 77 (skipped) only when a tool the
# walk needs is not installed.
# usage: run_walk.sh VANTYX_BINARY SOURCE_DIR OUTPUT_DIR
set -uo pipefail
VANTYX="$1"
SOURCE="$2"
OUTPUT="$3"
PYTHON=/usr/bin/python3

missing=()
for tool in dbus-run-session Xvfb node "$PYTHON"; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
LAUNCHER=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && LAUNCHER="$candidate" && break
done
[ -n "$LAUNCHER" ] || missing+=(at-spi-bus-launcher)
if [ -x "$PYTHON" ] && ! "$PYTHON" -c 'import pyatspi' >/dev/null 2>&1; then missing+=(python3-pyatspi); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: missing ${missing[*]} (scripts/setup installs them)"
  exit 77
fi
mkdir -p "$OUTPUT"

# Everything else runs inside a session bus of its own, which goes when the walk ends.
exec dbus-run-session -- "$(dirname "$0")/in_session.sh" "$VANTYX" "$SOURCE" "$OUTPUT" "$LAUNCHER" "$PYTHON" </dev/null
