"""Speed of the time-series feature functions, side by side with tsfresh.

For every feature of velmora.zarn.transformers.feature_engineering.timeseries.functions
that has a counterpart of the same name in tsfresh's feature_calculators, the script maps
the parameters, checks that both give the same value on the same input (and says why where
they differ by definition), and times both in this one process on

  (a) 10,000 windows of 100 values (one call per window), and
  (b) one series of 100,000 values.

It prints one line per feature with the ratio peer time / velmora time and a summary
(median and minimum ratio per shape). A second table covers the whole feature catalogue
(MAPPING): the time of every feature on one series of 1,000 values (the full vector), and
the per-call overhead on a series of 10 values.

BLAS runs on one thread (OPENBLAS_NUM_THREADS and the like default to 1 here; set them to
change that).  Pin the run to two cores for steady figures: taskset -c 2,3 python ...

Set-up: the package (README) plus this benchmark's own requirements:

    pip install -r bench/requirements.txt
    python bench/features.py                    # against the installed package
    PYTHONPATH=. .venv/bin/python bench/features.py   # against the in-place build

Options: --budget S caps the seconds spent timing one feature on one side of one shape (a
slower side is timed on a prefix of the windows and scaled to 10,000: marked "~");
--peer-limit S caps one tsfresh call on the long series: it runs in a forked child that is
stopped after S seconds, and the row then says "capped" and gives the ratio as a lower
bound (">"), with the long-series values unchecked; --full times every window and waits
for every call regardless; --only NAME[,NAME] restricts the peer table;
--skip-peer / --skip-catalogue / --library (a third table: velmora against the numpy,
scipy and statsmodels calls that define the features, on windows of 100 values);
--scaling 16000,64000,256000 (a fourth table: how the time of the unit-root test,
approximate_entropy and autocor_length grows from n to 4n values, in this one run; alone
with --skip-peer --skip-catalogue).
"""
import argparse
import math
import os
import statistics
import sys
import time
import warnings

# One thread for BLAS (numpy.dot and the like) unless the caller says otherwise: both sides
# then run on one core, and a BLAS call of a few microseconds does not wait milliseconds for
# its threads on a busy or pinned machine (taskset).
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np

import velmora.zarn.transformers.feature_engineering.timeseries.feature_catalog as catalog
import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

WINDOWS = 10_000
WINDOW_LENGTH = 100
LONG_LENGTH = 100_000
CHECK_WINDOWS = 300          # windows whose values are compared
VECTOR_LENGTH = 1_000
OVERHEAD_LENGTH = 10



# ----------------------------------------------------------------------------- data

def make_data(seed=0):
    """Random walks rounded to one decimal: order matters, values repeat (as in sensor
    data), and the tails are not symmetric."""
    rng = np.random.default_rng(seed)
    steps = rng.standard_t(df=5, size=(WINDOWS, WINDOW_LENGTH))
    windows = np.round(np.cumsum(steps, axis=1), 1)
    windows = [np.ascontiguousarray(w) for w in windows]
    long = np.round(np.cumsum(rng.standard_t(df=5, size=LONG_LENGTH)), 1)
    return windows, long


# ----------------------------------------------------------------------------- the cases

def one(pairs):
    """The value of a combiner's single (name, value) pair."""
    return next(iter(pairs))[1]


def values(pairs):
    return np.array([v for _, v in pairs], dtype=float)


class Case:
    """One velmora feature and its peer counterpart.

    ours(x) and peer(x) are the timed calls, both returning comparable values (a combiner's
    value is taken out of its (name, value) pairs). `why` explains a known difference of
    definition; `scale(x)` maps the peer value onto ours where the two differ only by a known
    factor (then the check covers the rest of the computation).
    """

    def __init__(self, name, ours, peer_name, peer, why="", long_ok=True, scale=None, check=None):
        self.name, self.ours, self.peer_name, self.peer = name, ours, peer_name, peer
        self.why, self.long_ok, self.scale = why, long_ok, scale
        # check: the peer call whose values are compared when it is not the timed one (a
        # parameter that the peer scales, a definition that the peer keeps under the other name)
        self.check = check or peer


