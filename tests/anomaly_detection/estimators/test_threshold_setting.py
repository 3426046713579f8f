"""What scoring_threshold does to the window presets, the forecasting preset and the windowed
estimators: a higher setting never flags more rows, a pattern that recurs among the
training rows becomes quiet as the setting rises, a fault is still flagged, and a setting
given to a fitted detector labels as a fit with it."""
import inspect
import pathlib
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestRegressor

from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
from velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._tangle_web import TangleWeb
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen, SlidingNeighbor
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth import BandGuardTripleSmooth
from velmora.deps.marlo_ts.blocks.transformers import Flatten
from velmora.deps.sesko.sklearn_wrappers.ad.pointwise_bounded_ad import PointwiseBoundedAnomalyDetector
from velmora.deps.zarn.time_series.pipeline import DeepAD, PredAD

DAY = 288  # 5-minute rows


def daily_step(rows, seed=0):
    """20 by night, 80 by day, with noise: a step up and a step down every day."""
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    return np.where(t % DAY < DAY // 2, 20.0, 80.0) + rng.normal(scale=2.0, size=rows)


def weekly_cycle(rows, seed=0):
    """Hourly rows: a daily cycle on weekdays, a flat quiet level at weekends."""
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    weekday = (t // 24) % 7 < 5
    return np.where(weekday, 50 + 20 * np.sin(2 * np.pi * t / 24), 20.0) + rng.normal(size=rows)


def spiky_sine(rows, seed=0):
    """Hourly daily sine with noise and a few one-off spikes, among the training rows too."""
    rng = np.random.default_rng(seed)
    v = 10 + 3 * np.sin(2 * np.pi * np.arange(rows) / 24) + 0.3 * rng.normal(size=rows)
    v[[150, 700, 1000]] += [6.0, -5.0, 8.0]
    return v


SERIES = {  # name: (values, training rows)
    "daily step": (daily_step(3 * DAY), 600),
    "weekly cycle": (weekly_cycle(24 * 7 * 5), 24 * 7 * 3),
    "spikes": (spiky_sine(1200), 800),
}


def small_grove(**settings):
    forest = RandomForestRegressor(n_estimators=20, random_state=0)
    return GroveVote([("flatten", Flatten()), ("forest", forest)], **settings)


# name: (constructor taking scoring_threshold, settings from low to high)
DETECTORS = {
    "MarginPane": (lambda k: MarginPane(scoring_threshold=k), (1, 2, 6, 20, 100)),
    "SolitudeScan": (lambda k: SolitudeScan(scoring_threshold=k), (1, 2, 6, 20, 100)),
    "GroveVote": (lambda k: small_grove(scoring_threshold=k), (2, 10, 40)),
    "SlidingEigen": (lambda k: SlidingEigen(lookback_win=10, scoring_threshold=k), (0, 2, 6, 20)),
    "SlidingNeighbor": (lambda k: SlidingNeighbor(scoring_threshold=k), (0, 2, 6, 20)),
}


def flagged_new_rows(make, values, train_rows):
    X = values.reshape(-1, 1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        labels = np.asarray(make().fit(X[:train_rows]).predict(X[train_rows:], prediction_type="sliding"))
    assert len(labels) == len(X) - train_rows
    return set(np.flatnonzero(labels == -1).tolist())


@pytest.mark.parametrize("series", SERIES)
@pytest.mark.parametrize("detector", DETECTORS)
def test_a_higher_setting_flags_a_subset_of_the_rows(detector, series):
    make, settings = DETECTORS[detector]
    values, train_rows = SERIES[series]
    found = [flagged_new_rows(lambda: make(k), values, train_rows) for k in settings]
    for k, lower, higher in zip(settings[1:], found, found[1:]):
        assert higher <= lower, f"scoring_threshold={k} flags rows {sorted(higher - lower)} that a lower one did not"


@pytest.mark.parametrize("make", [
    # The step windows score about 87 among training scores of about 0; they were set aside
    # as far above the rest, leaving a threshold of 5 at scoring_threshold 20, so every new
    # step (72 rows a day) was flagged at 6, 20 and 100 alike.
    lambda: MarginPane(scoring_threshold=6),
    lambda: MarginPane(scoring_threshold=100),
    # the same with principal components (63 rows at every setting)
    lambda: SlidingEigen(lookback_win=10),
    lambda: SlidingEigen(lookback_win=10, scoring_method="z-score", scoring_threshold=6),
    # a forecaster's errors at the steps: one row each, four in 590, set aside as long as
    # they stood 10 standard deviations above the rest (7 rows flagged at 20 as at 6)
    lambda: small_grove(scoring_threshold=20),
], ids=["MarginPane-6", "MarginPane-100", "SlidingEigen", "SlidingEigen-z-score", "GroveVote-20"])
def test_a_pattern_that_recurs_among_the_training_rows_is_quieted_by_the_setting(make):
    values = daily_step(6 * DAY)  # two days of training rows: each step seen twice
    assert flagged_new_rows(make, values, 600) == set()


def noisy_sine(rows, seed=2):
    rng = np.random.default_rng(seed)
    return np.sin(2 * np.pi * np.arange(rows) / 24) + 0.1 * rng.normal(size=rows)


@pytest.mark.parametrize("detector, series", [
    *[(name, "sine") for name in DETECTORS if name != "SolitudeScan"],
    # (a forecaster's errors at the steps, normal here, are larger than the fault's)
    ("SlidingNeighbor", "daily step"),
])
@pytest.mark.parametrize("spike_in_training", [False, True])
def test_a_fault_is_still_flagged(detector, series, spike_in_training):
    """A one-off fault among the training rows is still no measure of normal behaviour: a
    new fault like it is flagged, and few other rows are."""
    make = DETECTORS[detector][0]
    values = noisy_sine(900) if series == "sine" else daily_step(900)
    height = 5.0 if series == "sine" else 40.0
    if spike_in_training:
        values[300] += height
    values[750] += height  # at night on the step series (level 20)
    setting = {"MarginPane": 6, "GroveVote": 10}.get(detector, 2)  # GroveVote's default; MarginPane's quiet one
    found = flagged_new_rows(lambda: make(setting), values, 600)
    assert 150 in found
    assert len(found) <= 11  # the fault's row and the windows that hold it


def small_forest():
    return [("flatten", Flatten()), ("forest", RandomForestRegressor(n_estimators=10, random_state=0))]


def bumpy_sine(rows=900, seed=4):
    """Hourly daily sine with noise; among the new rows (from row 600) bumps of heights from
    small to large, so that each setting draws the line between them at another place."""
    rng = np.random.default_rng(seed)
    v = 10 + 3 * np.sin(2 * np.pi * np.arange(rows) / 24) + 0.3 * rng.normal(size=rows)
    v[np.arange(620, 880, 20)] += np.linspace(0.5, 6.0, 13)
    return v


def timed(values):
    return pd.DataFrame({"time": pd.date_range("2024-03-04", periods=len(values), freq="h"), "value": values})


# name: (constructor taking the setting's keyword, the setting, its values, takes a frame with a time column)
AFTER_FIT = {
    "MarginPane": (MarginPane, "scoring_threshold", (2, 4, 8), False),
    "SolitudeScan": (SolitudeScan, "scoring_threshold", (2, 4, 8), False),
    "GroveVote": (small_grove, "scoring_threshold", (2, 10, 40), False),
    "SlidingEigen": (lambda **k: SlidingEigen(lookback_win=10, **k), "scoring_threshold", (0, 2, 20), False),
    "SlidingEigen scoring_method": (lambda **k: SlidingEigen(lookback_win=10, scoring_threshold=1, **k),
                                    "scoring_method", ("otsu_label", "z-score", "iqr_label"), False),
    "SlidingNeighbor": (SlidingNeighbor, "scoring_threshold", (0, 2, 20), False),
    "SlidingNeighbor scoring_method": (lambda **k: SlidingNeighbor(scoring_threshold=1, **k), "scoring_method",
                                       ("otsu_label", "z-score", "iqr_label"), False),
    "DeepAD": (lambda **k: DeepAD([PredAD(small_forest()), PredAD(small_forest(), lookback_win=5)], **k),
               "scoring_threshold", (2, 10, 40), False),
    "BandGuardTripleSmooth": (BandGuardTripleSmooth, "confidence_interval", (0.9, 0.99, 0.99999), True),
    "PointwiseBoundedAnomalyDetector": (lambda **k: PointwiseBoundedAnomalyDetector(ts_icol_loc=0,
                                                                                   target_column_indices=[1],
                                                                                   feature_column_indices=[1], **k),
                                        "confidence_interval", (0.9, 0.99, 0.99999), True),
}


def labels_of(detector, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if isinstance(X, pd.DataFrame):
            return np.asarray(detector.predict(X))
        return np.asarray(detector.predict(X, prediction_type="sliding"))


@pytest.mark.parametrize("name", AFTER_FIT)
def test_a_setting_given_after_fit_labels_as_a_fit_with_it(name):
    """The guide's operating point is found by labelling one clean stretch at several
    settings of one fitted detector.  SlidingEigen and SlidingNeighbor drew their threshold
    at fit, the band detectors their band's width, and DeepAD handed its setting to its
    members at fit: get_params said 20 while the labels stayed those of the setting fitted
    with, without a word."""
    make, setting, values, frame = AFTER_FIT[name]
    v = bumpy_sine()
    X = timed(v) if frame else v.reshape(-1, 1)
    train, new = X[:600], X[600:]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = make().fit(train)
    found = []
    for value in values:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            reference = make(**{setting: value}).fit(train)
        fitted.set_params(**{setting: value})
        assert fitted.get_params()[setting] == value
        expected = labels_of(reference, new)
        np.testing.assert_array_equal(labels_of(fitted, new), expected, err_msg=f"{setting}={value}")
        for attribute in ("threshold_", "z_"):
            if hasattr(reference, attribute):
                assert getattr(fitted, attribute) == getattr(reference, attribute)
        found.append(int(np.sum(expected == -1)))
    assert len(set(found)) > 1, f"every value flags {found[0]} rows: the case tells nothing"


# Many small generated metrics: a day is 48 rows here, four days to fit on, two to label.
SHORT_DAY = 48


def small_metric(kind, seed, rows=4 * SHORT_DAY):
    """One column: a daily cycle with a few surges of 1 to 15 rows; counts with a daily rate
    and short bursts; an idle metric, 0 in most rows, with bursts in 3%; a random walk held
    at 100 for a while (a percentage); a daily step with a spike."""
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    day = np.sin(2 * np.pi * t / SHORT_DAY)
    v = 40 + 15 * day + 1.5 * rng.normal(size=rows)
    if kind == "surges":
        for _ in range(rng.integers(1, 5)):
            at = rng.integers(0, rows - 20)
            v[at:at + rng.integers(1, 15)] += rng.uniform(5, 100)
    elif kind == "counts":
        v = rng.poisson(20 + 15 * (day + 1)).astype(float)
        for _ in range(rng.integers(1, 4)):
            at = rng.integers(0, rows - 20)
            v[at:at + rng.integers(1, 6)] *= rng.uniform(2, 6)
    elif kind == "bursts":
        v = np.where(rng.random(rows) < 0.03, rng.lognormal(4, 1, size=rows), 0.0) + 0.1 * rng.normal(size=rows)
    elif kind == "saturating":
        v = np.clip(35 + 15 * day + np.cumsum(rng.normal(scale=0.8, size=rows)), 0, 100)
        at = rng.integers(0, rows - 20)
        v[at:at + rng.integers(3, 20)] = 100
    else:  # steps
        v = np.where(t % SHORT_DAY < SHORT_DAY // 2, 20.0, 80.0) + 2 * rng.normal(size=rows)
        v[rng.integers(0, rows)] += 50
    return v.reshape(-1, 1)


KINDS = ("surges", "counts", "bursts", "saturating", "steps")
SMALL_METRICS = [(kind, seed) for kind in KINDS for seed in range(8)]
FEW_METRICS = [(kind, 0) for kind in KINDS]  # for the detectors that take seconds to fit


def two_columns(flags):
    """TangleWeb judges the links between columns: a second column that follows the first."""
    def second(X):
        noise = np.random.default_rng(0).normal(size=len(X))
        return np.column_stack([X[:, 0], 0.5 * X[:, 0] + 0.3 * max(1.0, float(np.std(X))) * noise])
    return lambda train, new, settings: flags(second(train), second(new), settings)


def refitted(make):
    """Flagged new rows per setting, the estimator fitted at each (its threshold is drawn at fit)."""
    def flags(train, new, settings):
        out = []
        for k in settings:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                labels = np.asarray(make(k).fit(train).predict(new, prediction_type="sliding"))
            out.append(set(np.flatnonzero(labels == -1).tolist()))
        return out
    return flags


def reset(make):
    """Flagged new rows per setting, fitted once and the setting changed after (a preset draws its
    threshold when it labels)."""
    def flags(train, new, settings):
        model, out = make(), []
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(train)
            for k in settings:
                labels = np.asarray(model.set_params(scoring_threshold=k).predict(new, prediction_type="sliding"))
                out.append(set(np.flatnonzero(labels == -1).tolist()))
        return out
    return flags


def small_grove_two(**settings):
    forest = RandomForestRegressor(n_estimators=10, random_state=0)
    return GroveVote([("flatten", Flatten()), ("forest", forest)], **settings)


# name: (flagged new rows per setting, settings from low to high, metrics)
EVERY_DETECTOR = {
    "MarginPane": (reset(MarginPane), (1, 2, 4, 10, 20, 40), SMALL_METRICS),
    "SolitudeScan": (reset(SolitudeScan), (1, 2, 4, 10, 20, 40), FEW_METRICS),
    "GroveVote": (reset(small_grove_two), (2, 6, 10, 15, 20, 40), FEW_METRICS),
    "GroveVote z-score": (reset(lambda: small_grove_two(scoring_method="z-score")), (2, 6, 10, 15, 20, 40),
                          FEW_METRICS),
    "TangleWeb": (two_columns(reset(TangleWeb)), (2, 6, 10, 15, 20, 40), SMALL_METRICS),
    "SlidingEigen": (refitted(lambda k: SlidingEigen(lookback_win=10, scoring_threshold=k)),
                     (0, 2, 6, 10, 15, 20, 30, 40), SMALL_METRICS),
    "SlidingNeighbor": (refitted(lambda k: SlidingNeighbor(scoring_threshold=k)), (0, 2, 6, 10, 15, 20, 30, 40),
                        SMALL_METRICS),
    "SlidingNeighbor z-score": (refitted(lambda k: SlidingNeighbor(scoring_method="z-score", scoring_threshold=k)),
                                (0, 2, 6, 10, 15, 20, 30, 40), SMALL_METRICS),
}


@pytest.mark.parametrize("detector", EVERY_DETECTOR)
def test_a_higher_setting_never_flags_more_on_generated_metrics(detector):
    """What the threshold's scale leaves out of the training scores does not depend on the
    setting, so the threshold never falls as it rises: each setting flags a subset of the
    rows the one below it flags.  A stretch of training scores was set aside only at a
    setting that flagged it, and a higher one cut the high scores into other stretches: on
    an idle metric with bursts, SlidingEigen's threshold fell from 269 at 10 to 6.2 at 15."""
    flags, settings, metrics = EVERY_DETECTOR[detector]
    for kind, seed in metrics:
        train, new = small_metric(kind, seed), small_metric(kind, seed + 100, 2 * SHORT_DAY)
        found = flags(train, new, settings)
        for k, lower, higher in zip(settings[1:], found, found[1:]):
            assert higher <= lower, (f"{kind} metric, seed {seed}: scoring_threshold={k} flags rows "
                                     f"{sorted(higher - lower)} that a lower one did not")


def cpu_and_latency(rows, seed):
    """Two columns of a daily metric of 5-minute rows: cpu (noise sd 1.5) and latency (sd 4)."""
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    cpu = 40 + 15 * np.sin(2 * np.pi * t / DAY) + rng.normal(scale=1.5, size=rows)
    latency = 120 + 10 * np.sin(2 * np.pi * t / DAY + 1) + rng.normal(scale=4, size=rows)
    return np.column_stack([cpu, latency])


def tiny_grove():
    forest = RandomForestRegressor(n_estimators=10, random_state=0)
    return GroveVote([("flatten", Flatten()), ("forest", forest)])


@pytest.mark.parametrize("make, train_rows, spikes, height, seed", [
    # three spikes of +30 (20 noise deviations): each, judged with the other two in the scale,
    # no longer stood far enough above it; the threshold rose from 19.8 to 22.0 past them all
    (tiny_grove, 1200, (300, 700, 1000), 30.0, 1),
    (tiny_grove, 600, 4, 37.5, 1),
    (tiny_grove, 600, 6, 37.5, 2),
    # the windows holding a spike (ten each) hid those of the other spikes in the same way
    (lambda: SlidingEigen(lookback_win=10), 600, 2, 37.5, 0),
    (lambda: SlidingEigen(lookback_win=10), 600, 4, 37.5, 2),
    (lambda: SlidingEigen(lookback_win=10), 1200, 3, 37.5, 0),
], ids=["GroveVote-3-at-300-700-1000", "GroveVote-4", "GroveVote-6", "SlidingEigen-2", "SlidingEigen-4",
        "SlidingEigen-3"])
def test_spikes_among_the_training_rows_leave_a_later_equal_spike_flagged(make, train_rows, spikes, height, seed):
    """A handful of spikes at unrelated times among the training rows (as many as given, at
    random places, where not listed) is set aside from the threshold's scale however alike
    they are, so a later spike of the same height is flagged."""
    X = cpu_and_latency(train_rows + 600, seed)
    if isinstance(spikes, int):
        rng = np.random.default_rng(100 + 10 * seed + spikes)
        spikes = np.sort(rng.choice(np.arange(20, train_rows - 20), spikes, replace=False))
    X[list(spikes), 0] += height
    X[train_rows + 370, 0] += height
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        labels = np.asarray(make().fit(X[:train_rows]).predict(X[train_rows:], prediction_type="sliding"))
    found = set(np.flatnonzero(labels == -1).tolist())
    assert 370 in found
    assert len(found - set(range(370, 380))) <= 2


def hourly_counts(columns=1):
    values = pd.read_csv(pathlib.Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"].to_numpy(float)
    if columns == 1:
        return values.reshape(-1, 1)
    return np.column_stack([values[1:], values[:-1]])


def proximity(**settings):
    from velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer import ProximityScorerAnomalyModel

    return ProximityScorerAnomalyModel(**settings)


def density_ratio(**settings):
    from velmora.deps.zarn.anomaly_detection.algorithms.density_ratio_scorer import DensityRatioScorerAnomalyModel

    return DensityRatioScorerAnomalyModel(**settings)


def sliding_neighbor_operator(**settings):
    from velmora.pavo.sliding_neighbor import SlidingNeighbor as Operator

    return Operator(**settings)


# name: (constructor, the threshold setting, columns of data, predict's keywords, whether a
# setting given after fit is used by the fitted detector: an operator makes a new, unfitted
# one from its new settings)
THRESHOLD_SETTINGS = {
    "SlidingNeighbor z-score": (lambda **k: SlidingNeighbor(scoring_method="z-score", **k), "scoring_threshold", 1,
                                {"prediction_type": "sliding"}, True),
    "SlidingNeighbor": (SlidingNeighbor, "scoring_threshold", 1, {"prediction_type": "sliding"}, True),
    "SlidingEigen iqr_label": (lambda **k: SlidingEigen(lookback_win=10, scoring_method="iqr_label", **k),
                               "scoring_threshold", 1, {"prediction_type": "sliding"}, True),
    "SlidingNeighbor operator": (sliding_neighbor_operator, "scoring_threshold", 1, {}, False),
    "MarginPane": (MarginPane, "scoring_threshold", 1, {}, True),
    "GroveVote": (small_grove, "scoring_threshold", 1, {}, True),
    "TangleWeb": (TangleWeb, "scoring_threshold", 2, {}, True),
    "DeepAD": (lambda **k: DeepAD([PredAD(small_forest())], **k), "scoring_threshold", 1, {}, True),
    "ProximityScorerAnomalyModel": (proximity, "anomaly_threshold", 1, {}, True),
    "DensityRatioScorerAnomalyModel": (density_ratio, "anomaly_threshold", 1, {}, True),
}


@pytest.mark.parametrize("bad", [float("nan"), np.float64("nan"), float("inf"), -float("inf")], ids=repr)
@pytest.mark.parametrize("name", THRESHOLD_SETTINGS)
def test_a_threshold_that_is_no_finite_number_is_refused_naming_it(name, bad):
    """NaN compares false with every score: the estimators flagged every row (or none)
    without a word."""
    make, setting, columns, predict_kw, after_fit = THRESHOLD_SETTINGS[name]
    X = hourly_counts(columns)
    train, new = X[:500], X[500:]
    # the operator's schema refuses a negative one first, naming it too
    refused = f"{setting} must be a finite number|at {setting}\\)"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if setting == "scoring_threshold":
            with pytest.raises(ValueError, match=refused):
                make(**{setting: bad}).fit(train)
        if not after_fit:
            return
        fitted = make().fit(train)
        before = np.asarray(fitted.predict(new, **predict_kw))
        fitted.set_params(**{setting: bad})  # given to a fitted detector: refused where it is used
        with pytest.raises(ValueError, match=refused):
            fitted.predict(new, **predict_kw)
        fitted.set_params(**{setting: make().get_params()[setting]})
        np.testing.assert_array_equal(np.asarray(fitted.predict(new, **predict_kw)), before)


@pytest.mark.parametrize("make", [lambda: small_grove(), lambda: MarginPane()], ids=["GroveVote", "MarginPane"])
def test_set_anomaly_scoring_params_refuses_a_threshold_that_is_no_finite_number(make):
    X = hourly_counts()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = make().fit(X[:500])
        before = (fitted.scoring_method, fitted.scoring_threshold)
        with pytest.raises(ValueError, match="scoring_threshold must be a finite number, got nan"):
            fitted.set_anomaly_scoring_params(scoring_method="z-score", scoring_threshold=float("nan"))
    assert (fitted.scoring_method, fitted.scoring_threshold) == before


def stored_with(fitted, setting, value):
    """A fitted detector as an earlier version pickled it, one that took a NaN threshold: the
    setting written on the fitted object itself, then pickled and loaded."""
    import pickle

    fitted.__dict__[setting] = value
    return pickle.loads(pickle.dumps(fitted))


@pytest.mark.parametrize("name", [name for name, case in THRESHOLD_SETTINGS.items() if case[4]])
def test_a_stored_model_with_a_nan_threshold_scores_and_says_how_to_set_one(name):
    """A MarginPane pickled with scoring_threshold NaN loaded without a word, then refused its
    scores too ("scoring_threshold must be a finite number, got nan"), though no score reads
    the threshold.  The scores are given; labels (and thresholds) are refused with the call
    that sets a threshold on the loaded model, and that call mends it."""
    make, setting, columns, predict_kw, _ = THRESHOLD_SETTINGS[name]
    X = hourly_counts(columns)
    train, new = X[:500], X[500:700]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = make().fit(train)
        expected_scores = np.asarray(fitted.anomaly_score(new, **predict_kw))
        expected_labels = np.asarray(fitted.predict(new, **predict_kw))
        default = make().get_params()[setting]
        stored = stored_with(fitted, setting, float("nan"))
        np.testing.assert_array_equal(np.asarray(stored.anomaly_score(new, **predict_kw)), expected_scores)
        setter = ("set_anomaly_scoring_params" if hasattr(stored, "set_anomaly_scoring_params") else "set_params")
        told = rf"{setting} must be a finite number, got nan: .*labels need one: set it on the fitted model with " \
               rf"{setter}\({setting}=\.\.\.\)"
        with pytest.raises(ValueError, match=told):
            stored.predict(new, **predict_kw)
        if "return_threshold" in inspect.signature(stored.anomaly_score).parameters:  # the anomaly pipelines
            with pytest.raises(ValueError, match=told):
                stored.anomaly_score(new, return_threshold=True)
        getattr(stored, setter)(**{setting: default})
        np.testing.assert_array_equal(np.asarray(stored.predict(new, **predict_kw)), expected_labels)
