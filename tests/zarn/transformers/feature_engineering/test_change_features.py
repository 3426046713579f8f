"""Every order-dependent feature (changes, locations, runs and crossings, trend, tiles and
chunks, sigma bands, outlier tests, burstiness and the array transforms) against a
reference computed independently with numpy, scipy and pandas on the same input: on its
main path, with NaN values dropped or kept, and on the short inputs of its guard.

The references below restate each feature with the library routines that define it;
where numpy defines the result the comparison is exact, so the native sums, means and
quantiles must agree with numpy's to the last bit."""
import inspect
import itertools
import math
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.special
import scipy.stats

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

NAN = float("nan")
LEPS = 1e-20


def quiet(fn):
    def wrapped(*args, **kwargs):
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")
            return fn(*args, **kwargs)

    return wrapped


# ---------------------------------------------------------------- references

def ref_cumsum(x):
    return 0 if len(x) < 1 else np.cumsum(x)


def ref_past_value(x):
    return NAN if len(x) < 1 else x[0]


def ref_delta_diff(x):
    return NAN if len(x) < 1 else x[-1] - x[0]


def ref_rate_of_change(x):
    return NAN if len(x) < 2 else (x[-1] - x[0]) / len(x)


def ref_sum_of_change(x):
    return NAN if len(x) < 2 else np.sum(np.diff(x))


def ref_absoluate_sum_of_changes(x):
    return NAN if len(x) < 2 else np.sum(np.abs(np.diff(x)))


def ref_mean_change(x):
    return NAN if len(x) < 1 else np.mean(np.diff(x))


def ref_mean_abs_change(x):
    return NAN if len(x) < 1 else np.mean(np.abs(np.diff(x)))


def ref_mode_abs_change(x):
    if len(x) < 2:
        return NAN
    return scipy.stats.mode(np.abs(np.diff(x))).mode


def ref_mean_second_derivative_central(x):
    if len(x) < 1:
        return NAN
    return np.mean((np.roll(x, 1) - 2 * x + np.roll(x, -1))[1:-1] / 2.0)


def ref_rate_of_cumulative_sum(x):
    if len(x) < 1:
        return NAN
    s = np.cumsum(x - np.mean(x)) / (len(x) * np.std(x))
    return np.max(s) - np.min(s)


def ref_first_location_of_minimum(x):
    return NAN if len(x) < 1 else np.argmin(x) / len(x)


def ref_first_location_of_maximum(x):
    return NAN if len(x) < 1 else np.argmax(x) / len(x)


def ref_last_location_of_minimum(x):
    return NAN if len(x) < 1 else 1.0 - np.argmin(x[::-1]) / len(x)


def ref_last_location_of_maximum(x):
    return NAN if len(x) < 1 else 1.0 - np.argmax(x[::-1]) / len(x)


def ref_index_mass_quantile(x, q=0.5):
    if len(x) < 1:
        return NAN
    abs_x = np.abs(x)
    total = sum(abs_x.tolist())
    if total == 0 or math.isnan(total):
        return NAN
    reached = np.cumsum(abs_x) / total >= q
    if not reached.any():
        return NAN
    return (np.argmax(reached) + 1) / len(x)


def _longest_true_run(flags):
    runs = [len(list(g)) for k, g in itertools.groupby(flags) if k]
    return max(runs) if runs else 0


def ref_longest_strike_above_mean(x):
    return 0 if len(x) < 2 else _longest_true_run(x >= np.mean(x))


def ref_longest_strike_below_mean(x):
    return 0 if len(x) < 2 else _longest_true_run(x <= np.mean(x))


def _crossings(x, midline):
    ab = x <= midline
    return int(np.sum(ab[:-1] ^ ab[1:]))


def ref_mean_crossing_points(x):
    return 0 if len(x) < 1 else _crossings(x, np.mean(x))


def ref_median_crossing_points(x):
    return 0 if len(x) < 1 else _crossings(x, np.median(x))


def ref_flat_spots(x):
    if len(x) < 1:
        return NAN
    try:
        labels = pd.cut(x, bins=10, include_lowest=True, labels=False)
    except Exception:
        return NAN
    # NaN labels never compare equal, so each stands alone
    return max(len(list(g)) for _, g in itertools.groupby(labels.tolist()))


