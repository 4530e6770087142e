#!/usr/bin/env bash
# Checks what users install. scripts/build-wheel.sh builds the sdist and from
# it the wheel (auditwheel checks its platform tag there); the sdist must hold
# what its users need and not the C++ suites. The wheel goes alone into an
# empty virtual environment, with only the packages of its convert extra; from
# outside the tree the module must import with the version written in
# CMakeLists.txt, and the quickstart must run against the installed local
# server. Last, a source build without Asio, fmt or PCRE2 must stop at configure,
# saying what to install.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export PIP_BREAK_SYSTEM_PACKAGES=1 PIP_ROOT_USER_ACTION=ignore  # see install-deps.sh

bash scripts/build-wheel.sh
wheel=$(ls "$root"/dist/vorn_driver-*.whl)

# Besides the sources, the sdist carries the license, the README, the stubs and
# the pytest suite.
sdist_files=$(tar -tzf "$(ls "$root"/dist/vorn_driver-*.tar.gz)" | cut -d/ -f2-)
for path in LICENSE README.md src/python/_vorn_driver_py.pyi tests/python/conftest.py \
  src/adbc/third_party/adbc.h src/adbc/third_party/LICENSE-2.0.txt; do
  if ! grep -qx "$path" <<<"$sdist_files"; then
    echo "the sdist lacks $path" >&2
    exit 1
  fi
done
if grep -q "^tests/cpp/" <<<"$sdist_files"; then
  echo "the sdist holds the C++ test suites" >&2
  exit 1
fi

source scripts/demo-server.sh
work=$(mktemp -d)
trap 'demo_server_stop || true; rm -rf "$work"' EXIT

# The extra's packages are downloaded beforehand (and kept for the next run),
# so that both installs use no index.
wheelhouse=$root/build/packaging/wheelhouse
python3 -m pip download -q --disable-pip-version-check --dest "$wheelhouse" "$wheel[convert]"
python3 -m venv --without-pip "$work/venv"
venv_pip=(python3 -m pip -q --disable-pip-version-check --python "$work/venv/bin/python")
"${venv_pip[@]}" install --no-index --no-deps "$wheel"
"${venv_pip[@]}" install --no-index --find-links "$wheelhouse" "vorn-driver[convert]"

cd "$work"
unset PYTHONPATH
export PATH=$work/venv/bin:$PATH
python - "$root/CMakeLists.txt" <<'EOF'
import importlib.metadata
import re
import sys

import _vorn_driver_py as vd
import vorn_driver
import vorn_local

written = re.search(r"project\(vorn_driver VERSION ([0-9.]+)", open(sys.argv[1]).read())[1]
versions = (vd.__version__, importlib.metadata.version("vorn-driver"), written)
assert len(set(versions)) == 1, f"module, wheel and CMakeLists.txt versions differ: {versions}"
for module in (vd, vorn_driver, vorn_local):
    assert module.__file__.startswith(sys.prefix), f"{module.__name__} imported from {module.__file__}"
print(f"_vorn_driver_py {vd.__version__} imports from {sys.prefix}")
EOF
# The ADBC library is self-contained like the module: it needs nothing but
# glibc and libgcc_s, exports only its two entry points, and loads.
adbc_library=$(python -c 'import adbc_driver_vorn; print(adbc_driver_vorn.driver_path())')
[[ $adbc_library == "$work/venv/"* ]] || { echo "the ADBC library is not in the wheel" >&2; exit 1; }
needed=$(readelf -d "$adbc_library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  grep -v -x -E 'libc\.so\.6|libm\.so\.6|libgcc_s\.so\.1|ld-linux-x86-64\.so\.2' || true)
if [[ -n $needed ]]; then
  echo "$adbc_library needs more than glibc and libgcc_s: $needed" >&2
  exit 1
fi
exported=$(nm -D --defined-only "$adbc_library" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | sort | tr '\n' ' ')
if [[ $exported != "AdbcDriverInit AdbcDriverVornInit " ]]; then
  echo "$adbc_library exports more than its two entry points: $exported" >&2
  exit 1
fi
python -c 'import ctypes, adbc_driver_vorn; ctypes.CDLL(adbc_driver_vorn.driver_path()).AdbcDriverVornInit'
echo "the ADBC library of the wheel needs only glibc and exports only its entry points"

demo_server_start vorn-local
if ! timeout 120 python "$root/examples/quickstart.py" "$demo_server_address" >quickstart.out 2>&1; then
  cat quickstart.out >&2
  exit 1
fi
demo_server_stop
echo "examples/quickstart.py ran against the installed wheel; vorn-local stopped cleanly"

# Each case hides libraries from CMake (Asio's header folder, fmt's and PCRE2's packages)
# and names the Debian packages that the message must tell to install.
cd "$root"
no_deps=build/packaging/no-deps
mkdir -p build/packaging
hide_asio=-DCMAKE_IGNORE_PATH=/usr/include
hide_fmt=-DCMAKE_DISABLE_FIND_PACKAGE_fmt=ON
hide_pcre2=-DCMAKE_DISABLE_FIND_PACKAGE_PCRE2=ON
missing_library_cases=(
  "libasio-dev libfmt-dev libpcre2-dev|$hide_asio $hide_fmt $hide_pcre2"
  "libasio-dev|$hide_asio -DPCRE2_INCLUDE_DIR=/usr/include"  # PCRE2's header folder is Asio's
  "libfmt-dev|$hide_fmt"
  "libpcre2-dev|$hide_pcre2"
)
for case in "${missing_library_cases[@]}"; do
  debs=${case%%|*}
  hide=(${case#*|})
  rm -rf "$no_deps"
  if cmake -S . -B "$no_deps" -G Ninja -DVORN_BUILD_PYTHON=OFF -DVORN_BUILD_TESTS=OFF \
    "${hide[@]}" >"$no_deps.log" 2>&1; then
    echo "configuring with ${hide[*]} succeeded; it must fail for want of $debs" >&2
    exit 1
  fi
  if ! grep -q -E "^ +sudo apt-get install $debs\$" "$no_deps.log" || ! grep -q "README.md" "$no_deps.log"; then
    echo "configuring with ${hide[*]} did not say to install $debs and where to read more:" >&2
    cat "$no_deps.log" >&2
    exit 1
  fi
done
echo "a build without Asio, fmt or PCRE2 says what to install (${#missing_library_cases[@]} cases)"