def peer_cases(tsf):
    """The velmora features with a same-named counterpart in tsfresh, parameters mapped."""
    q, r_sigma, r_std, r_sym, lag = 0.3, 2.0, 0.25, 0.1, 3
    fft_params = {}

    def fft_all(attr):
        def call(x):
            n = len(x) // 2 + 1
            key = (attr, n)
            if key not in fft_params:
                fft_params[key] = [{"coeff": k, "attr": attr} for k in range(n)]
            return values(tsf.fft_coefficient(x, fft_params[key]))
        return call

    def agg(f_agg):
        return lambda x: one(tsf.agg_autocorrelation(x, [{"f_agg": f_agg, "maxlag": 10}]))

    agg_why = ("velmora: statsmodels' acf r_l = c_l/c_0, the lag-l sum divided by n; tsfresh: the lag-l sum "
               "divided by (n-l) (its R(l)); equal at large n only")
    strike_why = ("velmora: runs of values at or above (at or below) the mean; tsfresh: strictly above (below): "
                  "they differ when a value equals the mean exactly")
    swapped_why = ("the two tsfresh percentage_of_reoccurring_* names carry each other's definitions: values "
                   "checked against the crossed tsfresh function; ")

    def fft_agg(kind):
        return lambda x: one(tsf.fft_aggregated(x, [{"aggtype": kind}]))

    def adf(attr):
        return lambda x: one(tsf.augmented_dickey_fuller(x, [{"attr": attr}]))

    ln2 = math.log(2.0)

    def g2_of(big_g2, n):
        return ((n - 2) * (n - 3) * big_g2 / (n - 1) - 6.0) / (n + 1)
    C = Case
    return [
        C("mean", F.mean, "mean", tsf.mean),
        C("median", F.median, "median", tsf.median),
        C("std", F.std, "standard_deviation", tsf.standard_deviation),
        C("variance", F.variance, "variance", tsf.variance),
        C("sum_values", F.sum_values, "sum_values", tsf.sum_values),
        C("minimum", F.minimum, "minimum", tsf.minimum),
        C("maximum", F.maximum, "maximum", tsf.maximum),
        C("count", F.count, "length", tsf.length),
        C("skew", F.skew, "skewness", tsf.skewness,
          why="velmora: scipy's biased skewness g1; tsfresh: pandas' adjusted G1 = g1*sqrt(n(n-1))/(n-2): "
              "values checked after that factor",
          scale=lambda x: (len(x) - 2) / math.sqrt(len(x) * (len(x) - 1))),
        C("kurtosis", F.kurtosis, "kurtosis", tsf.kurtosis,
          why="velmora: scipy's biased excess kurtosis g2; tsfresh: pandas' adjusted G2 = "
              "((n+1)g2+6)(n-1)/((n-2)(n-3)): values checked after turning tsfresh's G2 back into g2",
          check=lambda x: g2_of(tsf.kurtosis(x), len(x))),
        C("quantile", lambda x: F.quantile(x, q), "quantile", lambda x: tsf.quantile(x, q)),
        C("abs_energy", F.abs_energy, "abs_energy", tsf.abs_energy),
        C("absoluate_sum_of_changes", F.absoluate_sum_of_changes, "absolute_sum_of_changes",
          tsf.absolute_sum_of_changes),
        C("mean_abs_change", F.mean_abs_change, "mean_abs_change", tsf.mean_abs_change),
        C("mean_change", F.mean_change, "mean_change", tsf.mean_change),
        C("mean_second_derivative_central", F.mean_second_derivative_central, "mean_second_derivative_central",
          tsf.mean_second_derivative_central),
        C("count_above_mean", F.count_above_mean, "count_above_mean", tsf.count_above_mean),
        C("count_below_mean", F.count_below_mean, "count_below_mean", tsf.count_below_mean),
        C("first_location_of_maximum", F.first_location_of_maximum, "first_location_of_maximum",
          tsf.first_location_of_maximum),
        C("first_location_of_minimum", F.first_location_of_minimum, "first_location_of_minimum",
          tsf.first_location_of_minimum),
        C("last_location_of_maximum", F.last_location_of_maximum, "last_location_of_maximum",
          tsf.last_location_of_maximum),
        C("last_location_of_minimum", F.last_location_of_minimum, "last_location_of_minimum",
          tsf.last_location_of_minimum),
        C("ratio_beyond_r_sigma", lambda x: F.ratio_beyond_r_sigma(x, r_sigma), "ratio_beyond_r_sigma",
          lambda x: tsf.ratio_beyond_r_sigma(x, r_sigma)),
        C("large_standard_deviation", lambda x: F.large_standard_deviation(x, r_std), "large_standard_deviation",
          lambda x: tsf.large_standard_deviation(x, r_std)),
        C("longest_strike_below_mean", F.longest_strike_below_mean, "longest_strike_below_mean",
          tsf.longest_strike_below_mean, why=strike_why),
        C("longest_strike_above_mean", F.longest_strike_above_mean, "longest_strike_above_mean",
          tsf.longest_strike_above_mean, why=strike_why),
        C("mean_crossing_points", F.mean_crossing_points, "number_crossing_m",
          lambda x: tsf.number_crossing_m(x, np.mean(x))),
        C("median_crossing_points", F.median_crossing_points, "number_crossing_m",
          lambda x: tsf.number_crossing_m(x, np.median(x))),
        C("percentage_of_reoccurring_datapoints_to_all_datapoints",
          F.percentage_of_reoccurring_datapoints_to_all_datapoints,
          "percentage_of_reoccurring_datapoints_to_all_datapoints",
          tsf.percentage_of_reoccurring_datapoints_to_all_datapoints,
          why=swapped_why + "velmora's is the share of distinct values that occur more than once",
          check=tsf.percentage_of_reoccurring_values_to_all_values),
        C("percentage_of_reoccurring_values_to_all_values", F.percentage_of_reoccurring_values_to_all_values,
          "percentage_of_reoccurring_values_to_all_values", tsf.percentage_of_reoccurring_values_to_all_values,
          why=swapped_why + "velmora's is the share of data points whose value occurs more than once",
          check=tsf.percentage_of_reoccurring_datapoints_to_all_datapoints),
        C("sum_of_reoccurring_values", F.sum_of_reoccurring_values, "sum_of_reoccurring_values",
          tsf.sum_of_reoccurring_values),
        C("sum_of_reoccurring_data_points", F.sum_of_reoccurring_data_points, "sum_of_reoccurring_data_points",
          tsf.sum_of_reoccurring_data_points),
        C("ratio_unique_value_number_to_time_series_length", F.ratio_unique_value_number_to_time_series_length,
          "ratio_value_number_to_time_series_length", tsf.ratio_value_number_to_time_series_length),
        C("has_duplicate", F.has_duplicate, "has_duplicate", tsf.has_duplicate),
        C("has_duplicate_max", F.has_duplicate_max, "has_duplicate_max", tsf.has_duplicate_max),
        C("has_duplicate_min", F.has_duplicate_min, "has_duplicate_min", tsf.has_duplicate_min),
        C("variance_larger_than_standard_deviation", F.variance_larger_than_standard_deviation,
          "variance_larger_than_standard_deviation", tsf.variance_larger_than_standard_deviation),
        C("coefficient_variation", F.coefficient_variation, "variation_coefficient", tsf.variation_coefficient),
        C("symmetry_looking", lambda x: F.symmetry_looking(x, r_sym), "symmetry_looking",
          lambda x: one(tsf.symmetry_looking(x, [{"r": r_sym}]))),
        C("trend_slop", F.trend_slop, "linear_trend", lambda x: one(tsf.linear_trend(x, [{"attr": "slope"}]))),
        C("corr_coefficient", F.corr_coefficient, "linear_trend",
          lambda x: one(tsf.linear_trend(x, [{"attr": "rvalue"}]))),
        C("auto_correlation", lambda x: F.auto_correlation(x, lag), "autocorrelation",
          lambda x: tsf.autocorrelation(x, lag)),
        C("partial_auto_correlation", lambda x: F.partial_auto_correlation(x, lag), "partial_autocorrelation",
          lambda x: one(tsf.partial_autocorrelation(x, [{"lag": lag}]))),
        C("agg_auto_correlation_mean", lambda x: F.agg_auto_correlation_mean(x, 10), "agg_autocorrelation",
          agg("mean"), why=agg_why),
        C("agg_auto_correlation_median", lambda x: F.agg_auto_correlation_median(x, 10), "agg_autocorrelation",
          agg("median"), why=agg_why),
        C("agg_auto_correlation_std", lambda x: F.agg_auto_correlation_std(x, 10), "agg_autocorrelation",
          agg("std"), why=agg_why),
        C("agg_auto_correlation_var", lambda x: F.agg_auto_correlation_var(x, 10), "agg_autocorrelation",
          agg("var"), why=agg_why),
        C("time_reversal_asymmetry_statistic", lambda x: F.time_reversal_asymmetry_statistic(x, lag),
          "time_reversal_asymmetry_statistic", lambda x: tsf.time_reversal_asymmetry_statistic(x, lag)),
        C("c3", lambda x: F.c3(x, lag), "c3", lambda x: tsf.c3(x, lag)),
        C("cid_ce", lambda x: F.cid_ce(x, True), "cid_ce", lambda x: tsf.cid_ce(x, True)),
        C("energy_ratio_by_chunks", lambda x: F.energy_ratio_by_chunks(x, 10, 1), "energy_ratio_by_chunks",
          lambda x: one(tsf.energy_ratio_by_chunks(x, [{"num_segments": 10, "segment_focus": 1}]))),
        C("index_mass_quantile", lambda x: F.index_mass_quantile(x, q), "index_mass_quantile",
          lambda x: one(tsf.index_mass_quantile(x, [{"q": q}]))),
        C("fft_coefficient_real", F.fft_coefficient_real, "fft_coefficient", fft_all("real")),
        C("fft_coefficient_abs", F.fft_coefficient_abs, "fft_coefficient", fft_all("abs")),
        C("fft_aggregated_centroid", F.fft_aggregated_centroid, "fft_aggregated", fft_agg("centroid")),
        C("fft_aggregated_variance", F.fft_aggregated_variance, "fft_aggregated", fft_agg("variance")),
        C("fft_aggregated_skew", F.fft_aggregated_skew, "fft_aggregated", fft_agg("skew")),
        C("fft_aggregated_kurtosis", F.fft_aggregated_kurtosis, "fft_aggregated", fft_agg("kurtosis"),
          why="velmora: the fourth central moment m4 - 4mu*m3 + 6mu^2*m2 - 3mu^4 over variance^2; tsfresh's "
              "value matches the same formula with its last term 3mu instead of 3mu^4 (checked numerically)"),
        C("friedrich_coefficients", lambda x: F.friedrich_coefficients(x, 2, 4, 1), "friedrich_coefficients",
          lambda x: one(tsf.friedrich_coefficients(x, [{"m": 2, "r": 4, "coeff": 1}]))),
        C("max_langevin_fixed_point", lambda x: F.max_langevin_fixed_point(x, 4, 2), "max_langevin_fixed_point",
          lambda x: tsf.max_langevin_fixed_point(x, r=4, m=2)),
        C("perm_entropy", lambda x: F.perm_entropy(x, 3, 1), "permutation_entropy",
          lambda x: tsf.permutation_entropy(x, tau=1, dimension=3),
          why="velmora: entropy in bits (log2); tsfresh: in nats (ln): equal after the factor ln 2",
          scale=lambda x: 1.0 / ln2),
        C("approximate_entropy", lambda x: F.approximate_entropy(x, 2, 0.2), "approximate_entropy",
          lambda x: tsf.approximate_entropy(x, 2, 0.2), long_ok=False,
          why="velmora: the tolerance r is absolute; tsfresh multiplies r by the series' standard deviation: "
              "values checked with r / std(x) given to tsfresh; they then differ only where template distances "
              "tie with r (these data are rounded to 0.1), where r/std*std rounds either way",
          check=lambda x: tsf.approximate_entropy(x, 2, 0.2 / np.std(x))),
        C("augmented_dickey_fuller_teststat", F.augmented_dickey_fuller_teststat, "augmented_dickey_fuller",
          adf("teststat")),
        C("augmented_dickey_fuller_p_value", F.augmented_dickey_fuller_p_value, "augmented_dickey_fuller",
          adf("pvalue")),
        C("augmented_dickey_fuller_used_lag", F.augmented_dickey_fuller_used_lag, "augmented_dickey_fuller",
          adf("usedlag")),
    ]


