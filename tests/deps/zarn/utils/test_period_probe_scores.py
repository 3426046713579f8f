"""SMAPE, the running best score, model-order sets, job counts and lookback specifications."""
import math

import numpy as np
import pandas as pd
import pytest

from velmora.deps.zarn.utils import period_probe as pp


# ---------------------------------------------------------------- smape

@pytest.mark.parametrize(
    "A, F, expected",
    [
        ([1.0, 2.0], [1.0, 4.0], 100 / 2 * (0 + 4 / 6)),
        ([3.0, 5.0], [3.0, 5.0], 0.0),
        ([2.0], [0.0], 200.0),
    ],
)
def test_smape_values(A, F, expected):
    got = pp.smape(np.array(A), np.array(F))
    assert isinstance(got, np.floating)
    assert got == pytest.approx(expected)


def test_smape_both_zero_is_nan():
    with np.errstate(invalid="ignore"):
        assert math.isnan(pp.smape(np.array([0.0, 1.0]), np.array([0.0, 1.0])))


def test_smape_empty_raises_float_division():
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        pp.smape(np.array([]), np.array([1.0]))


def test_smape_two_lists_fail_like_list_subtraction():
    with pytest.raises(TypeError):
        pp.smape([1.0, 2.0], [1.0, 2.0])


def test_smape_two_dimensional_scale_uses_rows():
    A = np.array([[1.0, 2.0], [3.0, 4.0]])
    F = np.array([[2.0, 2.0], [3.0, 8.0]])
    expected = 100.0 / 2 * np.sum(2 * np.abs(F - A) / (np.abs(A) + np.abs(F)))
    assert pp.smape(A, F) == expected


@pytest.mark.parametrize("n", [1, 7, 128, 129, 1000, 8192, 8193, 20000])
def test_smape_matches_numpy_bit_for_bit(n):
    rng = np.random.default_rng(n)
    A = rng.standard_normal(n) * 10 ** rng.uniform(-3, 3, n)
    F = A + rng.standard_normal(n)
    expected = 100.0 / len(A) * np.sum(2 * np.abs(F - A) / (np.abs(A) + np.abs(F)))
    assert pp.smape(A, F) == expected


@pytest.mark.parametrize(
    "A, F",
    [
        (np.array([1, 2, 3]), np.array([2, 2, 5])),  # integers
        (pd.Series([1.0, 2.0, 3.0]), np.array([1.5, 2.0, 2.0])),  # a series
        (np.asfortranarray(np.arange(1.0, 7.0).reshape(2, 3)), np.ones((2, 3))),  # Fortran order
        (np.array([1.0, 2.0]), [2.0, 2.0]),  # array and list
    ],
)
def test_smape_other_inputs_follow_numpy(A, F):
    expected = 100.0 / len(A) * np.sum(2 * np.abs(F - A) / (np.abs(A) + np.abs(F)))
    assert pp.smape(A, F) == expected


# ---------------------------------------------------------------- update_best_score

@pytest.mark.parametrize(
    "best, score, expected",
    [(None, 3, 3), (5, 0, 5), (0, -2, -2), (-3, -2, -2), (-2, -3, -2), (None, None, None)],
)
def test_update_best_score(best, score, expected):
    assert pp.update_best_score(best, score) == expected


def test_update_best_score_ties_and_nan_keep_the_first():
    a, b = 4.0, 4.0
    assert pp.update_best_score(a, b) is a
    nan = float("nan")
    assert pp.update_best_score(2.5, nan) == 2.5
    assert pp.update_best_score(nan, 2.5) is nan


def test_update_best_score_ambiguous_truth():
    with pytest.raises(ValueError):
        pp.update_best_score(1.0, np.array([1.0, 2.0]))


# ---------------------------------------------------------------- check_duplicate

def test_check_duplicate_compares_first_three_positions():
    rset = [((0, 1, 1), 3.2), ((1, 1, 2, 0, 1, 1, 12), 1.5)]
    assert pp.check_duplicate(rset, 1, 1, 2) is True
    assert pp.check_duplicate(rset, 1.0, 1, 2) is True
    assert pp.check_duplicate(rset, 2, 1, 2) is False
    assert pp.check_duplicate([], 0, 0, 0) is False


