"""What the estimator protocol's additions cost: every estimator class built through the
toolkit gets __sklearn_is_fitted__ (and, with transform, __sklearn_tags__) when its module
is imported, and check_is_fitted asks the first.  Measures the import of every module of
the package in a fresh interpreter, check_is_fitted and get_tags on fitted estimators
(the question a scikit-learn Pipeline asks of its last step), and a small transform whose
read asks whether the estimator was fitted.

    PYTHONPATH=. .venv/bin/python bench/estimator_protocol.py
"""
import resource
import subprocess
import sys

import numpy as np
from sklearn.exceptions import NotFittedError
from sklearn.utils import get_tags
from sklearn.utils.validation import check_is_fitted

from _timing import best_of
from velmora.deps.zarn.preprocessing.transformer import DataStationarizer, TSMinMaxScaler
from velmora.tolmar.gap_bridger import GapBridger
from velmora.transforms.imputers import previous

WALK = """
import importlib, pkgutil, velmora
for info in pkgutil.walk_packages(velmora.__path__, "velmora."):
    if info.name != "velmora.deps.sesko.data_structures.cross_language.HostBatchProvider":
        importlib.import_module(info.name)
"""


def import_seconds():
    """The processor time of the import (user and system), steadier than the wall clock on a
    busy machine."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([sys.executable, "-W", "ignore", "-c", WALK], check=True, capture_output=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def fitted_or_not(est):
    try:
        check_is_fitted(est)
        return True
    except NotFittedError:  # code from before a fit on an array counted as one
        return False


def main():
    imports = min(import_seconds() for _ in range(3))
    print(f"import of every module, fresh interpreter, best of 3: {imports:.2f} s of processor time")
    t = np.arange(200, dtype=float)
    X = np.column_stack([10 + np.sin(t / 5), 20 + np.cos(t / 7)])
    print(f"{'estimator':<20}{'check_is_fitted':>18}{'get_tags':>12}{'transform':>12}   (microseconds, best of 2000)")
    for make in (GapBridger, previous, TSMinMaxScaler, DataStationarizer):
        est = make().fit(X)
        fitted_s, seen = best_of(lambda: fitted_or_not(est), 2000)
        tags_s, _ = best_of(lambda: get_tags(est), 2000)
        transform_s, _ = best_of(lambda: est.transform(X), 2000)
        shown = f"{fitted_s * 1e6:.1f}" + ("" if seen else " (unfitted)")
        print(f"{type(est).__name__:<20}{shown:>18}{tags_s * 1e6:>12.1f}{transform_s * 1e6:>12.1f}")


if __name__ == "__main__":
    main()
