"""Cost of what a path search run does before its first evaluation: the check of the grid
keys against the steps of the graph and the reset of the last run's records.

- the grid check alone on the classification catalogue (244,188 paths, 87 steps) with its
  ready-made grid (it walks the stages, not the paths);
- the grid check of a small graph with the ready-made regression grid (most of its keys name
  steps the graph lacks: the keys of every ready-made grid are looked up, and one warning
  said), and with a grid that swaps a sub-estimator in and tunes it;
- a whole small run (6 paths, one setting each, 60 rows, 3 folds, in the calling process),
  median of 15, which holds the check and the reset.

Run it on a build without the check for the figure before (the first line is then skipped).

    .venv/bin/python bench/bench_search_checks.py
"""
import statistics
import time

import numpy as np
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor

from velmora.deps.zarn.pipeline.knob_lattice import KnobLattice
from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper


def main():
    from velmora.deps.zarn.utils.labeler_menu import get_ac_dag
    big = PathSweeper()
    big.set_stages(get_ac_dag())
    grid = KnobLattice("classification_fine_grid")
    if hasattr(big, "_check_param_grid"):
        times = []
        for _ in range(5):
            t0 = time.perf_counter()
            big._check_param_grid(grid)
            times.append(time.perf_counter() - t0)
        print(f"grid check, {len(big.paths):,} paths, {len(grid.get_param_grid())} keys: "
              f"{statistics.median(times) * 1e3:.1f} ms")

    if hasattr(big, "_check_param_grid"):
        import warnings

        from sklearn.compose import TransformedTargetRegressor
        small_graph = PathSweeper()
        ttr = TransformedTargetRegressor(regressor=LinearRegression())
        small_graph.set_stages([[("standardscaler", StandardScaler())], [("ridge", Ridge()), ("ttr", ttr)]])
        for label, small_grid in [
                ("ready-made regression grid, 2 of 3 steps absent", KnobLattice("regression_fine_grid")),
                ("grid swapping a sub-estimator in", {"ttr__regressor": [Ridge(), Ridge(fit_intercept=False)],
                                                      "ttr__regressor__alpha": [0.1, 1.0], "ridge__alpha": [1.0]})]:
            times = []
            for _ in range(50):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    t0 = time.perf_counter()
                    try:
                        small_graph._check_param_grid(small_grid)
                    except ValueError as refused:  # a build whose check refuses the swapped key
                        label += f" (refused: {str(refused)[:40]}...)"
                        times.append(time.perf_counter() - t0)
                        break
                    times.append(time.perf_counter() - t0)
            print(f"grid check, {label}: {statistics.median(times) * 1e3:.3f} ms")

    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3))
    y = X @ np.array([1.0, -2.0, 0.5]) + 0.1 * rng.normal(size=60)
    small = PathSweeper()
    small.set_stages([[("standard", StandardScaler()), ("minmax", MinMaxScaler())],
                      [("ridge", Ridge()), ("ols", LinearRegression()), ("tree", DecisionTreeRegressor(max_depth=3))]])
    runs = []
    for _ in range(15):
        t0 = time.perf_counter()
        small.execute(X, y, n_jobs=1, param_grid={"ridge__alpha": [1.0]})
        runs.append(time.perf_counter() - t0)
    print(f"small run (6 paths, 60 rows, 3 folds): {statistics.median(runs) * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
