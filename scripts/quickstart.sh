#!/usr/bin/env bash
# The main job: sets everything up, starts the local server with its demo
# tables, runs examples/quickstart.py against it and stops the server again.
# Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
export PIP_BREAK_SYSTEM_PACKAGES=1 PIP_ROOT_USER_ACTION=ignore  # see install-deps.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation ".[convert]"

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    # SIGTERM stops it within a moment; never wait forever.
    for _ in $(seq 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT

# From outside the tree, so that the installed packages are the ones imported.
cd "$work"
python3 -m vorn_local --demo --port 0 >server.out 2>server.log &
server_pid=$!

# Its one line on standard output says where it listens; loading the demo
# tables takes a moment.
address=""
for _ in $(seq 600); do
  if IFS= read -r line <server.out && [[ $line == "vorn_local listening on "* ]]; then
    address=${line#vorn_local listening on }
    break
  fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [[ -z $address ]]; then
  echo "the local server did not start:" >&2
  cat server.log >&2
  exit 1
fi
echo "local server with demo tables on $address"

timeout 120 python3 "$root/examples/quickstart.py" "$address"
