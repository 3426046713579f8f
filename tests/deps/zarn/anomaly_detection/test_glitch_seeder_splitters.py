"""The synthetic-anomaly splitters: what each yields, the settings handed to the base
splitter and to the injector, laziness, and seeded reproducibility across iterations."""

import inspect
import pickle
import re

import numpy as np
import pandas as pd
import pytest

from velmora.deps.zarn.anomaly_detection import glitch_seeder as gs
from velmora.deps.zarn.imputation.glitch_seeder import ImputationKFold, TsIIDConsecutiveKFold


@pytest.fixture
def X():
    rng = np.random.default_rng(5)
    t = np.arange(120)
    return np.column_stack([10 + np.sin(t / 5) + rng.normal(0, 0.1, 120), rng.normal(50, 5, 120), t * 0.5])


ALL = [
    (gs.ExtremeOutlier, {}),
    (gs.LocalizedExtremeOutlier, {}),
    (gs.LevelShiftOutlier, {}),
    (gs.DeviationbasedExtremeOutlier, {}),
    (gs.AnomalyKFold, {"anomaly_generator_fun": gs.extreme_outlier}),
    (gs.MCARImputationKFold, {"anomaly_generator_fun": gs.std_based_outlier}),
    (gs.TrendOutlier, {}),
    (gs.SpreadJolt, {}),
    (gs.JitterOutlier, {}),
    (gs.FlatLineOutlier, {}),
]


@pytest.mark.parametrize("cls, kw", ALL, ids=[c.__name__ for c, _ in ALL])
def test_each_splitter_yields_corrupted_copies_with_matching_labels(X, cls, kw):
    before = X.copy()
    s = cls(n_iteration=4, random_state=3, columns_to_ignore=[2], **kw)
    pairs = list(s.split(X))
    assert len(pairs) == 4
    for new_x, labels in pairs:
        assert new_x.shape == X.shape and labels.shape == (120, 1) and labels.dtype == np.int64
        changed = set(np.flatnonzero((new_x != X).any(axis=1)))
        flagged = set(np.flatnonzero(labels[:, 0] == -1))
        assert changed and changed <= flagged
        if cls is gs.TrendOutlier:
            assert changed == flagged  # the trend labels cover exactly the rows it modifies
        assert (new_x[:, 2] == X[:, 2]).all()  # an ignored column stays clean
    np.testing.assert_array_equal(X, before)
    # the same seed repeats the whole sequence; the iterations differ from each other
    again = list(cls(n_iteration=4, random_state=3, columns_to_ignore=[2], **kw).split(X))
    for (a, la), (b, lb) in zip(pairs, again):
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(la, lb)
    assert any(not np.array_equal(pairs[0][1], p[1]) for p in pairs[1:])


def test_preset_defaults_and_what_the_base_receives():
    for cls, fn in [
        (gs.ExtremeOutlier, gs.extreme_outlier),
        (gs.LocalizedExtremeOutlier, gs.localized_extreme_outlier),
        (gs.LevelShiftOutlier, gs.level_shift_outlier),
        (gs.DeviationbasedExtremeOutlier, gs.std_based_outlier),
    ]:
        s = cls()
        assert s.anomaly_generator_fun is fn and s.anomaly_factor == 2
        assert inspect.signature(cls).parameters["anomaly_generator_fun"].default is fn
        assert (s.n_iteration, s.random_state, s.impute_size, s.columns_to_ignore) == (10, None, 0.1, None)
        assert (s.first_nullable, s.last_nullable, s.enable_debug, s.return_index) == (False, False, False, True)
        assert np.isnan(s.missing_value) and s.anomaly_size == 0.1
        assert isinstance(s, gs.AnomalyKFold) and isinstance(s, ImputationKFold)
    a = gs.AnomalyKFold(gs.extreme_outlier)
    m = gs.MCARImputationKFold(gs.extreme_outlier)
    assert a.anomaly_factor == 8 and m.anomaly_factor == 8
    assert a.first_nullable is False and m.first_nullable is True  # MCAR keeps the base's defaults
    with pytest.raises(TypeError):
        gs.AnomalyKFold()
    with pytest.raises(TypeError):
        gs.ExtremeOutlier(1, 2, 3, 4, 5, 6, 7)