# ----------------------------------------------------------------------------- timing

def _run(fn, inputs):
    t0 = time.perf_counter()
    for x in inputs:
        fn(x)
    return time.perf_counter() - t0


def time_windows(fn, windows, budget, full=False):
    """Seconds for calling fn on every window (best of up to 3 runs); a slow fn is run on
    a prefix of the windows and its time scaled to all of them. Returns (seconds, scaled)."""
    fn(windows[0])
    fn(windows[1])
    est = max(_run(fn, windows[2:12]) / 10, 1e-9)
    n = len(windows) if full else min(len(windows), max(50, int(budget / est)))
    sample = windows[:n]
    repeats = 3 if est * n * 3 <= 2 * budget else 1
    best = min(_run(fn, sample) for _ in range(repeats))
    return best * len(windows) / n, n < len(windows)


def time_once(fn, x, budget):
    """(seconds of one call on x; the call's result).  A call of a few milliseconds or less
    is timed as the best of rounds of repeated calls (one call of 10 to 20 microseconds is
    too short to time alone on a busy machine); a slower one as the best of up to 5 calls
    that fit the budget."""
    t0 = time.perf_counter()
    result = fn(x)
    best = first = time.perf_counter() - t0
    if first * 200 <= budget:
        return min(first, best_per_call(fn, x, target=min(0.05, budget / 20))), result
    reps = 0
    while reps < 5 and (reps + 2) * first <= budget:
        t0 = time.perf_counter()
        fn(x)
        best = min(best, time.perf_counter() - t0)
        reps += 1
    return best, result