def test_check_duplicate_stops_at_first_match():
    def entries():
        yield ((1, 0, 0),)
        raise AssertionError("read past the match")

    assert pp.check_duplicate(entries(), 1, 0, 0) is True


def test_check_duplicate_all():
    rset = [((1, 1, 2, 0, 1, 1, 12),)]
    assert pp.check_duplicate_all(rset, 1, 1, 2, 0, 1, 1, 12) is True
    assert pp.check_duplicate_all(rset, 1, 1, 2, 0, 1, 1, 4) is False
    assert pp.check_duplicate_all([], 1, 1, 2, 0, 1, 1, 12) is False
    # A mismatch before the missing positions stops the comparisons.
    assert pp.check_duplicate_all([((9, 1, 2),)], 1, 1, 2, 0, 1, 1, 12) is False
    with pytest.raises(IndexError):
        pp.check_duplicate_all([((1, 1, 2),)], 1, 1, 2, 0, 1, 1, 12)


# ---------------------------------------------------------------- get_max_lookback

@pytest.mark.parametrize(
    "spec, expected",
    [(12, 12), ([3, 7, 5], 7), ([4, [0, 1, 9]], 10), ([], -1), ([[2], 3], 3), ([-5, -2], -1), ([2.5, [1]], 2.5)],
)
def test_get_max_lookback(spec, expected):
    assert pp.get_max_lookback(spec) == expected


def test_get_max_lookback_passes_non_lists_through():
    for spec in [(3, 5), np.array([1, 2]), None]:
        assert pp.get_max_lookback(spec) is spec


def test_get_max_lookback_returns_the_first_equal_maximum():
    first, second = 7.0, 7
    assert pp.get_max_lookback([first, second]) is first


@pytest.mark.parametrize("spec, error", [([[]], ValueError), ([3, "a"], TypeError), ([None], TypeError)])
def test_get_max_lookback_errors(spec, error):
    with pytest.raises(error):
        pp.get_max_lookback(spec)


# ---------------------------------------------------------------- get_optimized_n_jobs

@pytest.mark.parametrize(
    "cpus, args, expected",
    [
        (8, (), 1),
        (8, (-1, 100), 7),
        (1, (-1, 100), 1),
        (8, (4, 0), 0),
        (8, (0, 5), 1),
        (8, (-2, 5), 1),
        (4, (16, 20), 16),
        (8, (-1.0, 100), 7),
        (8, (3, 3), 3),
    ],
)
def test_get_optimized_n_jobs(monkeypatch, cpus, args, expected):
    monkeypatch.setattr(pp, "cpu_count", lambda: cpus)
    assert pp.get_optimized_n_jobs(*args) == expected


def test_get_optimized_n_jobs_keeps_the_objects_given():
    assert isinstance(pp.get_optimized_n_jobs(2.0, 10), float)
    cap = 2.0
    assert pp.get_optimized_n_jobs(5, cap) is cap


@pytest.mark.parametrize("args", [(None, 2), (2, None), ("3", 2)])
def test_get_optimized_n_jobs_refuses_non_numbers(args):
    with pytest.raises(TypeError):
        pp.get_optimized_n_jobs(*args)


def test_smape_of_as_many_values_in_other_shapes_pairs_them_value_by_value():
    sm = pytest.importorskip("statsmodels.api")
    values = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().ffill().to_numpy()[:120]
    actual, forecast = values[12:], values[:-12]  # the value a year before as the forecast
    flat = pp.smape(actual, forecast)
    assert pp.smape(actual[:, None], forecast) == pytest.approx(flat, rel=1e-12)
    assert pp.smape(actual, forecast[:, None]) == pytest.approx(flat, rel=1e-12)
    assert flat == pytest.approx(100 / 108 * np.sum(2 * np.abs(forecast - actual) / (actual + forecast)), rel=1e-12)
