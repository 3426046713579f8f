"""The variance-burst augmentor: roughened segments against the plain formula, the random
segment, column selection and dtypes."""

import random

import numpy as np
import pytest
from sklearn.base import clone

from velmora.deps.zarn.time_series.augmentor._base import BaseAugmentor
from velmora.deps.zarn.time_series.augmentor._spread_jolt import SpreadJolt, _spread_jolt


@pytest.fixture
def X():
    return np.random.default_rng(2).normal(size=(100, 3)).cumsum(axis=0)


def roughened(x, start, end, factor):
    out = x.copy()
    for i in range(start, end):
        out[i] = x[i] + (factor - 1) * (x[i] - x[i - 1] if i > 0 else 0.0)
    return out


def test_given_segments(X):
    got = SpreadJolt(feature_columns=[1], target_columns=[1], timestamps=[(3, 8), (0, 5)]).transform(X)
    expected = roughened(roughened(X[:, 1], 3, 8, 8), 0, 5, 8)  # later segments see the earlier ones
    np.testing.assert_array_equal(got[:, 1], expected)
    assert got[0, 1] == X[0, 1]  # row 0 has no step to amplify
    np.testing.assert_array_equal(got[:, [0, 2]], X[:, [0, 2]])


def test_default_random_segment_is_the_same_rows_every_call(X):
    before = X.copy()
    a, b = SpreadJolt().transform(X), SpreadJolt().transform(X)
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(X, before)
    random.seed(1)
    start = random.choice(range(len(X) - 10))
    np.testing.assert_array_equal(a[:, 0], roughened(X[:, 0], start, start + 10, 8))
    np.testing.assert_array_equal(a[:, 1:], X[:, 1:])


def test_all_selected_columns_share_the_random_rows_and_a_column_in_both_lists_is_done_once(X):
    got = SpreadJolt(feature_columns=[1, 2], target_columns=[2], random_state=5).transform(X)
    random.seed(5)
    start = random.choice(range(len(X) - 10))
    for c in (1, 2):
        np.testing.assert_array_equal(got[:, c], roughened(X[:, c], start, start + 10, 8))
    np.testing.assert_array_equal(got[:, 0], X[:, 0])


def test_values_keep_their_dtype_outside_and_inside_the_segments(X):
    got = SpreadJolt(timestamps=[(3, 8)], outlier_factor=1).transform(X)
    np.testing.assert_array_equal(got, X)  # factor 1: nothing changes, no float32 rounding
    Xi = np.arange(40, dtype=np.int64).reshape(20, 2) ** 2
    got = SpreadJolt(timestamps=[(3, 8)], outlier_factor=3).transform(Xi)
    assert got.dtype == np.int64
    np.testing.assert_array_equal(got[:, 0], roughened(Xi[:, 0].astype(float), 3, 8, 3).astype(np.int64))
    with pytest.raises(TypeError, match="whole number"):
        SpreadJolt(timestamps=[(3, 8)], outlier_factor=2.5).transform(Xi)


def test_function_roughens_in_place_and_returns_the_column():
    x = np.arange(20.0) ** 2
    before = x.copy()
    out = _spread_jolt(x, [(4, 9)], 8, None)
    assert out is x and out.dtype == np.float64
    np.testing.assert_array_equal(x, roughened(before, 4, 9, 8))


@pytest.mark.parametrize(
    "kwargs, rows, error",
    [
        (dict(), 9, ValueError),  # too few rows for a random segment of 10
        (dict(feature_columns=[], target_columns=[]), 30, ValueError),
        (dict(timestamps=[(25, 40)]), 30, IndexError),
        (dict(timestamps=[(1, 2, 3)]), 30, ValueError),
        (dict(feature_columns=[7]), 30, IndexError),
    ],
)
def test_errors(kwargs, rows, error):
    with pytest.raises(error):
        SpreadJolt(**kwargs).transform(np.arange(rows * 2.0).reshape(rows, 2))


def test_an_empty_tuple_of_segments_is_no_segment(X):
    np.testing.assert_array_equal(SpreadJolt(timestamps=()).transform(X), X)


def test_estimator_protocol():
    s = SpreadJolt(outlier_factor=4, random_state=None)
    assert isinstance(s, BaseAugmentor)
    assert s.get_params() == dict(feature_columns=[0], target_columns=[0], timestamps=[], outlier_factor=4,
                                  random_state=None)
    assert SpreadJolt().feature_columns is SpreadJolt().feature_columns  # shared default lists
    c = clone(s)
    assert c.get_params() == s.get_params()
    np.testing.assert_array_equal(s.fit_transform(np.ones((20, 1))), np.ones((20, 1)))
    with pytest.raises(NotImplementedError):
        BaseAugmentor().transform(np.ones((3, 1)))


