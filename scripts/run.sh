#!/usr/bin/env bash
# Builds the client, the stand-in world server and the demo world, starts the server on
# 127.0.0.1 with the demo world, and starts the client on a connect file for the demo account.
# Quitting the client stops the server. With a connect file as argument, only the client is
# started, on that file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEREWYN_BENCH=OFF -DMEREWYN_TESTS=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target merewyn merewyn-notice merewyn-worldsrv merewyn-demo-world

export MEREWYN_HOME="${MEREWYN_HOME:-$PWD/build/run/home}"
mkdir -p "$MEREWYN_HOME"
CLIENT=build/run/bin/merewyn

run_client() {
  # Without a desktop session, run inside a virtual X server.
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    xvfb-run -a "$CLIENT" "$1"
  else
    "$CLIENT" "$1"
  fi
}

if [ $# -ge 1 ]; then
  # The connect file is used up by the client unless it asks to be kept; hand it a copy.
  cp "$1" "$MEREWYN_HOME/connect.ivf"
  run_client "$MEREWYN_HOME/connect.ivf"
  exit 0
fi

RUN="$PWD/build/run/demo"
mkdir -p "$RUN"
cat > "$RUN/accounts.txt" <<'ACCOUNTS'
# The demo account: any one-time pass is accepted.
account guest
anypass
maycreate
avatar Guest
ACCOUNTS

PORTS="$RUN/ports"
rm -f "$PORTS"
build/run/bin/merewyn-worldsrv --login-port 0 --rpc-port 0 --accounts "$RUN/accounts.txt" \
  --world "$PWD/build/run/world/demo.mwp" --region "$PWD/world/demo/region.objects" \
  --rules "$PWD/world/demo/server.rules" >"$PORTS" &
SERVER=$!
trap 'kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^ports ' "$PORTS" 2>/dev/null && break
  kill -0 "$SERVER" 2>/dev/null || { echo "the world server did not start" >&2; exit 1; }
  sleep 0.1
done
read -r _ LOGIN RPC < <(grep '^ports ' "$PORTS")

cat > "$MEREWYN_HOME/demo.ivf" <<CONNECT
[Message]
messagetype=Connect
[Connect Info]
worldname=Demo
serveraddr=127.0.0.1
loginport=$LOGIN
rpcport=$RPC
username=guest
acctname=guest
avatarname=Guest
loginregion=-1
onetimepass=demo
CONNECT
run_client "$MEREWYN_HOME/demo.ivf"
