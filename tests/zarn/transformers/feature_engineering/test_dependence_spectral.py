"""Spectral features: Fourier and cosine coefficients, spectral moments, spectral entropies
and Haar band statistics, against numpy, scipy and the wavelet service."""
import math
import warnings

import numpy as np
import pytest
import scipy.fftpack
import scipy.signal

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F
from velmora.zarn.transformers.utils.haar_band_stats import get_Haar_Wavelet

MOMENTS = [F.fft_aggregated_centroid, F.fft_aggregated_variance, F.fft_aggregated_skew, F.fft_aggregated_kurtosis]
ENTROPIES = [F.fft_spectral_entropy, F.welch_spectral_entropy]
# every length kind: 1, powers of two, small-factor lengths, primes small and large
LENGTHS = [1, 2, 3, 4, 5, 7, 8, 12, 64, 97, 100, 101, 250, 256, 1009, 3000]


def random_series(n, seed=0):
    return np.random.default_rng(seed + n).normal(size=n) * 10 + 3


def moments_reference(x):
    """Centroid, variance, skew and kurtosis of the bin index weighted by |rfft(x)|."""
    y = np.abs(np.fft.rfft(x))
    k = np.arange(len(y), dtype=float)
    m = [np.dot(k**p, y) / y.sum() for p in range(5)]
    mu = m[1]
    var = m[2] - mu**2
    skew = (m[3] - 3 * mu * var - mu**3) / var**1.5 if var >= 0.5 else math.nan
    kurt = (m[4] - 4 * mu * m[3] + 6 * mu**2 * m[2] - 3 * mu**4) / var**2 if var >= 0.5 else math.nan
    return [mu, var, skew, kurt]