# ----------------------------------------------------------------------------- checking

def as_array(v):
    if isinstance(v, (list, tuple)):
        return np.array([np.nan if e is None else e for e in v], dtype=float)
    try:
        return np.atleast_1d(np.asarray(v, dtype=float))
    except (TypeError, ValueError):
        return np.array([np.nan])


def compare(case, inputs, ours_results=None, peer_results=None):
    """(count of differing inputs, largest relative difference, first failure text).  The
    results of either side may be given (computed elsewhere); a peer result that is a text
    is the error the peer raised."""
    bad, worst, error = 0, 0.0, ""
    for i, x in enumerate(inputs):
        try:
            a = as_array(ours_results[i] if ours_results is not None else case.ours(x))
        except Exception as exc:  # noqa: BLE001 - reported, not hidden
            error = f"velmora raised {type(exc).__name__}: {exc}"
            bad += 1
            continue
        try:
            b = as_array(peer_results[i] if peer_results is not None else case.check(x))
        except Exception as exc:  # noqa: BLE001
            error = f"tsfresh raised {type(exc).__name__}: {exc}"
            bad += 1
            continue
        if peer_results is not None and isinstance(peer_results[i], str):
            error = peer_results[i]
            bad += 1
            continue
        if case.scale is not None:
            b = b * case.scale(x)
        if a.shape != b.shape:
            bad += 1
            error = f"shapes {a.shape} and {b.shape}"
            continue
        same = np.isclose(a, b, rtol=1e-8, atol=1e-10, equal_nan=True)
        if not same.all():
            bad += 1
            with np.errstate(all="ignore"):
                rel = np.abs(a - b) / np.maximum(np.abs(b), 1e-300)
            rel = np.where(np.isnan(a) != np.isnan(b), np.inf, rel)
            worst = max(worst, float(np.nanmax(np.where(same, 0.0, rel))))
    return bad, worst, error