def test_consecutive_defaults():
    t, s, j, f = gs.TrendOutlier(), gs.SpreadJolt(), gs.JitterOutlier(), gs.FlatLineOutlier()
    assert t.anomaly_generator_fun is gs.trend_outlier and t.anomaly_factor == 2 and t.n_consecutive == 0.07
    assert s.anomaly_generator_fun is gs.spread_jolt and (s.mean, s.sigma, s.n_consecutive) == (None, None, 10)
    assert j.anomaly_generator_fun is gs.jitter_outlier and j.outlier_factor == [2, 3]
    assert j.outlier_factor is gs.JitterOutlier().outlier_factor  # one shared default list
    assert f.anomaly_generator_fun is gs.flat_line_outlier and f.line_value == "mean"
    for o in (t, s, j, f):
        assert isinstance(o, TsIIDConsecutiveKFold)
        assert (o.n_iteration, o.random_state, o.impute_size, o.return_index) == (10, None, 0.1, True)
        assert o.anomaly_size == 0.1


@pytest.mark.parametrize("given, raised", [(0.07, 3), (2, 3), (3.0, 3), (5, 5), (12.5, 12.5)])
def test_run_length_is_raised_to_three_on_the_first_request(X, given, raised):
    s = gs.TrendOutlier(n_iteration=1, random_state=0, n_consecutive=given)
    gen = s.split(X)
    assert s.n_consecutive == given  # calling split does nothing yet
    next(gen)
    assert s.n_consecutive == raised and type(s.n_consecutive) is type(raised)


def test_run_length_that_cannot_be_compared_fails_on_the_first_request(X):
    s = gs.FlatLineOutlier(n_consecutive=None)
    gen = s.split(X)
    with pytest.raises(TypeError):
        next(gen)
    assert s.n_consecutive is None


class Recorder:
    def __init__(self, result="same"):
        self.calls, self.result = [], result

    def __call__(self, *args):
        self.calls.append(args)
        return self.result


def test_injector_receives_its_settings_in_order_and_results_pass_unchanged(X):
    rec = Recorder()
    s = gs.SpreadJolt(n_iteration=2, random_state=4, sigma=0.5, mean=2.0)
    s.anomaly_generator_fun = rec
    assert list(s.split(X)) == ["same", "same"]
    for args in rec.calls:
        assert args[0] is X and args[2:] == (2.0, 0.5, 4)
        assert all(isinstance(p, tuple) and len(p) == 2 for p in args[1])

    rec = Recorder(result=7)
    s = gs.MCARImputationKFold(rec, n_iteration=3, anomaly_factor=3, random_state=1)
    assert list(s.split(X)) == [7, 7, 7]
    assert [a[2:] for a in rec.calls] == [(3, 1)] * 3

    rec = Recorder()
    s = gs.LevelShiftOutlier(anomaly_generator_fun=rec, n_iteration=1)
    list(s.split(X))
    assert len(rec.calls) == 1 and rec.calls[0][2:] == (2, None)


def test_settings_are_read_at_every_iteration(X):
    rec = Recorder()
    s = gs.JitterOutlier(n_iteration=2, random_state=0)
    s.anomaly_generator_fun = rec
    gen = s.split(X)
    next(gen)
    s.outlier_factor = [9]
    next(gen)
    assert rec.calls[0][2] == [2, 3] and rec.calls[1][2] == [9]


def test_split_is_lazy_and_errors_come_at_the_first_request(X):
    s = gs.ExtremeOutlier(anomaly_size=7.0)  # not a fraction: the base refuses it, by the name given
    gen = s.split(X)
    with pytest.raises(ValueError, match="anomaly_size"):
        next(gen)
    s = gs.TrendOutlier(columns_to_ignore=[0, 1, 2])
    gen = s.split(X)
    with pytest.raises(ValueError, match="no column left"):
        next(gen)


def test_fixed_seed_iterations_get_fresh_places_although_the_injectors_reseed(X):
    """The base draws from its own generator: the injectors reseeding numpy's process-wide
    generator at every call must not make the iterations repeat their places."""
    for s in (gs.FlatLineOutlier(n_iteration=5, random_state=0), gs.ExtremeOutlier(n_iteration=5, random_state=0)):
        labels = [tuple(lab[:, 0]) for _, lab in s.split(X)]
        assert len(set(labels)) == 5


def test_get_n_splits():
    assert gs.TrendOutlier(n_iteration=6).get_n_splits() == 6
    assert gs.ExtremeOutlier(n_iteration=2).get_n_splits(np.zeros((3, 3))) == 2


@pytest.mark.parametrize("cls, kw", ALL, ids=[c.__name__ for c, _ in ALL])
@pytest.mark.parametrize("size, error, text", [
    (0, ValueError, "anomaly_size must be a fraction of the cells in (0, 1], got 0"),
    (1.25, ValueError, "anomaly_size must be a fraction of the cells in (0, 1], got 1.25"),
    (np.float64(-0.5), ValueError, "anomaly_size must be a fraction of the cells in (0, 1], got"),
    ("0.1", TypeError, "anomaly_size must be a real number"),
])
def test_a_bad_anomaly_size_is_refused_by_that_name(X, cls, kw, size, error, text):
    with pytest.raises(error, match=re.escape(text)) as ei:
        next(cls(anomaly_size=size, **kw).split(X))
    assert "impute_size" not in str(ei.value)


