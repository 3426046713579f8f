"""Change, cumulative-sum, extreme-location and mass-quantile features on worked cases."""
import math

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

NAN = float("nan")


def same(got, want):
    if isinstance(want, float) and math.isnan(want):
        return math.isnan(got)
    return got == pytest.approx(want, rel=1e-12, abs=0)


@pytest.mark.parametrize("x, want", [
    ([1, 4, 2, 8], dict(sum_of_change=7.0, absoluate_sum_of_changes=11.0, mean_change=7 / 3,
                        mean_abs_change=11 / 3, rate_of_change=1.75, mean_second_derivative_central=0.75,
                        delta_diff=7.0, past_value=1.0)),
    ([1, 3], dict(delta_diff=2.0, rate_of_change=1.0, sum_of_change=2.0, mean_change=2.0, mode_abs_change=2.0,
                  mean_second_derivative_central=NAN)),
    ([5], dict(past_value=5.0, delta_diff=0.0, rate_of_change=NAN, sum_of_change=NAN, absoluate_sum_of_changes=NAN,
               mean_change=NAN, mean_abs_change=NAN, mode_abs_change=NAN, mean_second_derivative_central=NAN,
               rate_of_cumulative_sum=NAN)),
    ([0, 2, 4, 5], dict(mode_abs_change=2.0)),
    ([0, 1, 3, 4, 6], dict(mode_abs_change=1.0)),  # 1 and 2 twice each: the smaller wins
    ([1, 2, 3], dict(rate_of_cumulative_sum=1 / (3 * math.sqrt(2 / 3)))),
    ([2, 2, 2], dict(rate_of_cumulative_sum=NAN)),
])
def test_worked_cases(x, want):
    for name, value in want.items():
        got = getattr(F, name)(x)
        assert same(got, value), (name, got, value)


def test_cumsum():
    got = F.cumsum([1, 4, 2, 8])
    assert got.dtype == np.float64 and got.tolist() == [1.0, 5.0, 7.0, 15.0]
    assert F.cumsum([3.5]).tolist() == [3.5]
    assert F.cumsum([]) == 0 and type(F.cumsum([])) is int


def test_nan_kept_still_counts_in_n():
    x = [1, NAN, 3]
    np.testing.assert_array_equal(F.cumsum(x, ignore_nan=False), [1.0, NAN, NAN])
    assert F.past_value(x, ignore_nan=False) == 1.0
    assert F.delta_diff(x, ignore_nan=False) == 2.0
    assert F.rate_of_change(x, ignore_nan=False) == pytest.approx(2 / 3)
    assert math.isnan(F.sum_of_change(x, ignore_nan=False)) and math.isnan(F.mean_change(x, ignore_nan=False))
    assert F.rate_of_change(x) == 1.0
    assert math.isnan(F.past_value([NAN, 2.0], ignore_nan=False)) and F.past_value([NAN, 2.0]) == 2.0


def test_mode_abs_change_counts_nan_as_one_value():
    # differences 1, nan, nan, 1, 1: the number occurs more often
    assert F.mode_abs_change([0, 1, NAN, 5, 6, 7], ignore_nan=False) == 1.0
    # nan, nan, 2: NaN occurs strictly more often
    assert math.isnan(F.mode_abs_change([0, NAN, 3, 5], ignore_nan=False))
    # a tie between NaN and a number goes to the number
    assert F.mode_abs_change([0, NAN, 1, 3, 5], ignore_nan=False) == 2.0


@pytest.mark.parametrize("x, first_min, last_min, first_max, last_max", [
    ([3, 1, 2, 1], 0.25, 1.0, 0.0, 0.25),
    ([7], 0.0, 1.0, 0.0, 1.0),
    ([4, 4, 4, 4], 0.0, 1.0, 0.0, 1.0),
    # last locations are 1 - j / n, j counted from the end
    ([-0.0, 0.0, 1.0], 0.0, 1 - 1 / 3, 2 / 3, 1.0),
    ([np.inf, 1, -np.inf], 2 / 3, 1.0, 0.0, 1 - 2 / 3),
])
def test_extreme_locations(x, first_min, last_min, first_max, last_max):
    assert F.first_location_of_minimum(x) == first_min
    assert F.last_location_of_minimum(x) == last_min
    assert F.first_location_of_maximum(x) == first_max
    assert F.last_location_of_maximum(x) == last_max


@pytest.mark.parametrize("n", [4097, 20_000, 65_537])
@pytest.mark.parametrize("layout", ["ties in many chunks", "one extreme in the last chunk", "signed zeros",
                                    "NaN late"])