def peer_long(case, x, budget, limit):
    """(seconds, values for the check) of the peer on the long series, both computed in a
    forked child that is stopped once it runs past `limit` seconds: (None, None) then.  The
    values are the timed call's result, or the check call's when the case checks another
    call; an exception in the child comes back as its text in place of the values."""
    import multiprocessing as mp

    ctx = mp.get_context("fork")
    recv, send = ctx.Pipe(duplex=False)

    def child():
        try:
            seconds, result = time_once(case.peer, x, budget)
            checked = result if case.check is case.peer else case.check(x)
            send.send((seconds, as_array(checked)))
        except Exception as exc:  # noqa: BLE001 - reported in the row
            send.send((None, f"tsfresh raised {type(exc).__name__}: {exc}"))

    proc = ctx.Process(target=child)
    proc.start()
    got = recv.poll(limit)
    seconds, checked = recv.recv() if got else (None, None)
    if proc.is_alive():
        proc.kill()
    proc.join()
    return seconds, checked


# ----------------------------------------------------------------------------- tables

def fmt_ratio(r):
    if r is None or not np.isfinite(r):
        return "n/a"
    return f"{r:.1f}x" if r < 100 else f"{r:.0f}x"


def peer_table(args, windows, long):
    try:
        from tsfresh.feature_extraction import feature_calculators as tsf
    except ImportError:
        print("tsfresh is not installed: pip install -r bench/requirements.txt")
        return None
    cases = peer_cases(tsf)
    if args.only:
        wanted = set(args.only.split(","))
        cases = [c for c in cases if c.name in wanted]
    check = windows[:CHECK_WINDOWS]
    print(f"Table 1: velmora against tsfresh {getattr(sys.modules.get('tsfresh'), '__version__', '')}".rstrip())
    print(f"  (a) {WINDOWS:,} windows of {WINDOW_LENGTH} values, one call per window: seconds for all windows")
    print(f"  (b) one series of {LONG_LENGTH:,} values: milliseconds for one call")
    print("  ratio = tsfresh time / velmora time; '~' = timed on a prefix of the windows and scaled")
    print(f"  values: compared on {CHECK_WINDOWS} windows and on the long series (rtol 1e-8)")
    head = (f"{'velmora feature':48s} {'tsfresh':32s} {'(a) velmora':>11s} {'tsfresh':>9s} {'ratio':>7s}"
            f" {'(b) velmora':>11s} {'tsfresh':>9s} {'ratio':>7s}  values")
    print(head)
    print("-" * len(head))
    rows = []
    for case in cases:
        ours_w, ours_scaled = time_windows(case.ours, windows, args.budget, args.full)
        peer_w, peer_scaled = time_windows(case.peer, windows, args.budget, args.full)
        ours_l, ours_result = time_once(case.ours, long, args.budget)
        peer_l, peer_note, bound, peer_checked = None, "", False, None
        if not case.long_ok:
            peer_note = (f"(b): tsfresh keeps the whole template distance matrix, (n-m+1)^2 doubles: "
                         f"{(LONG_LENGTH - 1) ** 2 * 8 / 1e9:.0f} GB for {LONG_LENGTH:,} values; not run "
                         f"(values checked on 2,000 values)")
        elif args.full:
            peer_l, _ = time_once(case.peer, long, args.budget)
        else:
            peer_l, peer_checked = peer_long(case, long, args.budget, args.peer_limit)
            bound = peer_l is None and peer_checked is None
            if bound:
                peer_note = (f"(b): capped: the tsfresh call was stopped after {args.peer_limit:.0f} s "
                             f"(--peer-limit; --full waits for it): the ratio is a lower bound and the "
                             f"long-series values are not checked")
        bad_w, worst_w, err_w = compare(case, windows[:CHECK_WINDOWS])
        if not case.long_ok:
            bad_l, worst_l, err_l = compare(case, [long[:2_000]])
        elif bound:
            bad_l, worst_l, err_l = 0, 0.0, ""
        else:
            bad_l, worst_l, err_l = compare(case, [long], [ours_result],
                                            None if peer_checked is None else [peer_checked])
        ratio_w = peer_w / ours_w
        ratio_l = (args.peer_limit if bound else peer_l) / ours_l if (peer_l is not None or bound) else None
        mapped = case.scale is not None or case.check is not case.peer
        if bad_w == 0 and bad_l == 0:
            verdict = "same" + (" after mapping (see why)" if mapped else "")
        else:
            verdict = f"differ on {bad_w}/{CHECK_WINDOWS} windows" + (", long series" if bad_l else "")
            if worst_w or worst_l:
                verdict += f" (max rel {max(worst_w, worst_l):.1e})"
            if err_w or err_l:
                verdict += f"; {err_w or err_l}"
        if bound:
            verdict += " (long series unchecked: capped)"
        rows.append((case, ratio_w, ratio_l, bad_w + bad_l, mapped, bound))
        peer_ms = f"{peer_l * 1e3:9.3f}" if peer_l is not None else (f">{args.peer_limit * 1e3:8.0f}" if bound
                                                                       else f"{'n/a':>9s}")
        ratio_txt = (">" if bound else "") + fmt_ratio(ratio_l)
        print(f"{case.name:48s} {case.peer_name:32s} {'~' if ours_scaled else ' '}{ours_w:10.3f}"
              f" {'~' if peer_scaled else ' '}{peer_w:8.3f} {fmt_ratio(ratio_w):>7s}"
              f" {ours_l * 1e3:11.3f} {peer_ms} {ratio_txt:>7s}  {verdict}", flush=True)
        if case.why and (bad_w or bad_l or mapped):
            print(f"{'':50s}why: {case.why}")
        if peer_note:
            print(f"{'':50s}{peer_note}")
    summary(rows)
    return rows


