"""Frames read by the anomaly estimators: the column names a fit on a frame saw are kept
(feature_names_in_) and every later frame is checked against them, never read silently by
position; arrays, and estimators fitted on arrays, read by position.  Column names given
where an argument takes column positions are refused in words."""
import importlib
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.utils.estimator_checks import check_dataframe_column_names_consistency

AD = "velmora.deps.zarn.anomaly_detection."
ALGO = AD + "algorithms."
PRESETS = "velmora.anomaly_detection.estimators.marlo_ts."
PIPES = "velmora.deps.zarn.time_series.pipeline."


def _cls(module, name):
    return getattr(importlib.import_module(module), name)


def _steps_of(preset):
    return _cls(PRESETS + "window_ad._margin_pane", "MarginPane")().steps if preset == "pane" else \
        _cls(PRESETS + "pred_ad._grove_vote", "GroveVote")().steps


# Every estimator class of the anomaly side that is fitted on a frame and later reads one.
MAKERS = {
    "MarginPane": lambda: _cls(PRESETS + "window_ad._margin_pane", "MarginPane")(),
    "SolitudeScan": lambda: _cls(PRESETS + "window_ad._solitude_scan", "SolitudeScan")(),
    "GroveVote": lambda: _cls(PRESETS + "pred_ad._grove_vote", "GroveVote")(),
    "TangleWeb": lambda: _cls(PRESETS + "relationship_ad._tangle_web", "TangleWeb")(),
    "WindowAD": lambda: _cls(PIPES + "_anomaly_pipelines", "WindowAD")(steps=_steps_of("pane")),
    "PredAD": lambda: _cls(PIPES + "_anomaly_pipelines", "PredAD")(steps=_steps_of("grove")),
    "DeepAD (PredAD members)": lambda: _cls(PIPES + "_anomaly_pipelines", "DeepAD")(
        steps=[_cls(PIPES + "_anomaly_pipelines", "PredAD")(steps=_steps_of("grove"))]),
    "SlidingEigen": lambda: _cls(PRESETS + "window_ad", "SlidingEigen")(lookback_win=10),
    "SlidingNeighbor": lambda: _cls(PRESETS + "window_ad", "SlidingNeighbor")(),
    "pavo SlidingEigen": lambda: _cls("velmora.pavo.sliding_eigen", "SlidingEigen")(lookback_win=10),
    "pavo SlidingNeighbor": lambda: _cls("velmora.pavo.sliding_neighbor", "SlidingNeighbor")(),
    "DeepAD (ensemble)": lambda: _cls(PIPES + "_deep_ad", "DeepAD")(
        steps=[_cls(ALGO + "_detectors", "HotellingT2")(), _cls(ALGO + "_detectors", "OOB")(random_state=0)]),
    "RelationshipAD": lambda: _cls(PIPES + "_relationship_ad", "RelationshipAD")(
        steps=[("scale", _cls("sklearn.preprocessing", "StandardScaler")()),
               ("t2", _cls(ALGO + "_detectors", "HotellingT2")())]),
    "ReconstructAD": lambda: _cls(PIPES + "_reconstruct_ad", "ReconstructAD")(
        steps=[("rebuild", _cls(ALGO + "_detectors", "AnomalyPCA_T2")())]),
    "GaussianGraphicalModel": lambda: _cls(AD + "covariance_shift_scorer", "GaussianGraphicalModel")(sliding_window_size=0),
    "ProximityScorerAnomalyModel": lambda: _cls(ALGO + "proximity_scorer", "ProximityScorerAnomalyModel")(),
    "DensityRatioScorerAnomalyModel": lambda: _cls(ALGO + "density_ratio_scorer",
                                                   "DensityRatioScorerAnomalyModel")(),
    "covariate_rebuild": lambda: _cls(ALGO + "covariate_rebuild", "covariate_rebuild")(target_columns=[0, 1, 2]),
    "TSIsolationForest": lambda: _cls(ALGO + "timeseries_isolation_forest", "TSIsolationForest")(
        n_estimators=20, n_extra_estimators=10),
    **{name: (lambda name=name: _cls(ALGO + "_detectors", name)())
       for name in ["GraphPgscps", "HotellingT2", "Mssa", "GMMOutlier", "BayesianGMMOutlier", "OOB",
                    "AnomalyPCA_T2", "AnomalyRobustPCA", "ZeroRAnomalyDetector"]},
}
READS = ("predict", "anomaly_score", "decision_function", "score_samples", "raw_anomaly_score")