def ref_outlier_segment_count(x, consecutive=3):
    n = len(x)
    if n < consecutive or n < 1:
        return 0
    sigma, m = np.std(x), np.mean(x)
    upper, lower = m + 2 * sigma, m - 2 * sigma
    count = 0
    for i in range(n - consecutive + 1):
        flag = False
        for j in range(consecutive):
            if x[i + j] > upper or x[i + j] < lower:
                flag = True
            else:
                flag = False
                break
        count += flag
    return float(count) / (n - consecutive + 1)


def ref_trend_slop(x):
    if len(x) < 2:
        return NAN
    return scipy.stats.linregress(np.arange(len(x)), x).slope


def ref_corr_coefficient(x):
    if len(x) < 2:
        return NAN
    return scipy.stats.linregress(np.arange(len(x)), x).rvalue


def ref_pair_slope_trend(x, n=None):
    if len(x) < 1:
        return NAN
    if n is None:
        n = int(len(x) * 0.25)
    if n == 0:
        return NAN
    d = np.diff(x[-n:])
    return (int(np.sum(d > 0)) - int(np.sum(d <= 0))) / n


def _tiles(x, width):
    return [x[k * width:(k + 1) * width] for k in range(int(len(x) / width))]


def ref_lumpiness(x, width=2):
    if len(x) < 1:
        return NAN
    if len(x) < 2 * width or width <= 0:
        return 0
    return np.var([np.var(t, ddof=1) for t in _tiles(x, width)], ddof=1)


def ref_stability(x, width=1):
    if len(x) < 1:
        return NAN
    if len(x) < 2 * width or width <= 0:
        return 0
    return np.var([np.mean(t) for t in _tiles(x, width)], ddof=1)


def ref_energy_ratio_by_chunks(x, num_segments=10, segment_focus=1):
    if len(x) < 1 or segment_focus >= num_segments or num_segments <= 0:
        return NAN
    return np.sum(np.array_split(x, num_segments)[segment_focus] ** 2) / np.sum(x ** 2)


def ref_piecewise_aggregate_mean(x, n_segments=3):
    if len(x) < 1:
        return NAN
    if len(x) < n_segments:
        return np.mean(x)
    return np.array([np.mean(s) for s in np.array_split(x, n_segments)], dtype=float)


def ref_piecewise_aggregate_median(x, n_segments=3):
    if len(x) < 1:
        return NAN
    if len(x) < n_segments:
        return np.median(x)
    return np.array([np.median(s) for s in np.array_split(x, n_segments)], dtype=float)


def ref_ratio_beyond_r_sigma(x, r=2.0):
    if len(x) < 1:
        return NAN
    return np.sum(np.abs(x - np.mean(x)) > r * np.std(x)) / x.size


def _share_within(x, mu, sig, p):
    return np.sum((x >= mu - p * sig) & (x <= mu + p * sig)) / len(x)


def ref_proportion_within_std_mean(x, p=1):
    if len(x) < 1:
        return NAN
    return _share_within(x, np.mean(x), np.std(x), p)


def ref_proportion_within_std_median(x, p=1):
    if len(x) < 1:
        return NAN
    kept = x[~np.isnan(x)]
    iqr = np.quantile(kept, 0.75) - np.quantile(kept, 0.25) if len(kept) else NAN
    return _share_within(x, np.median(x), iqr / 1.35, p)


def ref_large_standard_deviation(x, r=2.0):
    if len(x) < 1:
        return 0
    return int(np.std(x) > r * (np.max(x) - np.min(x)))


def ref_high_low_mu(x):
    if len(x) < 1:
        return NAN
    mu = np.mean(x)
    return (np.mean(x[x > mu]) - mu) / (mu - np.mean(x[x < mu]))


def ref_p_left(x, th=0.1):
    if len(x) < 1:
        return NAN
    d = np.abs(x - np.mean(x))
    d = d[~np.isnan(d)]
    return NAN if len(d) == 0 else np.quantile(d, 1 - th) / np.std(x)


def _inner(x, per):
    lo, hi = np.percentile(x, per), np.percentile(x, 100 - per)
    return x[(x > lo) & (x < hi)]