def test_extreme_locations_of_long_series(n, layout):
    # long series are searched chunk by chunk: ties spread over several chunks, an extreme at
    # either end, zeros of both signs as the extreme and a NaN far from the start
    rng = np.random.default_rng(n)
    x = np.round(rng.normal(size=n), 1)
    if layout == "one extreme in the last chunk":
        x[-1], x[-2] = 9.0, -9.0
    elif layout == "signed zeros":
        x = np.abs(x)
        x[rng.integers(0, n, 40)] = -0.0
        x[rng.integers(0, n, 40)] = 0.0
    elif layout == "NaN late":
        x[n - 100] = NAN
    clean = x[~np.isnan(x)]
    m = len(clean)
    assert F.first_location_of_minimum(x) == np.argmin(clean) / m
    assert F.first_location_of_maximum(x) == np.argmax(clean) / m
    assert F.last_location_of_minimum(x) == 1.0 - np.argmin(clean[::-1]) / m
    assert F.last_location_of_maximum(x) == 1.0 - np.argmax(clean[::-1]) / m
    if layout == "NaN late":
        assert F.first_location_of_minimum(x, ignore_nan=False) == (n - 100) / n
        assert F.last_location_of_maximum(x, ignore_nan=False) == 1.0 - 99 / n


def test_nan_is_the_extreme_when_kept():
    x = [1, NAN, 0, 2]
    assert F.first_location_of_minimum(x, ignore_nan=False) == 0.25
    assert F.first_location_of_maximum(x, ignore_nan=False) == 0.25
    assert F.last_location_of_minimum(x, ignore_nan=False) == 0.5
    assert F.last_location_of_maximum(x, ignore_nan=False) == 0.5
    assert F.first_location_of_minimum(x) == 1 / 3


@pytest.mark.parametrize("x, q, want", [
    ([1, 2, 3, 4], 0.5, 0.75),  # running shares 0.1, 0.3, 0.6, 1.0
    ([1, 2, 3, 4], 0.3, 0.5),  # a share equal to q qualifies
    ([1, 2, 3, 4], 1.0, 1.0),
    ([1, 2, 3, 4], 0.0, 0.25),
    ([1, 2, 3, 4], -2.0, 0.25),
    ([-2, 2], 0.5, 0.5),  # absolute values count
    ([5], 0.5, 1.0),
    ([0, 0, 0], 0.5, NAN),
    ([0], 0.5, NAN),
])
def test_index_mass_quantile(x, q, want):
    assert same(F.index_mass_quantile(x, q), want)


def test_index_mass_quantile_without_a_reached_share_is_nan():
    # no position reaches a share above 1 (or NaN): the result is NaN, not 1/n
    assert math.isnan(F.index_mass_quantile([1, 2, 3, 4], 1.5))
    assert math.isnan(F.index_mass_quantile([1, 2, 3, 4], NAN))
    # a kept NaN makes every share NaN
    assert math.isnan(F.index_mass_quantile([1, NAN, 3], 0.5, ignore_nan=False))
    assert F.index_mass_quantile([1, NAN, 3], 0.5) == 1.0


def test_index_mass_quantile_parameter_must_be_a_number():
    with pytest.raises(TypeError):
        F.index_mass_quantile([1.0, 2.0], "0.5")
    assert F.index_mass_quantile([1.0, 3.0], q=np.float32(0.25)) == 0.5


@pytest.mark.parametrize(
    "name", ["first_location_of_minimum", "first_location_of_maximum", "last_location_of_minimum",
             "last_location_of_maximum"])
@pytest.mark.parametrize(
    "values", [[3.0, np.nan, -1.0, 5.0, -1.0, 5.0], [np.nan, np.nan], [np.nan, 2.0], [0.0, -0.0, 1.0, -0.0],
               list(np.sin(np.arange(500.0))) + [np.nan]])
def test_locations_skip_nan_values_exactly_as_the_cleaned_series(name, values):
    # the NaN scan is left to the kernel's own pass: the result must be that of the series
    # without its NaN values, and with ignore_nan false a NaN is the extreme
    f = getattr(F, name)
    x = np.array(values)
    clean = x[~np.isnan(x)]
    got, want = f(x), f(clean)
    assert (np.isnan(got) and np.isnan(want)) or got == want
    with np.errstate(invalid="ignore"):
        kept = f(x, ignore_nan=False)
    if len(clean) == len(x):
        assert kept == got
        return
    first_nan = int(np.argmax(np.isnan(x)))
    last_nan = len(x) - 1 - int(np.argmax(np.isnan(x[::-1])))
    expected = first_nan / len(x) if name.startswith("first") else 1.0 - (len(x) - 1 - last_nan) / len(x)
    assert kept == expected
