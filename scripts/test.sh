#!/usr/bin/env bash
# Runs every test from a fresh machine: installs dependencies; builds the C++
# suites under ASan+UBSan and under TSan and runs them through CTest; installs
# the package, runs the pytest suite and checks the type stubs; runs the
# benchmark at tiny sizes; checks the sdist and the wheel that users install;
# runs the pytest suite against the ASan+UBSan extension; and fuzzes for a
# minute and a half. At the end (also on a failure) it prints the seconds of
# each phase (scripts/phases.sh).
#
# The order is chosen for a machine of two cores: every compiler runs with
# both cores, and what uses one core or none overlaps another phase (clang's
# install with the builds, the fuzzing with the type checks and the packaging
# test); the timing-sensitive suites (ctest, pytest) run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh
phase install-deps bash scripts/install-deps.sh
phase_start install-clang bash scripts/install-clang.sh
export PIP_BREAK_SYSTEM_PACKAGES=1 PIP_ROOT_USER_ACTION=ignore  # see install-deps.sh
# The packaging test's build of the module from the unpacked sdist then comes
# from the cache that the install below fills.
source scripts/use-ccache.sh

# One ASan+UBSan tree holds the C++ suites and the extension of the sanitized
# Python run; there is no unsanitized C++ run (the Release build below compiles
# the same library sources with the same warnings).
phase cpp-asan bash scripts/test-cpp-sanitized.sh address
phase cpp-tsan bash scripts/test-cpp-sanitized.sh thread

phase pip-install python3 -m pip install -q --disable-pip-version-check --no-build-isolation ".[test]"
# The installed package is what gets imported: the tree keeps vorn_local under
# python/ and the extension only in build folders, neither of them on sys.path.
phase pytest python3 -m pytest -q -p no:cacheprovider --rootdir=. -c pyproject.toml tests/python
# The Python suite against the ASan+UBSan extension built above.
phase pytest-asan bash scripts/test-sanitized.sh

phase_wait install-clang
phase fuzz-build bash scripts/fuzz.sh --build-only
# The fuzzers run on one core for a fixed time; the phases below use the other.
phase_start fuzz bash scripts/fuzz.sh

type_checks() {
  # The type stubs against the installed module, and the quickstart against them.
  python3 -m mypy.stubtest --mypy-config-file scripts/mypy.ini _vorn_driver_py
  python3 -m mypy --strict --cache-dir=/dev/null --config-file scripts/mypy.ini examples/quickstart.py
  # vorn_local is marked typed, so its own annotations must hold too.
  python3 -m mypy --strict --cache-dir=/dev/null --config-file scripts/mypy.ini python/vorn_local
  python3 -m mypy --strict --cache-dir=/dev/null --config-file scripts/mypy.ini python/vorn_driver
  python3 -m mypy --strict --cache-dir=/dev/null --config-file scripts/mypy.ini python/adbc_driver_vorn
}
phase mypy type_checks
# The benchmark at tiny sizes, so that it keeps running; its figures are not checked.
phase bench python3 bench/driver_bench.py --quick
# What users install: the sdist, the wheel built from it in an empty virtual
# environment, and the message of a source build without Asio or fmt.
phase packaging bash scripts/test-packaging.sh
phase_wait fuzz