def ref_mean_outlier_test(x, per=2):
    if len(x) < 1:
        return NAN
    try:
        return np.mean(_inner(x, per))
    except Exception:
        return NAN


def ref_std_outlier_test(x, per=2):
    if len(x) < 1:
        return NAN
    try:
        return np.std(_inner(x, per)) / np.std(x)
    except Exception:
        return NAN


def ref_burstiness(x):
    if len(x) < 1:
        return NAN
    r = np.std(x) / np.mean(x)
    return (r - 1) / (r + 1)


def ref_improved_burstiness(x):
    n = len(x)
    if n < 1:
        return NAN
    r = np.std(x) / np.mean(x)
    return (math.sqrt(n + 1) * r - math.sqrt(n - 1)) / ((math.sqrt(n + 1) - 2) * r + math.sqrt(n - 1))


def ref_z_score(x):
    if len(x) < 1:
        return NAN
    z = scipy.stats.zscore(x)
    if np.all(x == x[0]):
        z[:] = NAN
    return z


def ref_fisher(x):
    return NAN if len(x) < 1 else np.arctanh(np.clip(x, 1e-08 - 1, 1 - 1e-08))


def ref_ans_combe(x):
    return NAN if len(x) < 1 else 2 * np.sqrt(x + 0.375)


def ref_logit(x):
    return NAN if len(x) < 1 else scipy.special.logit(x)


def ref_box_cox(x, i_lambda=1):
    if len(x) < 1:
        return NAN
    logs = np.log(np.where(LEPS > x, LEPS, x))
    return logs if abs(i_lambda) <= 0.01 else (np.exp(i_lambda * logs) - 1) / i_lambda


def ref_differencing(x):
    return NAN if len(x) < 1 else np.diff(x)


def ref_relative_differencing(x):
    if len(x) < 1:
        return NAN
    v = [e if abs(e) > LEPS else LEPS for e in x.tolist()]
    out = [NAN if math.isnan(x[0]) else 0.0]
    for i in range(1, len(v)):
        if math.isnan(x[i]) or math.isnan(x[i - 1]):
            out.append(NAN)
        else:
            out.append(min(max((v[i] - v[i - 1]) / v[i - 1], -1e8), 1e8))
    return np.array(out)


def ref_quantize(x, quantiles=50):
    if len(x) < 1:
        return NAN
    series = pd.Series(x)
    levels = [float(series.quantile(k / quantiles)) for k in range(quantiles)]
    out = []
    for z in x.tolist():
        best, best_d = 0, abs(levels[0] - z)
        for k in range(1, quantiles):
            d = abs(levels[k] - z)
            if d < best_d:
                best, best_d = k, d
        out.append(best)
    return np.array(out, dtype=np.int64)


# ---------------------------------------------------------------- the table

