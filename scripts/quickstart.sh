#!/usr/bin/env bash
# The main job: installs everything, then imports the driver and shows its entry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
python3 -c "import _vorn_driver_py as m; print(m.__doc__, m.__version__, m.LOG_TRACE)"