def welch(x, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scipy's note that a segment was cut to the series length
        return scipy.signal.welch(x, **kw)[1]


def entropy_bits(psd, normalize=False):
    """Shannon entropy in bits of the normalised spectrum, with 0 * log 0 taken as 0."""
    with np.errstate(all="ignore"):
        p = psd / psd.sum()
        se = -np.sum(np.where(p == 0, 0.0, p * np.log2(np.where(p == 0, 1.0, p))))
        return se / np.log2(len(p)) if normalize else se


# ------------------------------------------------------------------ Fourier and cosine coefficients


@pytest.mark.parametrize("n", LENGTHS)
def test_coefficients_match_numpy_and_scipy(n):
    x = random_series(n)
    scale = np.abs(np.fft.rfft(x)).max()
    np.testing.assert_allclose(F.fft_coefficient_real(x), np.fft.rfft(x).real, rtol=0, atol=1e-13 * scale)
    np.testing.assert_allclose(F.fft_coefficient_abs(x), np.abs(np.fft.rfft(x)), rtol=0, atol=1e-13 * scale)
    dct = scipy.fftpack.dct(x)
    np.testing.assert_allclose(F.discrete_cosine(x), dct, rtol=0, atol=1e-13 * np.abs(dct).max())


@pytest.mark.parametrize(
    "x, real, modulus, cosine",
    [
        ([5.0], [5.0], [5.0], [10.0]),
        ([1, 2, 3, 4], [10, -2, -2], [10, 2 * math.sqrt(2), 2], [20, -6.308644059797899, 0, -0.4483415291679655]),
        ([1, 2, 3], [6, -1.5], [6, math.sqrt(3)], [12, -2 * math.sqrt(3), 0]),
        ([1, np.nan, 3], [4, -2], [4, 2], [8, -2 * math.sqrt(2)]),
    ],
)
def test_coefficient_worked_values(x, real, modulus, cosine):
    x = np.asarray(x, float)
    np.testing.assert_allclose(F.fft_coefficient_real(x), real, atol=1e-14)
    np.testing.assert_allclose(F.fft_coefficient_abs(x), modulus, atol=1e-14)
    np.testing.assert_allclose(F.discrete_cosine(x), cosine, atol=1e-13)


@pytest.mark.parametrize("fn, length", [(F.fft_coefficient_real, 2), (F.fft_coefficient_abs, 2), (F.discrete_cosine, 3)])
def test_coefficients_nan_handling(fn, length):
    kept = fn([1.0, np.nan, 3.0], ignore_nan=False)
    assert kept.shape == (length,) and np.isnan(kept).all()
    empty = fn([np.nan, np.nan])
    assert type(empty) is float and math.isnan(empty)


# ------------------------------------------------------------------ spectral moments


@pytest.mark.parametrize("n", [2, 9, 64, 100, 101, 1000])
def test_moments_match_the_reference(n):
    x = random_series(n, seed=5)
    expected = moments_reference(x)
    for fn, value in zip(MOMENTS, expected):
        got = fn(x)
        assert (math.isnan(got) and math.isnan(value)) or got == pytest.approx(value, rel=1e-10)


@pytest.mark.parametrize(
    "x, expected",
    [
        ([1, 0, 0, 0, 0, 0, 0, 0], [2.0, 2.0, 0.0, 1.7]),  # impulse: amplitudes all 1
        ([1.5, 0, -0.5, 0], [1.0, 0.5, 0.0, 2.0]),  # amplitudes [1, 2, 1]: variance exactly 0.5 is computed
        ([3, 3, 3, 3], [0.0, 0.0, math.nan, math.nan]),  # all in bin 0
        ([0, 1, 0, -1, 0, 1, 0, -1], [2.0, 0.0, math.nan, math.nan]),  # a pure tone
        ([5.0], [0.0, 0.0, math.nan, math.nan]),
        ([0.0, 0.0, 0.0], [math.nan] * 4),  # zero total amplitude
    ],
)
def test_moment_worked_values(x, expected):
    for fn, value in zip(MOMENTS, expected):
        got = fn(np.asarray(x, float))
        if math.isnan(value):
            assert math.isnan(got)
        else:
            assert got == pytest.approx(value, rel=1e-12, abs=1e-12)


def test_moment_values_of_one_to_four():
    x = np.array([1.0, 2, 3, 4])
    got = [fn(x) for fn in MOMENTS]
    np.testing.assert_allclose(got, moments_reference(x), rtol=1e-12)
    assert got[1] > 0.5  # just above the guard


def test_moments_of_a_long_series_use_floating_point_weights():
    # the fourth power of a bin index above 55,108 leaves the int64 range
    x = random_series(120_000, seed=9)
    got = F.fft_aggregated_kurtosis(x)
    assert got == pytest.approx(moments_reference(x)[3], rel=1e-9)
    assert got > 0


def test_moment_guards():
    for fn in MOMENTS:
        got = fn([np.nan, np.nan])
        assert type(got) is float and math.isnan(got)
        assert math.isnan(fn([1.0, np.nan, 3.0, 2.0], ignore_nan=False))


def test_fft_aggregated_helper():
    x = np.array([1.0, 2, 3, 4])
    assert F._fft_aggregated(x, "variance") == F.fft_aggregated_variance(x)
    with pytest.raises(KeyError, match="mean"):
        F._fft_aggregated(x, "mean")
    with pytest.raises(KeyError):
        F._fft_aggregated(x, "Skew")  # names match exactly
    with pytest.raises(TypeError):
        F._fft_aggregated(x, ["skew"])
    with pytest.raises(ValueError):
        F._fft_aggregated(np.array([]), "skew")


# ------------------------------------------------------------------ spectral entropy


@pytest.mark.parametrize("n", [1, 2, 3, 8, 100, 255, 256, 300, 1001])
@pytest.mark.parametrize("normalize", [False, True])
def test_entropies_match_scipy_spectra(n, normalize):
    x = random_series(n, seed=13)
    with np.errstate(all="ignore"):
        expected_welch = entropy_bits(welch(x, fs=1.0), normalize)
        pgram = entropy_bits(scipy.signal.periodogram(x, 2.0)[1], normalize)
    for got, expected in [(F.welch_spectral_entropy(x, normalize=normalize), expected_welch),
                          (F.fft_spectral_entropy(x, normalize=normalize), pgram)]:
        assert (math.isnan(got) and math.isnan(expected)) or got == pytest.approx(expected, rel=1e-10, abs=1e-12)


@pytest.mark.parametrize("nperseg", [1, 2, 16, 33, 64, 1000])
def test_welch_segment_length(nperseg):
    x = random_series(200, seed=1)
    with np.errstate(all="ignore"):
        expected = entropy_bits(welch(x, nperseg=nperseg))
    got = F.welch_spectral_entropy(x, nperseg=nperseg)
    assert (math.isnan(got) and math.isnan(expected)) or got == pytest.approx(expected, rel=1e-10)


@pytest.mark.parametrize("n, bins", [(300, 129), (100, 51)])
def test_welch_default_segments_and_normalisation(n, bins):
    x = random_series(n, seed=2)
    assert F.welch_spectral_entropy(x, normalize=True) == pytest.approx(
        F.welch_spectral_entropy(x) / math.log2(bins), rel=1e-14)


def test_zero_power_bins_add_nothing():
    # the mean removal makes the zero-frequency power of [1, 2, 3, 4] exactly 0
    x = np.array([1.0, 2, 3, 4])
    got = F.fft_spectral_entropy(x)
    assert math.isfinite(got)
    assert got == pytest.approx(entropy_bits(scipy.signal.periodogram(x, 2.0)[1]), rel=1e-14)


@pytest.mark.parametrize("fn", ENTROPIES)
def test_entropy_does_not_depend_on_fs(fn):
    x = random_series(150, seed=4)
    base = fn(x)
    for fs in (0.5, 3, 1000.0):
        assert fn(x, fs) == pytest.approx(base, rel=1e-12)


def test_periodogram_ignores_nperseg():
    x = random_series(50, seed=6)
    assert F.fft_spectral_entropy(x, nperseg=-3) == F.fft_spectral_entropy(x)


@pytest.mark.parametrize("fn", ENTROPIES)
@pytest.mark.parametrize("x", [[5.0, 5.0, 5.0, 5.0], [2.5]])
def test_entropy_without_power_is_nan(fn, x):
    assert math.isnan(fn(np.asarray(x)))


@pytest.mark.parametrize("fn", ENTROPIES)
def test_entropy_guards(fn):
    got = fn([np.nan, np.nan])
    assert type(got) is float and math.isnan(got)
    assert math.isnan(fn([1.0, np.nan, 3.0, 2.0, 5.0], ignore_nan=False))


def test_unusual_arguments_go_to_scipy():
    x = random_series(64, seed=8)
    with pytest.raises(ValueError, match="nperseg"):
        F.welch_spectral_entropy(x, nperseg=0)
    # scipy takes int(nperseg)
    assert F.welch_spectral_entropy(x, nperseg=16.7) == pytest.approx(F.welch_spectral_entropy(x, nperseg=16), rel=1e-12)
    with pytest.raises(TypeError):
        F.fft_spectral_entropy(x, fs="fast")


def test_a_replaced_welch_is_honoured(monkeypatch):
    calls = []

    def fake(x, fs, nperseg):
        calls.append((len(x), fs, nperseg))
        return np.arange(3.0), np.array([1.0, 1.0, 2.0])

    monkeypatch.setattr(F, "welch", fake)
    assert F.welch_spectral_entropy([1.0, np.nan, 2.0, 3.0]) == pytest.approx(1.5)
    assert calls == [(3, 1.0, None)]


def test_spectral_entropies_of_ten_thousand_points():
    x = np.random.default_rng(17).normal(size=10_000).cumsum()
    assert F.welch_spectral_entropy(x) == pytest.approx(entropy_bits(welch(x)), rel=1e-10)
    assert F.fft_spectral_entropy(x) == pytest.approx(entropy_bits(scipy.signal.periodogram(x, 2.0)[1]), rel=1e-10)


# ------------------------------------------------------------------ Haar band statistics


@pytest.mark.parametrize("n, count", [(1, 12), (2, 24), (3, 24), (8, 48), (100, 84)])
def test_haar_band_stats(n, count):
    x = random_series(n, seed=3)
    got = F.haar_band_stats(x)
    assert got.dtype == np.float64 and got.shape == (count,)
    np.testing.assert_array_equal(got, np.array(get_Haar_Wavelet(x), dtype=float))


def test_haar_band_stats_guard_and_service(monkeypatch):
    got = F.haar_band_stats([np.nan, np.nan])
    assert type(got) is float and math.isnan(got)
    seen = []
    monkeypatch.setattr(F, "get_Haar_Wavelet", lambda x: seen.append(list(x)) or [1, 2.5])
    np.testing.assert_array_equal(F.haar_band_stats([1.0, np.nan, 2.0]), [1.0, 2.5])
    assert seen == [[1.0, 2.0]]