# name -> (reference, parameter sets, data kind, relative tolerance: 0 means exact)
EXACT, CLOSE = 0.0, 1e-12
CASES = {
    "cumsum": (ref_cumsum, [{}], "normal", EXACT),
    "past_value": (ref_past_value, [{}], "normal", EXACT),
    "delta_diff": (ref_delta_diff, [{}], "normal", EXACT),
    "rate_of_change": (ref_rate_of_change, [{}], "normal", EXACT),
    "sum_of_change": (ref_sum_of_change, [{}], "normal", EXACT),
    "absoluate_sum_of_changes": (ref_absoluate_sum_of_changes, [{}], "normal", EXACT),
    "mean_change": (ref_mean_change, [{}], "normal", EXACT),
    "mean_abs_change": (ref_mean_abs_change, [{}], "normal", EXACT),
    "mode_abs_change": (ref_mode_abs_change, [{}], "integers", EXACT),
    "mean_second_derivative_central": (ref_mean_second_derivative_central, [{}], "normal", EXACT),
    "rate_of_cumulative_sum": (ref_rate_of_cumulative_sum, [{}], "normal", EXACT),
    "first_location_of_minimum": (ref_first_location_of_minimum, [{}], "integers", EXACT),
    "first_location_of_maximum": (ref_first_location_of_maximum, [{}], "integers", EXACT),
    "last_location_of_minimum": (ref_last_location_of_minimum, [{}], "integers", EXACT),
    "last_location_of_maximum": (ref_last_location_of_maximum, [{}], "integers", EXACT),
    "index_mass_quantile": (ref_index_mass_quantile, [{}, {"q": 0.1}, {"q": 0.9}, {"q": 1.0}, {"q": 0.0}],
                            "normal", EXACT),
    "longest_strike_above_mean": (ref_longest_strike_above_mean, [{}], "integers", EXACT),
    "longest_strike_below_mean": (ref_longest_strike_below_mean, [{}], "integers", EXACT),
    "mean_crossing_points": (ref_mean_crossing_points, [{}], "integers", EXACT),
    "median_crossing_points": (ref_median_crossing_points, [{}], "integers", EXACT),
    "flat_spots": (ref_flat_spots, [{}], "walk", EXACT),
    "outlier_segment_count": (ref_outlier_segment_count, [{}, {"consecutive": 1}, {"consecutive": 2}],
                              "spiky", EXACT),
    "trend_slop": (ref_trend_slop, [{}], "walk", 1e-9),
    "corr_coefficient": (ref_corr_coefficient, [{}], "walk", 1e-9),
    "pair_slope_trend": (ref_pair_slope_trend, [{}, {"n": 5}, {"n": -2}, {"n": 1000}], "walk", EXACT),
    "lumpiness": (ref_lumpiness, [{}, {"width": 3}, {"width": 5}], "normal", EXACT),
    "stability": (ref_stability, [{}, {"width": 2}, {"width": 4}], "normal", EXACT),
    "energy_ratio_by_chunks": (ref_energy_ratio_by_chunks,
                               [{}, {"num_segments": 3, "segment_focus": 0}, {"num_segments": 4, "segment_focus": 3},
                                {"num_segments": 7, "segment_focus": -2}], "normal", EXACT),
    "piecewise_aggregate_mean": (ref_piecewise_aggregate_mean, [{}, {"n_segments": 4}, {"n_segments": 7}],
                                 "normal", EXACT),
    "piecewise_aggregate_median": (ref_piecewise_aggregate_median, [{}, {"n_segments": 4}, {"n_segments": 7}],
                                   "normal", EXACT),
    "ratio_beyond_r_sigma": (ref_ratio_beyond_r_sigma, [{}, {"r": 1.0}, {"r": 0.5}], "spiky", EXACT),
    "proportion_within_std_mean": (ref_proportion_within_std_mean, [{}, {"p": 2}, {"p": 0.5}], "normal", EXACT),
    "proportion_within_std_median": (ref_proportion_within_std_median, [{}, {"p": 2}, {"p": 0.5}], "normal", EXACT),
    "large_standard_deviation": (ref_large_standard_deviation, [{}, {"r": 0.2}, {"r": 0.3}], "normal", EXACT),
    "high_low_mu": (ref_high_low_mu, [{}], "normal", EXACT),
    "p_left": (ref_p_left, [{}, {"th": 0.5}, {"th": 0.0}, {"th": 1.0}], "normal", EXACT),
    "mean_outlier_test": (ref_mean_outlier_test, [{}, {"per": 10}, {"per": 0}, {"per": 12.5}], "normal", EXACT),
    "std_outlier_test": (ref_std_outlier_test, [{}, {"per": 10}, {"per": 0}, {"per": 12.5}], "normal", EXACT),
    "burstiness": (ref_burstiness, [{}], "positive", EXACT),
    "improved_burstiness": (ref_improved_burstiness, [{}], "positive", EXACT),
    "z_score": (ref_z_score, [{}], "normal", CLOSE),
    "fisher": (ref_fisher, [{}], "unit", CLOSE),
    "ans_combe": (ref_ans_combe, [{}], "shifted", EXACT),
    "logit": (ref_logit, [{}], "probability", CLOSE),
    "box_cox": (ref_box_cox, [{}, {"i_lambda": 0.5}, {"i_lambda": 0.01}, {"i_lambda": -1.5}], "shifted", CLOSE),
    "differencing": (ref_differencing, [{}], "normal", EXACT),
    "relative_differencing": (ref_relative_differencing, [{}], "signed_zeros", EXACT),
    "quantize": (ref_quantize, [{}, {"quantiles": 4}, {"quantiles": 7}], "rounded", EXACT),
}

