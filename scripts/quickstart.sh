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

source scripts/demo-server.sh
work=$(mktemp -d)
trap 'demo_server_stop || true; rm -rf "$work"' EXIT

# From outside the tree, so that the installed packages are the ones imported.
cd "$work"
demo_server_start python3 -m vorn_local
timeout 120 python3 "$root/examples/quickstart.py" "$demo_server_address"