def test_the_base_splitters_still_name_impute_size(X):
    for base in (ImputationKFold, TsIIDConsecutiveKFold):
        with pytest.raises(ValueError, match=re.escape("impute_size must be a fraction of the cells in (0, 1]")):
            next(base(impute_size=0).split(X))


# pandas' nullable and pyarrow integer frames read as their int64 array
NULLABLE_INTS = ["Int64", "Int32", "UInt16", "int64[pyarrow]"]


@pytest.mark.parametrize("dtype", NULLABLE_INTS)
@pytest.mark.parametrize("cls, kw", ALL, ids=[c.__name__ for c, _ in ALL])
def test_splitters_inject_into_a_nullable_integer_frame_as_into_its_int64_array(cls, kw, dtype):
    values = np.random.default_rng(8).integers(0 if dtype.startswith("U") else -40, 300, size=(90, 2))
    frame = pd.DataFrame({"a": pd.array(values[:, 0], dtype=dtype), "b": pd.array(values[:, 1], dtype=dtype)})
    values = values.astype(np.result_type(*[t.numpy_dtype for t in frame.dtypes]))
    before = frame.copy()
    for (got, got_labels), (want, want_labels) in zip(cls(n_iteration=3, random_state=6, **kw).split(frame),
                                                     cls(n_iteration=3, random_state=6, **kw).split(values)):
        np.testing.assert_array_equal(got, want)
        assert got.dtype == want.dtype
        np.testing.assert_array_equal(got_labels, want_labels)
    pd.testing.assert_frame_equal(frame, before)


# ---------------------------------------------------------------- random_state and anomaly_size on real data


@pytest.fixture(scope="module")
def load():
    path = __import__("pathlib").Path(__file__).parents[4] / "examples" / "data" / "hourly_load.csv"
    return pd.read_csv(path)[["load", "temperature"]].to_numpy()


@pytest.mark.parametrize("make", [np.random.default_rng, np.random.RandomState], ids=["Generator", "RandomState"])
@pytest.mark.parametrize("cls, kw", ALL, ids=[c.__name__ for c, _ in ALL])
def test_a_numpy_generator_as_random_state_seeds_the_whole_run(load, cls, kw, make):
    runs = [list(cls(n_iteration=3, random_state=make(17), **kw).split(load)) for _ in range(2)]
    for (a, la), (b, lb) in zip(*runs):
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(la, lb)
    for new_x, labels in runs[0]:
        changed = set(np.flatnonzero((new_x != load).any(axis=1)))
        assert changed and changed <= set(np.flatnonzero(labels[:, 0] == -1))
    assert any(not np.array_equal(runs[0][0][1], lab) for _, lab in runs[0][1:])


@pytest.mark.parametrize("cls, kw", ALL, ids=[c.__name__ for c, _ in ALL])
def test_anomaly_size_is_kept_under_its_name_and_read_by_split(load, cls, kw):
    s = cls(n_iteration=2, random_state=8, anomaly_size=0.02, **kw)
    assert s.anomaly_size == 0.02
    s.anomaly_size = 0.25
    assert s.anomaly_size == s.impute_size == 0.25
    want = list(cls(n_iteration=2, random_state=8, anomaly_size=0.25, **kw).split(load))
    for (a, la), (b, lb) in zip(s.split(load), want):
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(la, lb)
    copied = pickle.loads(pickle.dumps(s))
    assert copied.anomaly_size == 0.25 and "anomaly_size" in inspect.signature(cls).parameters
    # a bad value under the base's name is refused by the name the object holds it under
    s.impute_size = 1.5
    assert s.anomaly_size == 1.5
    with pytest.raises(ValueError, match=re.escape("anomaly_size must be a fraction of the cells in (0, 1], got 1.5")):
        next(s.split(load))


def test_a_stored_splitter_keeps_its_fraction_under_both_names():
    stored = __import__("pathlib").Path(__file__).parents[3] / "pickles" / "stored"
    for path in sorted(stored.glob("velmora.deps.zarn.anomaly_detection.glitch_seeder.*-seeded.p*.pkl")):
        s = pickle.loads(path.read_bytes())
        assert s.anomaly_size == s.impute_size == 0.1, path.name
        s.anomaly_size = 0.3
        assert s.impute_size == 0.3
