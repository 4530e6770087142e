#!/usr/bin/env bash
# Installs what building and testing need: the Debian packages of the C++ build
# and the Python packages of the test extra. Safe to run again.
set -euo pipefail
debs=(g++ cmake make libasio-dev libfmt-dev libgtest-dev)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
python3 -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" ninja \
  pytest pytest-timeout numpy pandas mypy
