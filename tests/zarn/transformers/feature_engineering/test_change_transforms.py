"""The array transforms of the feature module: element-wise transforms, differences and
quantization, on small worked cases, their parameter errors and the missing-value rule
of the relative differences."""
import math

import numpy as np
import pandas as pd
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

NAN = float("nan")


def check(got, want):
    assert isinstance(got, np.ndarray) and got.dtype == np.float64
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-15, equal_nan=True)


@pytest.mark.parametrize("name", ["z_score", "fisher", "ans_combe", "logit", "box_cox", "differencing",
                                  "relative_differencing", "quantize"])
def test_empty_series_gives_nan_not_an_empty_array(name):
    for x in ([], [NAN, NAN]):
        got = getattr(F, name)(x)
        assert type(got) is float and math.isnan(got)


def test_identity_copies_without_validation():
    x = np.array([1.0, NAN, 3.0])
    got = F.identity(x)
    np.testing.assert_array_equal(got, x)
    assert got is not x and not np.shares_memory(got, x)
    ints = F.identity([1, 2, 3])
    assert ints.dtype.kind == "i" and ints.tolist() == [1, 2, 3]
    assert F.identity([]).shape == (0,)
    with pytest.raises(TypeError):
        F.identity(x, ignore_nan=True)


@pytest.mark.parametrize("make", [
    pd.Series,
    lambda v: pd.Series(v).astype(int),
    lambda v: pd.DataFrame({"a": v, "b": v})["a"],
    lambda v: pd.Series(v, index=pd.date_range("2024-01-01", periods=len(v), freq="h")),
    np.array,
], ids=["Series", "int Series", "frame column", "dated Series", "ndarray"])
def test_identity_result_is_the_callers_own_copy(make):
    # numpy.array(series) is a view of the series: writing into the result must not reach it
    x = make([4.0, 5.0, 6.0])
    before = np.asarray(x).copy()  # np.array(series, copy=True) would be the series' buffer itself
    got = F.identity(x)
    got[0] = 99
    np.testing.assert_array_equal(np.asarray(x), before)
    assert got.flags.writeable and got.dtype == before.dtype


def _array_features():
    for name in dir(F):
        fn = getattr(F, name)
        if not name.startswith("_") and callable(fn) and getattr(fn, "__module__", None) == F.__name__:
            yield name


@pytest.mark.parametrize("make", [np.array, pd.Series], ids=["ndarray", "Series"])
@pytest.mark.parametrize("name", sorted(_array_features()))
def test_no_feature_returns_a_view_of_its_series(name, make):
    x = make(np.cumsum(np.random.default_rng(3).normal(size=64)) + 20.0)
    got = getattr(F, name)(x)
    if isinstance(got, np.ndarray):
        assert not np.shares_memory(got, np.asarray(x))


@pytest.mark.parametrize("name, x, want", [
    ("z_score", [1, 2, 3], [-math.sqrt(1.5), 0.0, math.sqrt(1.5)]),
    ("z_score", [4, 4, 4], [NAN, NAN, NAN]),
    ("z_score", [0.1, 0.1, 0.1], [NAN, NAN, NAN]),
    ("z_score", [7], [NAN]),
    ("fisher", [0, 0.5, 1, -2], [0.0, np.arctanh(0.5), np.arctanh(1 - 1e-8), -np.arctanh(1 - 1e-8)]),
    ("fisher", [np.inf, -np.inf], [np.arctanh(1 - 1e-8), -np.arctanh(1 - 1e-8)]),
    ("ans_combe", [0, 1, -1, -0.375], [2 * math.sqrt(0.375), 2 * math.sqrt(1.375), NAN, 0.0]),
    ("logit", [0.5, 0, 1, 2, 0.25], [0.0, -np.inf, np.inf, NAN, math.log(1 / 3)]),
    ("box_cox", [1, 0, -3, 2], [0.0, -1.0, -1.0, 1.0]),
    ("differencing", [1, 4, 9], [3.0, 5.0]),
    ("differencing", [5], []),
    ("relative_differencing", [7], [0.0]),
    ("relative_differencing", [1, 2, 4], [0.0, 1.0, 1.0]),
    ("relative_differencing", [2, -2], [0.0, -2.0]),
    ("relative_differencing", [-2, 2], [0.0, -2.0]),
    ("relative_differencing", [0, 5], [0.0, 1e8]),
    ("relative_differencing", [5, 0], [0.0, -1.0]),
    ("relative_differencing", [0, 0], [0.0, 0.0]),
    ("relative_differencing", [-1e-20, 1e-20, 3e-20], [0.0, 0.0, 2.0]),
])
def test_worked_cases(name, x, want):
    check(getattr(F, name)(x), want)


def test_ignore_nan_false_keeps_nan_in_place():
    x = [0.5, NAN, 0.25]
    for name in ["fisher", "ans_combe", "logit", "box_cox"]:
        got = getattr(F, name)(x, ignore_nan=False)
        assert got.shape == (3,) and math.isnan(got[1]) and not np.isnan(got[[0, 2]]).any()
        assert getattr(F, name)(x).shape == (2,)
    assert np.isnan(F.z_score(x, ignore_nan=False)).all()
    check(F.differencing([1, NAN, 4], ignore_nan=False), [NAN, NAN])