def _frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    # columns of very different scales, so that reading them in another order changes answers
    values = np.c_[np.sin(t / 7), 10 * np.cos(t / 11), 100 * np.sin(t / 5 + 1), 1000 * np.cos(t / 3)]
    return pd.DataFrame(values + rng.normal(scale=[0.05, 0.5, 5, 50], size=(rows, 4)), columns=list("abcd"))


@pytest.fixture(scope="module")
def data():
    frame = _frame(220)
    return frame[:180].reset_index(drop=True), frame[180:].reset_index(drop=True)


def _fitted(name, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return MAKERS[name]().fit(X)


def _reads(est):
    return [r for r in READS if hasattr(est, r)]


def _same(a, b):
    np.testing.assert_array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float))


@pytest.mark.parametrize("name", list(MAKERS))
def test_a_frame_is_read_by_its_fitted_names(name, data):
    train, new = data
    est = _fitted(name, train)
    assert list(est.feature_names_in_) == list("abcd") and est.feature_names_in_.dtype == object
    reads = _reads(est)
    assert reads
    for read in reads:
        # the fitted names in their order: the answer the same rows give as an array
        _same(getattr(est, read)(new), getattr(est, read)(new.to_numpy()))
        with pytest.raises(ValueError) as refused:
            getattr(est, read)(new[new.columns[::-1]])
        text = str(refused.value)
        assert "Feature names must be in the same order as they were in fit" in text, read
        assert "'a', 'b', 'c', 'd'" in text and "'d', 'c', 'b', 'a'" in text, read
        with pytest.raises(ValueError, match=r"seen at fit time, yet now missing:\n- c\n"):
            getattr(est, read)(new.drop(columns="c"))
    if hasattr(est, "partial_fit"):
        with pytest.raises(ValueError, match="same order"):
            est.partial_fit(new[new.columns[::-1]])
    # the names are state of the fit: a copy of the settings has none
    assert not hasattr(clone(est), "feature_names_in_")


@pytest.mark.parametrize("name", list(MAKERS))
def test_after_a_fit_on_an_array_a_frame_is_read_by_position(name, data):
    train, new = data
    with_names = _fitted(name, train)
    est = _fitted(name, train.to_numpy())
    assert not hasattr(est, "feature_names_in_")
    for read in _reads(est):
        expected = getattr(est, read)(new.to_numpy())
        _same(getattr(est, read)(new), expected)
        _same(getattr(est, read)(new.set_axis(list("dcba"), axis=1)), expected)
    # a refit on an array forgets the names of an earlier fit on a frame
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with_names.fit(train.to_numpy())
    assert not hasattr(with_names, "feature_names_in_")


FITTED_WITHOUT = r"(X|test_data) has feature names, but {} was fitted without feature names"
FITTED_WITH = r"(X|test_data) does not have valid feature names, but {} was fitted with feature names"


def _name_warnings(call):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        call()
    return [str(w.message) for w in seen if "feature names" in str(w.message)]


@pytest.mark.parametrize("name", list(MAKERS))
def test_names_on_one_side_only_are_read_by_position_with_a_warning(name, data):
    train, new = data
    # the same kind of input at fit and read: not a word, from the estimator or any model it
    # calls inside (pipeline steps, members, inner scikit-learn models)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a fit's own warnings (convergence)
        warnings.filterwarnings("error", message=".*feature names")
        on_frame = MAKERS[name]().fit(train)
        on_array = MAKERS[name]().fit(train.to_numpy())
        for read in _reads(on_frame):
            getattr(on_frame, read)(new)
            getattr(on_array, read)(new.to_numpy())
    cls = re.escape(type(getattr(on_frame, "_impl", on_frame)).__name__)  # a pavo operator: its implementation
    for read in _reads(on_frame):
        # one warning each way, naming the class the caller holds, and the rows read by position
        for est, X, text in [(on_array, new, FITTED_WITHOUT), (on_frame, new.to_numpy(), FITTED_WITH)]:
            got = []
            said = _name_warnings(lambda: got.append(getattr(est, read)(X)))
            assert len(said) == 1 and re.fullmatch(text.format(cls), said[0]), (read, said)
            _same(got[0], getattr(est, read)(new.to_numpy() if X is new else new))


