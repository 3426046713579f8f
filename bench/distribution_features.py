"""Times the distribution features on 10,000 windows of 100 values, against the numpy /
scipy calls that define them, and against tsfresh's features of the same name when
tsfresh is installed (pip install -r bench/requirements.txt).

    PYTHONPATH=. .venv/bin/python bench/distribution_features.py
"""
import time
import warnings

import numpy as np
import scipy.stats as st

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

WINDOWS = 10_000
LENGTH = 100

REFERENCES = {
    "mean": np.mean,
    "median": np.median,
    "std": np.std,
    "quantile": lambda x: np.quantile(x, 0.5),
    "kurtosis": st.kurtosis,
    "skew": st.skew,
    "abs_energy": lambda x: np.dot(x, x),
    "count_above_mean": lambda x: np.sum(x > np.mean(x)),
    "sum_of_reoccurring_values": lambda x: np.sum(np.unique(x, return_counts=True)[0]),
    "has_duplicate_max": lambda x: np.sum(x == np.max(x)) >= 2,
    "percentage_of_reoccurring_datapoints_to_all_datapoints": lambda x: np.mean(np.unique(x, return_counts=True)[1] > 1),
    "flux_percentile_ratio_mid50": lambda x: np.subtract(*np.percentile(x, [75, 25], method="nearest")),
    "histogram_mode": lambda x: np.histogram(x, bins="auto"),
    "anderson_darling": lambda x: st.anderson(x).statistic,
    "trimmed_mean": lambda x: st.trim_mean(x, 0.1),
}

TSFRESH = ["mean", "median", "kurtosis", "skew", "abs_energy", "count_above_mean", "sum_of_reoccurring_values",
           "has_duplicate_max", "percentage_of_reoccurring_datapoints_to_all_datapoints"]


def best_of(fn, windows, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        for w in windows:
            fn(w)
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    warnings.simplefilter("ignore")
    rng = np.random.default_rng(0)
    windows = list(np.round(rng.normal(size=(WINDOWS, LENGTH)), 1))
    try:
        from tsfresh.feature_extraction import feature_calculators as tsf
    except ImportError:
        tsf = None
    print(f"{WINDOWS} windows of {LENGTH} values; seconds for all windows (best of 3)")
    print(f"{'feature':56s} {'velmora':>9s} {'numpy/scipy':>12s} {'tsfresh':>9s}")
    for name, ref in REFERENCES.items():
        ours = best_of(getattr(F, name), windows)
        lib = best_of(ref, windows)
        peer = ""
        if tsf is not None and name in TSFRESH:
            fn = getattr(tsf, {"mean": "mean", "median": "median", "skew": "skewness"}.get(name, name))
            peer = f"{best_of(fn, windows):9.3f}"
        print(f"{name:56s} {ours:9.3f} {lib:12.3f} {peer:>9s}")


if __name__ == "__main__":
    main()
