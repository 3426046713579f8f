"""Times the dependence, spectral, entropy, complexity and stationarity features on windows
of 100 values, against the numpy / scipy / statsmodels calls that define them, and against
tsfresh's features of the same kind when tsfresh is installed
(pip install -r bench/requirements.txt).

    PYTHONPATH=. .venv/bin/python bench/dependence_features.py
"""
import time
import warnings

import numpy as np
import scipy.fftpack
import scipy.signal
from statsmodels.tsa.stattools import acf, acovf, adfuller, pacf

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

WINDOWS = 10_000
LENGTH = 100
# the Dickey-Fuller test costs milliseconds a window in every implementation
SLOW = {"augmented_dickey_fuller_teststat": 500}


def delay_svd(x):
    return np.linalg.svd(np.array([x[:-2], x[1:-1], x[2:]]).T, compute_uv=False)


# feature name -> (our call, the library call that defines it)
CASES = {
    "auto_correlation": (lambda x: F.auto_correlation(x, 1), lambda x: np.corrcoef(x[:-1], x[1:])),
    "auto_covariance": (F.auto_covariance, acovf),
    "partial_auto_correlation": (lambda x: F.partial_auto_correlation(x, 5),
                                 lambda x: pacf(x, method="ld", nlags=5)),
    "agg_auto_correlation_mean": (F.agg_auto_correlation_mean, lambda x: np.mean(acf(x, nlags=50)[1:])),
    "autocor_length": (F.autocor_length, lambda x: acf(x, nlags=50)),
    "fft_coefficient_abs": (F.fft_coefficient_abs, lambda x: np.abs(np.fft.rfft(x))),
    "discrete_cosine": (F.discrete_cosine, scipy.fftpack.dct),
    "fft_aggregated_centroid": (F.fft_aggregated_centroid, lambda x: np.abs(np.fft.rfft(x))),
    "welch_spectral_entropy": (F.welch_spectral_entropy, scipy.signal.welch),
    "fft_spectral_entropy": (F.fft_spectral_entropy, lambda x: scipy.signal.periodogram(x, 2.0)),
    "c3": (lambda x: F.c3(x, 1), lambda x: np.mean(x[2:] * x[1:-1] * x[:-2])),
    "time_reversal_asymmetry_statistic": (lambda x: F.time_reversal_asymmetry_statistic(x, 1),
                                          lambda x: np.mean(x[2:] ** 2 * x[1:-1] - x[1:-1] * x[:-2] ** 2)),
    "cid_ce": (lambda x: F.cid_ce(x, True), lambda x: np.sqrt(np.sum(np.diff((x - x.mean()) / x.std()) ** 2))),
    "perm_entropy": (F.perm_entropy, lambda x: np.argsort(np.array([x[:-2], x[1:-1], x[2:]]).T, axis=1)),
    "svd_entropy": (F.svd_entropy, delay_svd),
    "approximate_entropy": (lambda x: F.approximate_entropy(x, 2, 0.2), None),
    "katz_fd": (F.katz_fd, None),
    "petrosian_fd": (F.petrosian_fd, None),
    "friedrich_coefficients": (F.friedrich_coefficients, None),
    "max_langevin_fixed_point": (F.max_langevin_fixed_point, None),
    "augmented_dickey_fuller_teststat": (F.augmented_dickey_fuller_teststat, lambda x: adfuller(x)[0]),
}


def tsfresh_cases():
    try:
        from tsfresh.feature_extraction import feature_calculators as tsf
    except ImportError:
        return {}
    return {
        "auto_correlation": lambda x: tsf.autocorrelation(x, 1),
        "partial_auto_correlation": lambda x: tsf.partial_autocorrelation(x, [{"lag": 5}]),
        "agg_auto_correlation_mean": lambda x: tsf.agg_autocorrelation(x, [{"f_agg": "mean", "maxlag": 50}]),
        "fft_coefficient_abs": lambda x: list(tsf.fft_coefficient(x, [{"coeff": k, "attr": "abs"} for k in range(51)])),
        "fft_aggregated_centroid": lambda x: list(tsf.fft_aggregated(x, [{"aggtype": "centroid"}])),
        "c3": lambda x: tsf.c3(x, 1),
        "time_reversal_asymmetry_statistic": lambda x: tsf.time_reversal_asymmetry_statistic(x, 1),
        "cid_ce": lambda x: tsf.cid_ce(x, True),
        "perm_entropy": lambda x: tsf.permutation_entropy(x, 1, 3),
        "approximate_entropy": lambda x: tsf.approximate_entropy(x, 2, 0.2),
        "friedrich_coefficients": lambda x: list(tsf.friedrich_coefficients(x, [{"m": 2, "r": 4, "coeff": 1}])),
        "max_langevin_fixed_point": lambda x: tsf.max_langevin_fixed_point(x, 2, 4),
        "augmented_dickey_fuller_teststat": lambda x: list(tsf.augmented_dickey_fuller(x, [{"attr": "teststat"}])),
    }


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
    windows = list(rng.normal(size=(WINDOWS, LENGTH)).cumsum(axis=1))
    peers = tsfresh_cases()
    print(f"windows of {LENGTH} values; microseconds per window (best of 3; tsfresh: one run)")
    print(f"{'feature':40s} {'velmora':>9s} {'numpy/scipy/sm':>15s} {'tsfresh':>9s} {'tsfresh/velmora':>16s}")
    for name, (ours, lib) in CASES.items():
        sample = windows[: SLOW.get(name, WINDOWS)]
        per = 1e6 / len(sample)
        t_ours = best_of(ours, sample) * per
        t_lib = f"{best_of(lib, sample) * per:15.1f}" if lib is not None else ""
        t_peer, ratio = "", ""
        if name in peers:
            tp = best_of(peers[name], sample, repeats=1) * per
            t_peer, ratio = f"{tp:9.1f}", f"{tp / t_ours:16.1f}"
        print(f"{name:40s} {t_ours:9.2f} {t_lib:>15s} {t_peer:>9s} {ratio:>16s}")


if __name__ == "__main__":
    main()