@pytest.mark.parametrize("as_frame", [False, True])  # a frame of one float block: numpy may view it
def test_transform_leaves_the_callers_table(X, as_frame):
    import pandas as pd

    given = pd.DataFrame(X) if as_frame else X
    before = given.copy()
    got = SpreadJolt(feature_columns=[0], target_columns=[1], timestamps=[(3, 8)], outlier_factor=3).transform(given)
    assert np.array_equal(np.asarray(given), np.asarray(before))
    assert not np.array_equal(got, np.asarray(before))


@pytest.mark.parametrize("as_seed", [np.int64, np.int32, np.uint8, np.array])
def test_a_numpy_integer_seed_picks_the_rows_the_int_picks(X, as_seed):
    expected = SpreadJolt(feature_columns=[0, 2], random_state=31).transform(X)
    got = SpreadJolt(feature_columns=[0, 2], random_state=as_seed(31)).transform(X)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(_spread_jolt(X[:, 1].copy(), [], 3, as_seed(12)),
                                  _spread_jolt(X[:, 1].copy(), [], 3, 12))


@pytest.fixture(scope="module")
def load():
    import pathlib

    import pandas as pd

    path = pathlib.Path(__file__).parents[5] / "examples" / "data" / "hourly_load.csv"
    return pd.read_csv(path)[["load", "temperature"]].to_numpy()


@pytest.mark.parametrize("make, draw", [
    (np.random.default_rng, lambda g: int(g.integers(0, 2**32))),
    (np.random.RandomState, lambda g: int(g.randint(0, 2**32, dtype=np.int64))),
], ids=["Generator", "RandomState"])
def test_a_numpy_generator_gives_one_seed_per_call(load, make, draw):
    got = SpreadJolt(feature_columns=[0, 1], random_state=make(40)).transform(load)
    want = SpreadJolt(feature_columns=[0, 1], random_state=draw(make(40))).transform(load)
    np.testing.assert_array_equal(got, want)
    rows = [np.flatnonzero(got[:, c] != load[:, c]) for c in (0, 1)]
    assert len(rows[0]) == 10 and np.array_equal(rows[0], rows[1])  # one draw: the same rows in each column
    np.testing.assert_array_equal(_spread_jolt(load[:, 0].copy(), [], 3, make(9)),
                                  _spread_jolt(load[:, 0].copy(), [], 3, draw(make(9))))
    g = make(5)
    _spread_jolt(load[:, 0].copy(), [(2, 9)], 3, g)  # given segments draw nothing
    assert draw(g) == draw(make(5))


@pytest.mark.parametrize("seed, named", [(object(), "object"), (__import__("random").Random(3), "random.Random")],
                         ids=["object", "random.Random"])
def test_a_seed_the_generator_cannot_take_is_refused_by_name(load, seed, named):
    """Python's own generator has a randint of its own, but is no seed of the host's random."""
    with pytest.raises(TypeError, match=rf"random_state must be None, a seed of Python's random module .*{named}"):
        SpreadJolt(random_state=seed).transform(load)


@pytest.mark.parametrize("rows", [0, 1, 9])
def test_fewer_rows_than_the_random_segment_are_refused_in_words(rows):
    x = np.random.default_rng(5).normal(size=(rows, 2)).cumsum(axis=0)
    before = x.copy()
    with pytest.raises(ValueError, match=rf"^SpreadJolt: X has {rows} rows?, fewer than the 10 rows of its random "
                                         r"segment; give timestamps as \(start, end\) row pairs"):
        SpreadJolt(random_state=3).fit_transform(x)
    np.testing.assert_array_equal(x, before)
    if rows > 1:  # a segment of its own length is taken
        out = SpreadJolt(timestamps=[(0, rows)], random_state=3).fit_transform(x)
        assert out.shape == x.shape


def test_ten_rows_hold_the_random_segment_at_the_first_row():
    x = np.random.default_rng(6).normal(size=(10, 2)).cumsum(axis=0)
    out = SpreadJolt(random_state=3, outlier_factor=3).fit_transform(x)
    want = SpreadJolt(timestamps=[(0, 10)], outlier_factor=3).fit_transform(x)
    np.testing.assert_allclose(out, want)