LENGTHS = [1, 2, 3, 4, 7, 8, 9, 17, 64, 130, 301, 1000]


def make_series(kind, n, seed):
    rng = np.random.default_rng(seed)
    if kind == "normal":
        return rng.normal(3.0, 2.0, n)
    if kind == "integers":
        return rng.integers(0, 5, n).astype(float)
    if kind == "walk":
        return np.cumsum(rng.normal(0.1, 1.0, n))
    if kind == "spiky":
        x = rng.normal(0.0, 1.0, n)
        x[rng.random(n) < 0.08] *= 40.0
        return x
    if kind == "positive":
        return rng.gamma(2.0, 1.5, n)
    if kind == "unit":
        return rng.uniform(-1.3, 1.3, n)
    if kind == "shifted":
        return rng.uniform(-0.6, 4.0, n)
    if kind == "probability":
        return rng.uniform(-0.2, 1.2, n)
    if kind == "signed_zeros":
        x = np.round(rng.normal(0.0, 1.0, n), 1)
        x[rng.random(n) < 0.1] = 0.0
        return x
    if kind == "rounded":
        return np.round(rng.normal(0.0, 1.0, n), 1)
    raise AssertionError(kind)


def assert_same(got, want, rtol):
    if isinstance(want, np.ndarray):
        assert isinstance(got, np.ndarray), f"expected an array, got {type(got).__name__}"
        assert got.ndim == 1 and got.shape == want.shape
        assert got.dtype.kind == want.dtype.kind, (got.dtype, want.dtype)
        if rtol == EXACT:
            np.testing.assert_array_equal(got, want)
        else:
            np.testing.assert_allclose(got, want, rtol=rtol, atol=1e-14, equal_nan=True)
        return
    assert not isinstance(got, np.ndarray) or got.ndim == 0, f"expected a number, got {got!r}"
    if isinstance(want, (int, np.integer)) and not isinstance(want, bool):
        assert isinstance(got, (int, np.integer)) and not isinstance(got, bool), f"{got!r} is not an integer"
        assert got == want
        return
    assert isinstance(got, (float, np.floating)), f"{got!r} is not a float"
    if math.isnan(want):
        assert math.isnan(got), f"{got!r} != nan"
    elif rtol == EXACT:
        assert got == want, f"{got!r} != {want!r}"
    else:
        assert got == pytest.approx(want, rel=rtol, abs=1e-14)


def expected(name, x, kwargs):
    return quiet(CASES[name][0])(x, **kwargs)


def params_of(name):
    return [pytest.param(name, kw, id=f"{name}-{kw}" if kw else name) for kw in CASES[name][1]]


ALL_PARAMS = [p for name in CASES for p in params_of(name)]


def test_every_feature_of_the_family_is_covered():
    assert len(CASES) == 48  # with identity, the 49 functions of the family
    for name in list(CASES) + ["identity"]:
        assert callable(getattr(F, name))


@pytest.mark.parametrize("name, kwargs", ALL_PARAMS)
def test_main_path_matches_the_library_reference(name, kwargs):
    kind, rtol = CASES[name][2], CASES[name][3]
    fn = getattr(F, name)
    for n in LENGTHS:
        x = make_series(kind, n, seed=n)
        assert_same(fn(x, **kwargs), expected(name, x, kwargs), rtol)
        # lists and positional parameters reach the same result
        assert_same(fn(x.tolist(), *kwargs.values()), expected(name, x, kwargs), rtol)


