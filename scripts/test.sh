#!/usr/bin/env bash
# Runs every test from a fresh machine: installs dependencies, builds and runs the
# C++ suites through CTest, installs the package, runs the pytest suite and
# checks the type stubs, runs the benchmark at tiny sizes, and checks the sdist
# and the wheel that users install.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export PIP_BREAK_SYSTEM_PACKAGES=1 PIP_ROOT_USER_ACTION=ignore  # see install-deps.sh
# The packaging test's build of the module from the unpacked sdist then comes
# from the cache that the install below fills.
source scripts/use-ccache.sh
jobs=$(nproc)

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_PYTHON=OFF >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs" --timeout 120

python3 -m pip install -q --disable-pip-version-check --no-build-isolation ".[test]"
# The installed package is what gets imported: the tree keeps vorn_local under
# python/ and the extension only in build folders, neither of them on sys.path.
python3 -m pytest -q -p no:cacheprovider --rootdir=. -c pyproject.toml tests/python

# The benchmark at tiny sizes, so that it keeps running; its figures are not checked.
python3 bench/driver_bench.py --quick

# The type stubs against the installed module, and the quickstart against them.
python3 -m mypy.stubtest --mypy-config-file scripts/mypy.ini _vorn_driver_py
python3 -m mypy --strict --cache-dir=/dev/null --config-file scripts/mypy.ini examples/quickstart.py
# vorn_local is marked typed, so its own annotations must hold too.
python3 -m mypy --cache-dir=/dev/null --config-file scripts/mypy.ini python/vorn_local
python3 -m mypy --strict --cache-dir=/dev/null --config-file scripts/mypy.ini python/vorn_driver

# What users install: the sdist, the wheel built from it in an empty virtual
# environment, and the message of a source build without Asio or fmt.
bash scripts/test-packaging.sh

# The Python suite against an ASan+UBSan build of the extension, and the
# fuzz targets as a smoke test (a minute and half a minute).
bash scripts/test-sanitized.sh
bash scripts/fuzz.sh