# The class a not-fitted error names where it is not the one the caller holds (a pavo
# operator names its implementation; the density-ratio model its inner scikit-learn one), and
# the graphical model's words, which stop at "yet".
NOT_FITTED_NAMES = {"DeepAD (PredAD members)": "DeepAD", "DeepAD (ensemble)": "DeepAD",
                    "pavo SlidingEigen": "SlidingEigen", "pavo SlidingNeighbor": "SlidingNeighbor",
                    "DensityRatioScorerAnomalyModel": "LocalOutlierFactor"}
NOT_FITTED_ENDS = {"GaussianGraphicalModel": ""}


@pytest.mark.parametrize("name", list(MAKERS))
def test_a_read_before_any_fit_says_so_and_nothing_about_names(name, data):
    # never fitted is neither fitted with names nor without: no name warning before the error
    est = MAKERS[name]()
    reads = [r for r in READS + ("score",) if hasattr(est, r)]
    assert reads
    cls = NOT_FITTED_NAMES.get(name, name)
    text = f"This {cls} instance is not fitted yet" + NOT_FITTED_ENDS.get(name, ". Call 'fit' with appropriate arguments")
    for read in reads:
        args = (data[1], np.zeros(len(data[1]))) if read == "score" else (data[1],)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(NotFittedError) as raised:
                getattr(est, read)(*args)
        assert str(raised.value).startswith(text), (read, str(raised.value))


# Where scikit-learn's check does not apply: fit takes no y (the check calls fit(X, y)), or
# score needs set_scoring first (which a clone does not keep).
NOT_CHECKED = {"GraphPgscps", "Mssa", "ZeroRAnomalyDetector", "GaussianGraphicalModel"}


