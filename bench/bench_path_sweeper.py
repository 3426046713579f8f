"""Wall time of a 20-path, 3-fold path search on 10,000 rows: single-node complete search
with 1 and 2 joblib process workers, and the Spark complete search on a local Spark
(local[2], the package's own local session; its start-up is timed apart), and the local
back-ends of the other seven execution types with 2 workers (the empty grid: one setting
per path).  A plain cross_val_score loop over the same paths is the reference, for scores
and for time.

    .venv/bin/python bench/bench_path_sweeper.py
"""
import time

import numpy as np
from sklearn.linear_model import Lasso, LinearRegression, Ridge
from sklearn.model_selection import cross_val_score
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MaxAbsScaler, MinMaxScaler, RobustScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor

from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper


def stages():
    return [
        [("standardscaler", StandardScaler()), ("minmaxscaler", MinMaxScaler()), ("robustscaler", RobustScaler()),
         ("maxabsscaler", MaxAbsScaler())],
        [("ridge", Ridge()), ("lasso", Lasso(alpha=0.01)), ("linearregression", LinearRegression()),
         ("tree", DecisionTreeRegressor(max_depth=8, random_state=0)), ("knn", KNeighborsRegressor())],
    ]


def data(n=10_000, d=10):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(n, d))
    y = X @ rng.normal(size=d) + np.sin(X[:, 0] * 3) + 0.1 * rng.normal(size=n)
    return X, y


def timed(label, fn):
    t0 = time.perf_counter()
    out = fn()
    dt = time.perf_counter() - t0
    print(f"{label:<42s} {dt:7.2f} s", flush=True)
    return out, dt


def main():
    X, y = data()
    paths = None

    def loop():
        p = PathSweeper()
        p.set_stages(stages())
        return [cross_val_score(Pipeline(list(path)), X, y, cv=3).mean() for path in p.paths]

    ref, t_loop = timed("cross_val_score loop (reference)", loop)
    for n_jobs in (1, 2):
        def search(n_jobs=n_jobs):
            p = PathSweeper()
            p.set_stages(stages())
            p.execute(X, y, n_jobs=n_jobs)
            return p
        p, _ = timed(f"single_node_complete_search, n_jobs={n_jobs}", search)
        timed(f"  again (worker pool warm)", search)
        assert np.allclose(p.best_scores, ref)
        paths = len(p.paths)
    for exectype in ("rbfopt_search", "hyperband_search", "bayesian_search", "evolutionary_search",
                     "serverless_search", "ray_search", "dummy_search"):
        def other(exectype=exectype):
            p = PathSweeper()
            p.set_stages(stages())
            p.set_environment_config({"TUNING_PARAM": {"n_jobs": 2}})  # the stand-ins' worker count
            p.execute(X, y, exectype=exectype, n_jobs=2, random_state=0)
            return p
        p, _ = timed(f"{exectype}, " + ("in process" if exectype == "dummy_search" else "2 workers"), other)
        assert np.allclose(p.best_scores, ref)
    try:
        import pyspark  # noqa: F401
    except ImportError:
        print("pyspark not installed: Spark search skipped")
        return
    from velmora.deps.marlo_ts.toolkit.spark_session import local_session

    session, _ = timed("Spark start-up (local[2])", local_session)

    def spark():
        p = PathSweeper()
        p.set_stages(stages())
        p.execute(X, y, exectype="spark_node_complete_search")
        return p
    p, _ = timed("spark_node_complete_search (local[2])", spark)
    timed("  again", spark)
    assert np.allclose(p.best_scores, ref)
    session.stop()
    print(f"{paths} paths, 3 folds, {len(X)} rows; scores equal to the reference loop")


if __name__ == "__main__":
    main()
