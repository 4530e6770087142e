"""The conversion scripts are prepared once per process: the missing-package
error comes back from the cache, and concurrent first calls all succeed."""

from __future__ import annotations

import importlib.util

import pytest

from result_helpers import CHILD_PRELUDE, run_python

pytestmark = pytest.mark.skipif(
    importlib.util.find_spec("numpy") is None or importlib.util.find_spec("pandas") is None,
    reason="needs numpy and pandas installed")


MISSING = [
    ("numpy", "to_numpy", "Conversion to NumPy array requires the optional 'numpy' dependency. "
                          "Install via the connector's [numpy], [convert] or [all] extra."),
    ("pandas", "to_pandas", "Conversion to Pandas DataFrame requires the optional 'pandas' "
                            "dependency. Install via the connector's [pandas], [convert] or "
                            "[all] extra."),
    pytest.param("pyarrow", "to_arrow",
                 "Conversion to PyArrow Table requires the optional 'pyarrow' dependency. Install "
                 "via the connector's [arrow] or [all] extra: pip install \"vorn-driver[arrow]\"",
                 marks=pytest.mark.skipif(importlib.util.find_spec("pyarrow") is None,
                                          reason="needs pyarrow installed")),
    pytest.param("polars", "to_polars",
                 "Conversion to Polars DataFrame requires the optional 'polars' dependency. Install "
                 "via the connector's [polars] or [all] extra: pip install \"vorn-driver[polars]\"",
                 marks=pytest.mark.skipif(importlib.util.find_spec("polars") is None,
                                          reason="needs polars installed")),
]


@pytest.mark.parametrize("package,method,message", MISSING,
                         ids=["numpy", "pandas", "pyarrow", "polars"])
def test_missing_package_error_is_cached(package: str, method: str, message: str) -> None:
    child = run_python(CHILD_PRELUDE + f"""
import importlib, sys, traceback
sys.modules[{package!r}] = None  # as if the package were not installed
rs = rows('SELECT 1 AS "a [i32]"')
errors, depths = [], []
for attempt in range(3):
    try:
        rs.{method}()
    except ModuleNotFoundError as err:
        errors.append(err)
        depths.append(len(traceback.extract_tb(err.__traceback__)))
    if attempt == 0:
        del sys.modules[{package!r}]  # now it can be imported
        importlib.import_module({package!r})
first, second, third = errors
assert first is second is third, "the cached exception is raised again"
assert isinstance(first.__cause__, ModuleNotFoundError)
assert depths[0] == depths[1] == depths[2], depths
print(str(first))
handle.stop()
srv.stop()
""")
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [message]


def test_concurrent_first_use_from_threads() -> None:
    # Preparation runs once; waiting threads do not hold the interpreter lock,
    # so none of them can block the preparing one.
    child = run_python(CHILD_PRELUDE + """
import threading
rs = rows('SELECT 1 AS "a [i32]", \\'x\\' AS "t [text]"')
barrier = threading.Barrier(6)
results = []
def convert(method):
    barrier.wait()
    results.append(getattr(rs, method)())
threads = [threading.Thread(target=convert, args=(m,)) for m in ["to_pandas", "to_numpy"] * 3]
for t in threads:
    t.start()
for t in threads:
    t.join(60)
assert len(results) == 6, results
assert all(len(r) == 1 for r in results)
print("ok")
handle.stop()
srv.stop()
""")
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "ok"


@pytest.mark.parametrize("program_first", [True, False], ids=["program-first", "driver-first"])
def test_program_modules_with_the_scripts_names_stay_its_own(tmp_path, program_first: bool) -> None:
    # The scripts run in module objects of the driver's own; a program's
    # to_numpy.py and to_pandas.py are neither replaced nor shadowed.
    for name, entry in [("to_numpy", "to_np_arr"), ("to_pandas", "to_pd_df")]:
        (tmp_path / f"{name}.py").write_text(f"OWNER = 'program'\ndef {entry}(rs):\n    return 'mine'\n")
    child = run_python(CHILD_PRELUDE + f"""
import sys
sys.path.insert(0, {str(tmp_path)!r})
rs = rows('SELECT 1 AS "a [i32]"')
def convert():
    assert rs.to_numpy()["a"].tolist() == [1]
    assert rs.to_pandas()["a"].tolist() == [1]
if {program_first}:
    import to_numpy, to_pandas
    convert()
else:
    convert()
    assert "to_numpy" not in sys.modules and "to_pandas" not in sys.modules
    import to_numpy, to_pandas
convert()
for module in (to_numpy, to_pandas):
    assert module.OWNER == "program" and module.__file__.startswith({str(tmp_path)!r}), module
    assert sys.modules[module.__name__] is module
assert to_numpy.to_np_arr(rs) == to_pandas.to_pd_df(rs) == "mine"
print("ok")
handle.stop()
srv.stop()
""")
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "ok"
