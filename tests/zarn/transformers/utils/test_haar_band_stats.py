"""Haar wavelet band statistics: the decomposition by PyWavelets and twelve statistics per
band, against numpy/scipy computed on the same bands."""
import math
from collections import Counter

import numpy as np
import pytest
import pywt
import scipy.stats as st

from velmora.zarn.transformers.utils.haar_band_stats import calculate_haar_band_stats_for_band, get_Haar_Wavelet

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


def reference_band(v):
    v = np.asarray(v)
    counts = Counter(v.tolist())
    probabilities = [c / len(v) for c in counts.values()]
    mean = np.nanmean(v)
    return [
        st.entropy(probabilities),
        len(np.nonzero(np.diff(v > 0))[0]),
        len(np.nonzero(np.diff(v > mean))[0]),
        np.nanpercentile(v, 5),
        np.nanpercentile(v, 25),
        np.nanpercentile(v, 75),
        np.nanpercentile(v, 95),
        np.nanpercentile(v, 50),
        mean,
        np.nanstd(v),
        np.nanvar(v),
        np.nanmean(np.sqrt(v**2)),
    ]


def assert_stats(got, expected):
    assert len(got) == len(expected)
    for k, (g, e) in enumerate(zip(got, expected)):
        if k % 12 in (1, 2):
            assert type(g) is int and g == e
        else:
            np.testing.assert_allclose(g, e, rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("n", [2, 3, 5, 8, 17, 100, 257])
def test_against_the_libraries(n):
    x = np.random.default_rng(n).normal(size=n).round(1)
    expected = [s for band in pywt.wavedec(x, "haar") for s in reference_band(band)]
    assert_stats(get_Haar_Wavelet(x), expected)


@pytest.mark.parametrize("n, bands", [(1, 1), (2, 2), (3, 2), (4, 3), (7, 3), (8, 4), (15, 4), (16, 5)])
def test_one_band_per_level(n, bands):
    assert len(get_Haar_Wavelet(np.arange(1.0, n + 1))) == 12 * bands


def test_single_value():
    assert get_Haar_Wavelet([-3.0]) == [0, 0, 0, -3, -3, -3, -3, -3, -3, 0, 0, 3]
    assert get_Haar_Wavelet(x=[2]) == [0, 0, 0, 2, 2, 2, 2, 2, 2, 0, 0, 2]


def test_five_values_bands():
    out = get_Haar_Wavelet([1.0, 4.0, 2.0, 8.0, 5.0])
    assert len(out) == 36
    for band, coeffs in zip(range(3), pywt.wavedec([1.0, 4.0, 2.0, 8.0, 5.0], "haar")):
        assert_stats(out[12 * band : 12 * band + 12], reference_band(coeffs))


def test_two_values():
    out = get_Haar_Wavelet([1.0, 2.0])
    d = -1 / math.sqrt(2)
    assert out[12:] == pytest.approx([0, 0, 0, d, d, d, d, d, d, 0, 0, -d])
    assert out[:12] == pytest.approx([0, 0, 0] + [3 / math.sqrt(2)] * 6 + [0, 0, 3 / math.sqrt(2)])


@pytest.mark.parametrize(
    "band, expected",
    [
        ([1.0, 2.0, 3.0, 4.0], [math.log(4), 0, 1, 1.15, 1.75, 3.25, 3.85, 2.5, 2.5, math.sqrt(1.25), 1.25, 2.5]),
        ([3.0, 4.0], None),
        ([2.0, 2.0, 3.0, 5.0], None),
        ([1.0, -1.0, 1.0, -1.0], None),
        ([0.0, -0.0, 1.0], None),
    ],
)
def test_band_statistics(band, expected):
    got = calculate_haar_band_stats_for_band(np.array(band))
    assert_stats(got, reference_band(band) if expected is None else expected)


def test_band_entropy_and_crossings_examples():
    assert calculate_haar_band_stats_for_band(np.array([2.0, 2.0, 3.0, 5.0]))[0] == pytest.approx(1.5 * math.log(2))
    assert calculate_haar_band_stats_for_band(np.array([1.0, -1.0, 1.0, -1.0]))[1:3] == [3, 3]
    assert calculate_haar_band_stats_for_band(np.array([3.0, 4.0]))[11] == 3.5


def test_nan_values():
    got = calculate_haar_band_stats_for_band(np.array([np.nan, np.nan, 1.0]))
    assert got[0] == pytest.approx(math.log(3))  # every NaN is a value of its own
    assert got[1:3] == [1, 0] and got[3:12] == [1.0] * 6 + [0.0, 0.0, 1.0]
    only_nan = calculate_haar_band_stats_for_band(np.array([np.nan, np.nan]))
    assert only_nan[0] == pytest.approx(math.log(2)) and only_nan[1:3] == [0, 0]
    assert all(np.isnan(v) for v in only_nan[3:])
    series = np.array([1.0, np.nan, 3.0, 4.0, 2.0])
    expected = [s for band in pywt.wavedec(series, "haar") for s in reference_band(band)]
    assert_stats(get_Haar_Wavelet(series), expected)


def test_statistic_11_is_the_mean_of_sqrt_of_squares():
    # sqrt(v * v) overflows for huge values, as the square is formed first.
    assert calculate_haar_band_stats_for_band(np.array([1e200, -1e200]))[11] == np.inf


def test_empty_series_gives_one_empty_band():
    got = get_Haar_Wavelet([])
    assert got[:3] == [0.0, 0, 0] and all(np.isnan(v) for v in got[3:])
    assert_stats(got, reference_band(np.array([])))


def test_integer_series():
    assert_stats(get_Haar_Wavelet([1, 2, 3]), [s for b in pywt.wavedec(np.array([1, 2, 3]), "haar") for s in reference_band(b)])