@pytest.mark.parametrize("name", [n for n in MAKERS if n not in NOT_CHECKED])
def test_scikit_learn_column_name_check(name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_dataframe_column_names_consistency(name, MAKERS[name]())


def _preset(module, name, **settings):
    return lambda X: _cls(module, name)(**settings).fit(X)


def _splits(name, **settings):
    seeder = "velmora.deps.zarn.anomaly_detection.glitch_seeder"
    return lambda X: next(iter(_cls(seeder, name)(**settings).split(X)))


MARGIN = (PRESETS + "window_ad._margin_pane", "MarginPane")
NEIGHBOR = (PRESETS + "window_ad", "SlidingNeighbor")


@pytest.mark.parametrize(
    "run, expected",
    [
        (_preset(*MARGIN, feature_columns=["c", "a"], target_columns=["c", "a"]),
         "MarginPane: feature_columns takes column positions, not names: got 'c', 'a'. "
         "X has them at positions 2, 0: feature_columns=[2, 0]."),
        (_preset(*MARGIN, time_column="d"),
         "MarginPane: time_column takes column positions, not names: got 'd'. X has it at position 3: "
         "time_column=3."),
        (lambda X: _cls(PIPES + "_anomaly_pipelines", "PredAD")(steps=_steps_of("grove"), target_columns=["b"]).fit(X),
         "PredAD: target_columns takes column positions, not names: got 'b'. X has it at position 1: "
         "target_columns=[1]."),
        (_preset(*NEIGHBOR, feature_columns=[0, "b"]),
         "SlidingNeighbor: feature_columns takes column positions, not names: got 0, 'b'. "
         "X has them at positions 0, 1: feature_columns=[0, 1]."),
        (_preset(*NEIGHBOR, target_columns=["x"]),
         "SlidingNeighbor: target_columns takes column positions, not names: got 'x'. X has no column 'x'."),
        (_preset(*NEIGHBOR, time_column="a"),
         "SlidingNeighbor: time_column takes column positions, not names: got 'a'. X has it at position 0: "
         "time_column=0."),
        (_preset(ALGO + "covariate_rebuild", "covariate_rebuild", target_columns=["a", "b"]),
         "covariate_rebuild: target_columns takes column positions, not names: got 'a', 'b'. "
         "X has them at positions 0, 1: target_columns=[0, 1]."),
        (_splits("LevelShiftOutlier", columns_to_ignore=["b"]),
         "LevelShiftOutlier: columns_to_ignore takes column positions, not names: got 'b'. "
         "X has it at position 1: columns_to_ignore=[1]."),
        (_splits("MCARImputationKFold", anomaly_generator_fun=None, columns_to_ignore=["c", "a"]),
         "MCARImputationKFold: columns_to_ignore takes column positions, not names: got 'c', 'a'. "
         "X has them at positions 2, 0: columns_to_ignore=[2, 0]."),
    ],
    ids=["MarginPane-features", "MarginPane-time", "PredAD-targets", "SlidingNeighbor-features",
         "SlidingNeighbor-unknown", "SlidingNeighbor-time", "covariate_rebuild", "LevelShiftOutlier",
         "MCARImputationKFold"],
)
def test_names_where_positions_are_taken_are_refused_in_words(run, expected, data):
    train, _ = data
    with pytest.raises(ValueError, match=re.escape(expected)):
        run(train)
    # without a frame, the argument and what it takes are said all the same
    with pytest.raises(ValueError, match="takes column positions, not names: got "):
        run(train.to_numpy())


@pytest.mark.parametrize("name", ["MarginPane", "PredAD", "SlidingNeighbor", "HotellingT2", "GaussianGraphicalModel"])
def test_pickles_keep_the_names_and_older_ones_read_by_position(name, data):
    import pickle

    train, new = data
    est = _fitted(name, train)
    copy = pickle.loads(pickle.dumps(est))
    _same(copy.predict(new), est.predict(new))
    with pytest.raises(ValueError, match="same order"):
        copy.predict(new[new.columns[::-1]])
    # an estimator pickled before the names were kept has none: a frame is read by position,
    # with scikit-learn's warning that the fit had no names
    older = pickle.loads(pickle.dumps(est))
    del older.__dict__["feature_names_in_"]
    swapped = new[new.columns[::-1]]
    with pytest.warns(UserWarning, match=FITTED_WITHOUT.format(type(est).__name__)):
        labels = older.predict(swapped)
    _same(labels, est.predict(swapped.to_numpy()))


def _hourly(rows):
    hours = np.arange(rows)
    noise = 0.1 * np.random.default_rng(3).normal(size=rows)
    return pd.DataFrame({"time": pd.date_range("2024-01-01", periods=rows, freq="h"),
                         "v": 1.5 * np.sin(2 * np.pi * hours / 24) + noise})


BLOCKS = {
    "BandGuardSmoother": (lambda: _cls("velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother",
                                       "BandGuardSmoother")(), lambda f: f[["v"]]),
    "ZeroRAnomalyDetector block": (lambda: _cls("velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_baseline_flag",
                                                "ZeroRAnomalyDetector")(), lambda f: f.assign(w=f.v ** 2)[["v", "w"]]),
}


@pytest.mark.parametrize("name", list(BLOCKS))
def test_blocks_read_frames_by_name_and_warn_where_one_side_has_none(name):
    make, columns = BLOCKS[name]
    frame = columns(_hourly(300))
    train, new = frame[:200], frame[200:]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        warnings.filterwarnings("error", message=".*feature names")
        on_frame = make().fit(train)
        on_array = make().fit(train.to_numpy())
        labels = on_frame.predict(new)
        # the block takes a frame's columns by name: another order reads the same
        np.testing.assert_array_equal(on_frame.predict(new[new.columns[::-1]]), labels)
        on_array.predict(new.to_numpy())
    for est, X, text in [(on_array, new, FITTED_WITHOUT), (on_frame, new.to_numpy(), FITTED_WITH)]:
        said = _name_warnings(lambda: est.predict(X))
        assert len(said) == 1 and re.fullmatch(text.format(re.escape(type(est).__name__)), said[0]), said
