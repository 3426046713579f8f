import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from velmora.sklearn.lean_laggers import ExogenousLeanLagger, LeanLagger, TargetLeanLagger


def lag_reference(X, L):
    df = pd.DataFrame(X)
    return pd.concat([df.shift(i) for i in range(L - 1, 0, -1)] + [df], axis=1).values


def target_reference(X, h):
    df = pd.DataFrame(X)
    return pd.concat([df.shift(-j) for j in range(1, h + 1)], axis=1).values


@pytest.fixture
def table():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(9, 3))
    X[4, 1] = np.nan
    return X


@pytest.mark.parametrize("L", [1, 2, 3, 9, 12])
def test_lag_window_matches_pandas_shift_and_concat(table, L):
    out = LeanLagger(L).fit(table).transform(table)
    assert out.shape == (9, 3 * L)
    np.testing.assert_array_equal(out, lag_reference(table, L))


def test_worked_example_and_dtypes():
    X = np.array([[1], [2], [3], [4]])
    out = LeanLagger(3).transform(X)
    np.testing.assert_array_equal(out, [[np.nan, np.nan, 1], [np.nan, 1, 2], [1, 2, 3], [2, 3, 4]])
    assert out.dtype == np.float64
    one = LeanLagger(1).transform(X)
    assert one.dtype == X.dtype and not np.shares_memory(one, X)
    np.testing.assert_array_equal(one, X)


@pytest.mark.parametrize("columns, chosen", [(5, 30), (6, 20)])
def test_fit_chooses_window_by_column_count_and_keeps_it(columns, chosen):
    lagger = LeanLagger().fit(np.zeros((4, columns)))
    assert lagger.lookback_window == chosen
    lagger.fit(np.zeros((4, 11 - columns)))
    assert lagger.get_params()["lookback_window"] == chosen
    assert clone(lagger).lookback_window == chosen
    assert LeanLagger(7).fit(np.zeros((4, 9))).lookback_window == 7


@pytest.mark.parametrize("n, kept_rows", [(3, 3), (4, 3), (2, 2)])
def test_cache_keeps_a_row_slice_of_the_training_data(n, kept_rows):
    X = np.arange(2.0 * n).reshape(n, 2)
    lagger = LeanLagger(3, True).fit(X)
    assert lagger.X_train_last_window_.shape == (kept_rows, 2)
    assert np.shares_memory(lagger.X_train_last_window_, X)


def test_cache_gives_new_rows_history_from_the_training_end():
    train = np.array([[0.0], [1.0], [7.0], [8.0], [9.0]])  # kept window 7, 8, 9
    lagger = LeanLagger(3, cache_last_window_trainset=True).fit(train)
    out = lagger.transform(np.array([[10.0], [11.0]]))
    np.testing.assert_array_equal(out, [[8, 9, 10], [9, 10, 11]])
    # the training data itself is windowed as without caching
    np.testing.assert_array_equal(lagger.transform(train), lag_reference(train, 3))


def test_cache_nan_in_kept_window_does_not_prefix_the_training_data(table):
    lagger = LeanLagger(6, True).fit(table)  # the kept window holds the NaN at row 4
    np.testing.assert_array_equal(lagger.transform(table), lag_reference(table, 6))


def test_cache_short_training_data_takes_no_history_from_itself():
    train = np.array([[1.0], [2.0]])
    lagger = LeanLagger(4, True).fit(train)
    np.testing.assert_array_equal(lagger.transform(train), lag_reference(train, 4))
    np.testing.assert_array_equal(lagger.transform(np.array([[3.0]])), [[np.nan, 1, 2, 3]])


def test_cache_empty_input_gives_no_rows(table):
    lagger = LeanLagger(4, True).fit(table)
    out = lagger.transform(np.empty((0, 3)))
    assert out.shape == (0, 12)