def summary(rows):
    print()
    for label, idx in (("(a) windows of 100", 1), ("(b) series of 100,000", 2)):
        ratios = [r[idx] for r in rows if r[idx] is not None and np.isfinite(r[idx])]
        if not ratios:
            continue
        low = min(rows, key=lambda r: r[idx] if r[idx] is not None else math.inf)
        slower = [r[0].name for r in rows if r[idx] is not None and r[idx] < 1.0]
        print(f"summary {label:22s}: median speed-up {statistics.median(ratios):6.1f}x, "
              f"minimum {min(ratios):5.2f}x ({low[0].name}), over {len(ratios)} features; "
              f"slower than tsfresh: {', '.join(slower) if slower else 'none'}")
    capped = [r[0].name for r in rows if r[5]]
    if capped:
        print(f"capped tsfresh calls on the long series (ratio a lower bound): {', '.join(capped)}")
    differ = [r[0].name for r in rows if r[3]]
    mapped = [r[0].name for r in rows if r[4] and not r[3]]
    print(f"values differing from tsfresh (by definition, see why): {', '.join(differ) if differ else 'none'}")
    print(f"values equal after mapping a definition: {', '.join(mapped) if mapped else 'none'}")


AGGREGATIONS = {"mean": F.mean, "max": F.maximum, "min": F.minimum, "median": F.median, "std": F.std,
                "sum": F.sum_values, "count": F.count, "skew": F.skew, "kurt": F.kurtosis}


