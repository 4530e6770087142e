#!/usr/bin/env bash
# Writes the sdist and a self-contained binary wheel of this package to dist/.
# The wheel is compiled from the unpacked sdist, so a wheel here also shows
# that the sdist builds. auditwheel then checks that the module needs no shared
# library beyond the interpreter, glibc and libgcc_s, and tags the wheel with
# the manylinux platform tag that it reports. The wheel is for the python3
# that is first on the PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
source scripts/use-ccache.sh

# Each step's output goes to a log, shown when the step fails.
log=build/sdist/build.log
logged() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}

rm -rf dist/vorn_driver-* build/sdist
mkdir -p build/sdist/raw
logged python3 -m build --sdist --no-isolation --outdir dist .
sdist=$(ls dist/vorn_driver-*.tar.gz)
tar -xzf "$sdist" -C build/sdist
source_dir=$(ls -d build/sdist/vorn_driver-*/)
logged python3 -m build --wheel --no-isolation --outdir build/sdist/raw "$source_dir"
grep -A3 "warning:" "$log" >&2 || true  # the Release build's warnings, which dev builds do not show
raw_wheel=$(ls build/sdist/raw/*.whl)

# repair picks the most compatible manylinux tag the module allows; with
# nothing to bundle it only retags.
logged python3 -m auditwheel repair --plat auto --wheel-dir dist "$raw_wheel"
wheel=$(ls dist/vorn_driver-*.whl)
bundled=$(python3 -c 'import sys, zipfile; print(*[n for n in zipfile.ZipFile(sys.argv[1]).namelist() if ".libs/" in n])' "$wheel")
if [[ -n $bundled ]]; then
  echo "$wheel bundles shared libraries, the module must need none: $bundled" >&2
  exit 1
fi
report=$(python3 -m auditwheel show "$wheel" 2>&1)
reported_tag=$(grep -o 'consistent with the following platform tag: "[^"]*"' <<<"${report//$'\n'/ }" |
  cut -d'"' -f2)
wheel_tag=$(basename "$wheel" .whl)
wheel_tag=${wheel_tag##*-}
if [[ $reported_tag != manylinux_* || $wheel_tag != *"$reported_tag"* ]]; then
  echo "auditwheel reports $wheel as \"$reported_tag\", its name says \"$wheel_tag\":" >&2
  echo "$report" >&2
  exit 1
fi
echo "$sdist"
echo "$wheel ($(($(stat -c %s "$wheel") / 1024)) KiB, platform tag $reported_tag)"