@pytest.mark.parametrize(
    "make, X, error",
    [
        (lambda: LeanLagger(), np.ones((3, 2)), TypeError),  # no window before fit
        (lambda: LeanLagger(0), np.ones((3, 2)), ValueError),
        (lambda: LeanLagger(2.5), np.ones((3, 2)), TypeError),
        (lambda: LeanLagger(10**12), np.ones((3, 2)), ValueError),
        (lambda: LeanLagger(3, True), np.ones((3, 2)), Exception),  # NotFittedError
        (lambda: LeanLagger(3, True).fit(np.ones((4, 2))), np.ones((2, 3)), ValueError),
        (lambda: LeanLagger(3), np.ones((2, 2, 2)), ValueError),
        (lambda: TargetLeanLagger(0), np.ones((3, 2)), ValueError),
        (lambda: TargetLeanLagger(1.5), np.ones((3, 2)), TypeError),
        (lambda: ExogenousLeanLagger(2), np.ones((3, 2)), ValueError),
        (lambda: ExogenousLeanLagger(2, [2]), np.ones((3, 2)), IndexError),
    ],
)
def test_refusals(make, X, error):
    with pytest.raises(error):
        make().transform(X)


def test_not_fitted_error_class():
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError):
        LeanLagger(3, True).transform(np.ones((3, 2)))


def test_vector_counts_as_one_column():
    lagger = LeanLagger().fit(np.arange(5.0))
    assert lagger.lookback_window == 30
    np.testing.assert_array_equal(LeanLagger(2).transform(np.arange(3.0)), [[np.nan, 0], [0, 1], [1, 2]])


def test_exogenous_worked_example_and_repeats():
    X = np.array([[1.0], [2.0], [3.0], [4.0]])
    out = ExogenousLeanLagger(2, [0]).fit(X).transform(X)
    np.testing.assert_array_equal(out, [[np.nan, 1, 2], [1, 2, 3], [2, 3, 4], [3, 4, np.nan]])
    twice = ExogenousLeanLagger(1, [0, 0]).fit(X).transform(X)
    assert twice.shape == (4, 3)
    np.testing.assert_array_equal(twice[:, 1], twice[:, 2])


@pytest.mark.parametrize("lookahead", [[2, 0], [-1], 1, []])
def test_exogenous_matches_pandas(table, lookahead):
    lagger = ExogenousLeanLagger(3, lookahead).fit(table)
    cols = [lookahead] if isinstance(lookahead, int) else lookahead
    expected = np.hstack([lag_reference(table, 3), pd.DataFrame(table[:, cols]).shift(-1).values])
    np.testing.assert_array_equal(lagger.transform(table), expected)


def test_exogenous_inner_window_chosen_at_fit():
    lagger = ExogenousLeanLagger(None, [0]).fit(np.ones((5, 6)))
    assert lagger.lookback_window is None
    assert lagger.window_transformer.lookback_window == 20
    assert lagger.window_transformer.cache_last_window_trainset is False


def test_exogenous_set_params_takes_effect_at_next_fit(table):
    lagger = ExogenousLeanLagger(2, [0]).fit(table)
    lagger.set_params(lookback_window=4)
    lagger.fit(table)
    assert lagger.transform(table).shape == (9, 4 * 3 + 1)


@pytest.mark.parametrize("window", [1, 2, 5])
def test_exogenous_search_candidates_use_their_window(table, window):
    # what a grid search does with each candidate
    candidate = clone(ExogenousLeanLagger(None, [0])).set_params(lookback_window=window)
    assert candidate.fit(table).transform(table).shape == (9, window * 3 + 1)


@pytest.mark.parametrize("h", [1, 2, 4, 9, 12])
def test_target_matches_pandas(table, h):
    lagger = TargetLeanLagger(h)
    before = lagger.transform(table)
    assert lagger.fit(table) is lagger
    out = lagger.transform(table)
    assert out.shape == (9, 3 * h)
    np.testing.assert_array_equal(out, target_reference(table, h))
    np.testing.assert_array_equal(before, out)
    assert np.isnan(out[-1]).all()


def test_target_needs_a_horizon():
    with pytest.raises(TypeError):
        TargetLeanLagger()


@pytest.mark.parametrize(
    "est",
    [LeanLagger(3, True), ExogenousLeanLagger(2, [1]), TargetLeanLagger(2), ExogenousLeanLagger(None, [0])],
    ids=["lean", "exogenous", "target", "exogenous-auto"],
)
def test_pickle_and_clone_keep_behaviour(table, est):
    est.fit(table)
    back = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(back.transform(table), est.transform(table))
    assert clone(est).get_params() == est.get_params()
