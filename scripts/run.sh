#!/usr/bin/env bash
# Builds the client and starts it on a connect file (default: the demo world's).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEREWYN_BENCH=OFF -DMEREWYN_TESTS=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target merewyn merewyn-notice
CONNECT="${1:-$PWD/demo/connect.ivf}"
export MEREWYN_HOME="${MEREWYN_HOME:-$PWD/build/run/home}"
mkdir -p "$MEREWYN_HOME"
# The connect file is used up by the client unless it asks to be kept; hand it a copy.
cp "$CONNECT" "$MEREWYN_HOME/connect.ivf"
CLIENT=(build/run/src/app/merewyn/merewyn "$MEREWYN_HOME/connect.ivf")
# Without a desktop session, run inside a virtual X server.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  exec xvfb-run -a "${CLIENT[@]}"
fi
exec "${CLIENT[@]}"