def catalogue_table(args):
    """Every MAPPING entry on one series of 1,000 values and on one of 10 values."""
    rng = np.random.default_rng(1)
    x = np.round(np.cumsum(rng.standard_t(df=5, size=VECTOR_LENGTH)) + 100.0, 1)
    short = x[:OVERHEAD_LENGTH].copy()
    features = []
    for name, fn in catalog.MAPPING.items():
        features.append((name, AGGREGATIONS[fn] if isinstance(fn, str) else fn))

    def safe(fn, v):
        try:
            fn(v)
            return fn
        except Exception:  # noqa: BLE001 - a feature that refuses 10 values is timed raising
            def raising(v, fn=fn):
                try:
                    fn(v)
                except Exception:  # noqa: BLE001
                    pass
            return raising

    print()
    print(f"Table 2: the feature catalogue ({len(features)} MAPPING entries; the nine aggregation names are "
          f"timed through velmora's mean, maximum, ..., kurtosis)")
    print(f"  microseconds per call (best of repeated runs) on one series of {VECTOR_LENGTH:,} values and on "
          f"one of {OVERHEAD_LENGTH} values (the per-call overhead)")
    head = f"{'feature':56s} {VECTOR_LENGTH:>8,d} {OVERHEAD_LENGTH:>8d}"
    print(head)
    print("-" * len(head))
    per_long, per_short = [], []
    for name, fn in features:
        f_long, f_short = safe(fn, x), safe(fn, short)
        t_long = best_per_call(f_long, x)
        t_short = best_per_call(f_short, short)
        per_long.append(t_long)
        per_short.append(t_short)
        note = "" if f_short is fn else "  (raises on 10 values)"
        print(f"{name:56s} {t_long * 1e6:8.1f} {t_short * 1e6:8.2f}{note}", flush=True)
    fns_long = [safe(fn, x) for _, fn in features]
    fns_short = [safe(fn, short) for _, fn in features]
    vec_long = min(_vector(fns_long, x) for _ in range(7))
    vec_short = min(_vector(fns_short, short) for _ in range(7))
    print()
    print(f"full vector, {len(features)} features of one {VECTOR_LENGTH:,}-value series: {vec_long * 1e3:.2f} ms"
          f" (sum of the per-feature bests {sum(per_long) * 1e3:.2f} ms)")
    print(f"full vector of one {OVERHEAD_LENGTH}-value series: {vec_short * 1e3:.3f} ms; per-call overhead: "
          f"median {statistics.median(per_short) * 1e6:.2f} us, mean {vec_short / len(features) * 1e6:.2f} us")
    return vec_long, vec_short


def _vector(fns, x):
    t0 = time.perf_counter()
    for fn in fns:
        fn(x)
    return time.perf_counter() - t0


def best_per_call(fn, x, target=0.02):
    fn(x)
    t0 = time.perf_counter()
    fn(x)
    once = time.perf_counter() - t0
    inner = max(1, min(1000, int(target / max(once, 1e-7))))
    best = math.inf
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn(x)
        best = min(best, (time.perf_counter() - t0) / inner)
    return best


# ----------------------------------------------------------------------------- library references

def library_table(windows, budget):
    """velmora against the numpy / scipy / statsmodels calls that define its features."""
    import scipy.fftpack
    import scipy.signal
    import scipy.stats as st
    from statsmodels.tsa.stattools import acf, acovf, adfuller, pacf

    def delay_svd(x):
        return np.linalg.svd(np.array([x[:-2], x[1:-1], x[2:]]).T, compute_uv=False)

    cases = {
        "mean": (F.mean, np.mean),
        "median": (F.median, np.median),
        "std": (F.std, np.std),
        "quantile": (F.quantile, lambda x: np.quantile(x, 0.5)),
        "kurtosis": (F.kurtosis, st.kurtosis),
        "skew": (F.skew, st.skew),
        "abs_energy": (F.abs_energy, lambda x: np.dot(x, x)),
        "count_above_mean": (F.count_above_mean, lambda x: np.sum(x > np.mean(x))),
        "sum_of_reoccurring_values": (F.sum_of_reoccurring_values,
                                      lambda x: np.sum(np.unique(x, return_counts=True)[0])),
        "flux_percentile_ratio_mid50": (F.flux_percentile_ratio_mid50,
                                        lambda x: np.subtract(*np.percentile(x, [75, 25], method="nearest"))),
        "histogram_mode": (F.histogram_mode, lambda x: np.histogram(x, bins="auto")),
        "anderson_darling": (F.anderson_darling, lambda x: st.anderson(x).statistic),
        "trimmed_mean": (F.trimmed_mean, lambda x: st.trim_mean(x, 0.1)),
        "auto_covariance": (F.auto_covariance, acovf),
        "partial_auto_correlation": (lambda x: F.partial_auto_correlation(x, 5),
                                     lambda x: pacf(x, method="ld", nlags=5)),
        "agg_auto_correlation_mean": (F.agg_auto_correlation_mean, lambda x: np.mean(acf(x, nlags=50)[1:])),
        "autocor_length": (F.autocor_length, lambda x: acf(x, nlags=50)),
        "fft_coefficient_abs": (F.fft_coefficient_abs, lambda x: np.abs(np.fft.rfft(x))),
        "discrete_cosine": (F.discrete_cosine, scipy.fftpack.dct),
        "welch_spectral_entropy": (F.welch_spectral_entropy, scipy.signal.welch),
        "fft_spectral_entropy": (F.fft_spectral_entropy, lambda x: scipy.signal.periodogram(x, 2.0)),
        "svd_entropy": (F.svd_entropy, delay_svd),
        "augmented_dickey_fuller_teststat": (F.augmented_dickey_fuller_teststat, lambda x: adfuller(x)[0]),
    }
    print()
    print(f"Table 3: velmora against the library calls that define its features, {WINDOWS:,} windows of "
          f"{WINDOW_LENGTH} values: microseconds per window")
    head = f"{'feature':48s} {'velmora':>9s} {'library':>9s} {'ratio':>7s}"
    print(head)
    print("-" * len(head))
    for name, (ours, lib) in cases.items():
        t_ours, _ = time_windows(ours, windows, budget)
        t_lib, _ = time_windows(lib, windows, budget)
        print(f"{name:48s} {t_ours / WINDOWS * 1e6:9.2f} {t_lib / WINDOWS * 1e6:9.2f} "
              f"{fmt_ratio(t_lib / t_ours):>7s}", flush=True)