def with_nans(kind, n, seed):
    x = make_series(kind, n, seed)
    rng = np.random.default_rng(seed + 1)
    x[rng.choice(n, size=max(1, n // 6), replace=False)] = NAN
    x[0] = NAN if seed % 2 else x[0]
    return x


@pytest.mark.parametrize("name, kwargs", ALL_PARAMS)
def test_ignore_nan_true_drops_nan_first(name, kwargs):
    kind, rtol = CASES[name][2], CASES[name][3]
    fn = getattr(F, name)
    for n in [1, 5, 12, 40, 257]:
        x = with_nans(kind, n, seed=n)
        clean = x[~np.isnan(x)]
        assert_same(fn(x, **kwargs), expected(name, clean, kwargs), rtol)
        assert_same(fn(x, ignore_nan=1, **kwargs), expected(name, clean, kwargs), rtol)


@pytest.mark.parametrize("name, kwargs", ALL_PARAMS)
def test_ignore_nan_false_keeps_nan_in_the_computation(name, kwargs):
    kind, rtol = CASES[name][2], CASES[name][3]
    fn = getattr(F, name)
    for n in [1, 5, 12, 40, 257]:
        x = with_nans(kind, n, seed=n)
        assert_same(fn(x, ignore_nan=False, **kwargs), expected(name, x, kwargs), rtol)
        assert_same(fn(x, ignore_nan=0, **kwargs), expected(name, x, kwargs), rtol)


@pytest.mark.parametrize("name, kwargs", ALL_PARAMS)
def test_short_inputs_take_the_guard(name, kwargs):
    kind, rtol = CASES[name][2], CASES[name][3]
    fn = getattr(F, name)
    for n in range(0, 4):
        x = make_series(kind, n, seed=100 + n)
        assert_same(fn(x, **kwargs), expected(name, x, kwargs), rtol)
    # a series of NaN only is empty once they are dropped
    assert_same(fn(np.full(3, NAN), **kwargs), expected(name, np.array([]), kwargs), rtol)


ZERO_GUARD = {"cumsum", "longest_strike_above_mean", "longest_strike_below_mean", "mean_crossing_points",
              "median_crossing_points", "outlier_segment_count", "large_standard_deviation"}


@pytest.mark.parametrize("name", sorted(CASES))
def test_guard_value_types(name):
    got = getattr(F, name)([])
    if name in ZERO_GUARD:
        assert type(got) is int and got == 0
    else:
        assert type(got) is float and math.isnan(got)
    # arrays are never returned for an empty series
    assert not isinstance(getattr(F, name)([NAN, NAN]), np.ndarray)


SIGNATURES = {
    "index_mass_quantile": "(x, q=0.5, ignore_nan=True)",
    "ratio_beyond_r_sigma": "(x, r=2.0, ignore_nan=True)",
    "large_standard_deviation": "(x, r=2.0, ignore_nan=True)",
    "p_left": "(x, th=0.1, ignore_nan=True)",
    "quantize": "(x, quantiles=50, ignore_nan=True)",
    "box_cox": "(x, i_lambda=1, ignore_nan=True)",
    "lumpiness": "(x, width=2, ignore_nan=True)",
    "stability": "(x, width=1, ignore_nan=True)",
    "outlier_segment_count": "(x, consecutive=3, ignore_nan=True)",
    "mean_outlier_test": "(x, per=2, ignore_nan=True)",
    "std_outlier_test": "(x, per=2, ignore_nan=True)",
    "piecewise_aggregate_mean": "(x, n_segments=3, ignore_nan=True)",
    "piecewise_aggregate_median": "(x, n_segments=3, ignore_nan=True)",
    "proportion_within_std_mean": "(x, p=1, ignore_nan=True)",
    "proportion_within_std_median": "(x, p=1, ignore_nan=True)",
    "pair_slope_trend": "(x, n=None, ignore_nan=True)",
    "energy_ratio_by_chunks": "(x, num_segments=10, segment_focus=1, ignore_nan=True)",
    "identity": "(x)",
}


@pytest.mark.parametrize("name", sorted(set(CASES) | {"identity"}))
def test_signature_and_defaults(name):
    fn = getattr(F, name)
    assert str(inspect.signature(fn)) == SIGNATURES.get(name, "(x, ignore_nan=True)")
    for p in inspect.signature(fn).parameters.values():
        if p.default is not inspect.Parameter.empty and p.default is not None:
            assert type(p.default) in (int, float, bool)
    assert fn.__doc__ and "Parameters:" in fn.__doc__ and "Return:" in fn.__doc__
    with pytest.raises(TypeError):
        fn([1.0, 2.0], unknown=1)


def test_pandas_series_input():
    s = pd.Series([1.0, 4.0, 2.0, 8.0], index=[10, 11, 12, 13])
    np.testing.assert_array_equal(F.cumsum(s), [1.0, 5.0, 7.0, 15.0])
    assert F.past_value(s) == 1.0 and F.delta_diff(s) == 7.0