@pytest.mark.parametrize("i_lambda, x, want", [
    (0.01, [1, 0], [0.0, math.log(1e-20)]),
    (-0.01, [1, 0], [0.0, math.log(1e-20)]),
    (0.02, [1, math.e], [0.0, (math.exp(0.02) - 1) / 0.02]),
    (0.5, [4], [2.0]),
    (-1, [2, 0.5], [0.5, -1.0]),
])
def test_box_cox_branches(i_lambda, x, want):
    check(F.box_cox(x, i_lambda), want)


def test_box_cox_needs_a_number():
    with pytest.raises(TypeError):
        F.box_cox([1.0, 2.0], "a")
    with pytest.raises(TypeError):
        F.box_cox([1.0, 2.0], None)
    check(F.box_cox([1.0, 2.0], np.float32(0.5)), [0.0, 2 * (math.sqrt(2) - 1)])


def test_relative_differencing_keeps_missing_values_missing():
    # a NaN is missing data, not a zero: no +/-1e8 spike at it or after it
    check(F.relative_differencing([1, NAN, 2], ignore_nan=False), [0.0, NAN, NAN])
    check(F.relative_differencing([NAN, 1, 2, 0, 3], ignore_nan=False), [NAN, NAN, 1.0, -1.0, 1e8])
    check(F.relative_differencing([1, NAN, 2]), [0.0, 1.0])


def test_relative_differencing_of_infinite_values():
    check(F.relative_differencing([np.inf, np.inf, 1.0, -np.inf]), [0.0, NAN, NAN, -1e8])


def test_quantize_worked_cases():
    got = F.quantize([1, 2, 3, 4], 4)  # levels 1, 1.75, 2.5, 3.25
    assert got.dtype == np.int64 and got.tolist() == [0, 1, 3, 3]
    assert F.quantize([5, 5, 5]).tolist() == [0, 0, 0]
    assert F.quantize([3, 1, 2], 1).tolist() == [0, 0, 0]
    # levels 1 and 2 are taken over the values that are not NaN; NaN gets 0
    assert F.quantize([1, NAN, 3], 2, ignore_nan=False).tolist() == [0, 0, 1]
    assert F.quantize([NAN, NAN], 3, ignore_nan=False).tolist() == [0, 0]


def test_quantize_ties_go_to_the_lowest_index():
    # levels 0 (six times), 0.25, 1.125: a zero takes the first of the equal levels
    x = [0, 0, 0, 0, 0, 0, 1, 2]
    levels = [pd.Series(x).quantile(k / 8) for k in range(8)]
    assert levels == [0.0] * 6 + [0.25, 1.125]
    assert F.quantize(x, 8).tolist() == [0, 0, 0, 0, 0, 0, 7, 7]
    # a value halfway between two levels goes to the lower one
    assert F.quantize([0, 4, 1, 3], 2).tolist() == [0, 1, 0, 1]  # levels 0 and 2


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_quantize_with_infinite_values_follows_the_scan_rule():
    # levels built from infinite values can be NaN (inf - inf); a NaN distance never wins
    x = np.array([-np.inf, 1.0, 2.0, np.inf, 3.0, 1.5])
    levels = [pd.Series(x).quantile(k / 5) for k in range(5)]
    scan = []
    for z in x:
        best, best_d = 0, abs(levels[0] - z)
        for k in range(1, 5):
            if abs(levels[k] - z) < best_d:
                best, best_d = k, abs(levels[k] - z)
        scan.append(best)
    assert F.quantize(x, 5).tolist() == scan


@pytest.mark.parametrize("quantiles, error", [(0, ValueError), (-3, ValueError), (50.0, TypeError),
                                              ("50", TypeError), (None, TypeError)])
def test_quantize_parameter_errors(quantiles, error):
    with pytest.raises(error):
        F.quantize([1.0, 2.0], quantiles)


def test_quantize_accepts_numpy_integers_and_large_inputs():
    rng = np.random.default_rng(5)
    x = np.round(rng.normal(size=20000), 2)
    got = F.quantize(x, np.int64(50))
    levels = np.array([pd.Series(x).quantile(k / 50) for k in range(50)])
    dist = np.abs(levels[None, :] - x[:, None])
    assert got.tolist() == np.argmin(dist, axis=1).tolist()  # argmin: first of equal distances


def test_quantize_distances_that_round_equal_go_to_the_lowest_index():
    # from 1e17 every level 0..3 lies at the distance 1e17 once rounded: index 0 wins
    x = [0.0, 1.0, 2.0, 3.0, 1e17]
    assert F.quantize(x, 4).tolist() == [0, 1, 2, 3, 0]
    rng = np.random.default_rng(11)
    y = np.concatenate([np.round(rng.normal(size=300), 1), [1e16, -3e16, 5e17]])
    levels = np.array([pd.Series(y).quantile(k / 40) for k in range(40)])
    assert F.quantize(y, 40).tolist() == np.argmin(np.abs(levels[None, :] - y[:, None]), axis=1).tolist()