SCALING = ("augmented_dickey_fuller_teststat", "augmented_dickey_fuller_p_value", "augmented_dickey_fuller_used_lag",
           "approximate_entropy", "autocor_length")


def scaling_table(sizes):
    """How the time of the costlier features grows with the length: each timed on a random
    walk and on white noise of n and 4n values in this one run, with the ratio t(4n) / t(n)
    (4 for a linear cost, about 4.7 for n log n at these sizes, 8 for n^1.5, 16 for n^2).
    approximate_entropy runs with r = 0.2 std(x), its usual scaled tolerance."""
    from _timing import best_of

    rng = np.random.default_rng(3)
    print(f"\nTable 4: time against length (ratio t(4n) / t(n)), sizes {sizes}")
    print(f"{'feature':36s} {'series':6s} " + " ".join(f"{n:>10d}" for n in sizes) + "   ratios")
    for name in SCALING:
        fn = getattr(F, name)
        for kind in ("walk", "noise"):
            times = []
            for n in sizes:
                e = rng.standard_normal(n)
                x = np.cumsum(e) if kind == "walk" else e
                call = (lambda x=x: fn(x, 1, 0.2 * np.std(x))) if name == "approximate_entropy" else (lambda x=x: fn(x))
                # the shortest of as many calls as fit in about a second (at least one):
                # a busy machine slows some calls, never speeds one up
                t, _ = best_of(call, 1)
                if t < 0.3:
                    t = min(t, best_of(call, max(2, min(50, int(1.0 / max(t, 1e-4)))))[0])
                times.append(t)
            ratios = " ".join(f"{b / a:5.1f}" for a, b in zip(times, times[1:]))
            print(f"{name:36s} {kind:6s} " + " ".join(f"{t:10.4f}" for t in times) + f"   {ratios}", flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--budget", type=float, default=1.5, help="seconds per feature, side and shape")
    parser.add_argument("--full", action="store_true", help="time every window, however slow")
    parser.add_argument("--peer-limit", type=float, default=30.0,
                        help="seconds after which a tsfresh call on the long series is stopped (capped)")
    parser.add_argument("--only", default="", help="comma-separated velmora feature names for table 1")
    parser.add_argument("--skip-peer", action="store_true")
    parser.add_argument("--skip-catalogue", action="store_true")
    parser.add_argument("--library", action="store_true", help="also table 3 (numpy/scipy/statsmodels)")
    parser.add_argument("--scaling", default="", metavar="N[,N...]",
                        help="also table 4: time of the costlier features at these lengths, each 4x the last "
                             "(e.g. 16000,64000,256000)")
    args = parser.parse_args(argv)
    if args.scaling:
        scaling_table([int(v) for v in args.scaling.split(",")])
        if args.skip_peer and args.skip_catalogue and not args.library:
            return
    warnings.simplefilter("ignore")
    windows, long = make_data()
    if not args.skip_peer:
        peer_table(args, windows, long)
    if not args.skip_catalogue:
        catalogue_table(args)
    if args.library:
        library_table(windows, args.budget)


if __name__ == "__main__":
    main()
