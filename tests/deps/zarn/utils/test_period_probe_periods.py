"""Zero-crossing and periodogram periods, find, frequency inference and seasonal periods."""
import datetime
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import signal

from velmora.deps.zarn.utils import period_probe as pp


# ---------------------------------------------------------------- find

def test_find():
    np.testing.assert_array_equal(pp.find(np.array([[True, False], [False, True]])), [0, 3])
    np.testing.assert_array_equal(pp.find([0, 2, 0, -1]), [1, 3])
    assert pp.find(np.zeros(4, dtype=bool)).size == 0


# ---------------------------------------------------------------- freq_zero_crossing

@pytest.mark.parametrize(
    "sig, expected",
    [
        ([-1, 1, -1, 1, -1, 1, -1, 1], 2.0),
        ([-2, 1, 3, -1, 2], 8 / 3),  # the level crossed is the mean, 0.6
        ([0.0, 1.0, 0.0, 1.0, 0.0, 1.0], 2.0),  # samples equal to the mean start no crossing
    ],
)
def test_freq_zero_crossing_values(sig, expected):
    assert pp.freq_zero_crossing(np.array(sig, dtype=float)) == pytest.approx(expected, rel=1e-14)


def test_freq_zero_crossing_sample_on_the_mean_counts_at_its_position():
    # mean 0: crossings land exactly on samples 1 and 4.
    assert pp.freq_zero_crossing([-1.0, 0.0, 1.0, -1.0, 0.0, 1.0]) == 3.0


@pytest.mark.parametrize("sig", [[3.0] * 10, np.arange(10.0), [1.0, -1.0, 1.0, 1.0], [], [np.nan, 1.0, -1.0, 2.0]])
def test_freq_zero_crossing_without_two_crossings_is_nan(sig):
    assert math.isnan(pp.freq_zero_crossing(sig))


def test_freq_zero_crossing_matches_the_vectorised_definition():
    rng = np.random.default_rng(4)
    sig = np.cumsum(rng.standard_normal(5000))
    s = sig - np.mean(sig)
    idx = np.nonzero(((s[1:] >= 0) & (s[:-1] < 0)).ravel())[0]
    crossings = idx - s[idx] / (s[idx + 1] - s[idx])
    assert pp.freq_zero_crossing(sig) == np.mean(np.diff(crossings))


# ---------------------------------------------------------------- frequency_spectrum

def _two_bin_series(n=300):
    # Strongest bin 5, second strongest bin 2 (the Hann window leaks a quarter of a
    # bin's power into each neighbour).
    t = np.arange(n)
    return 3 * np.sin(2 * np.pi * 5 * t / n) + 2 * np.cos(2 * np.pi * 2 * t / n)


@pytest.mark.parametrize("fs, expected", [(1, 150.0), (7, 300 / 14), (30, 5.0), (365, 300 / 730)])
def test_frequency_spectrum_second_strongest_bin(fs, expected):
    assert pp.frequency_spectrum(_two_bin_series(), fs) == pytest.approx(expected, rel=1e-12)


def test_frequency_spectrum_calls_the_hann_periodogram(monkeypatch):
    seen = {}

    def fake_periodogram(x, fs, window, scaling):
        seen.update(mean=float(np.mean(x)), fs=fs, window=window, scaling=scaling)
        return np.array([0.0, 0.5, 1.0]), np.array([9.0, 1.0, 4.0])

    class FakeSignal:
        periodogram = staticmethod(fake_periodogram)

    monkeypatch.setattr(pp, "signal", FakeSignal)
    assert pp.frequency_spectrum([1.0, 5.0, 3.0, 7.0], 2) == 1.0  # bin 2 (power 4), 1 / 1.0
    assert seen["window"] == "hann" and seen["scaling"] == "spectrum" and seen["fs"] == 2
    assert seen["mean"] == pytest.approx(0.0)


def test_frequency_spectrum_zero_frequency_second_gives_n_over_fs(monkeypatch):
    class FakeSignal:
        @staticmethod
        def periodogram(x, fs, window, scaling):
            n = len(x)
            return np.arange(n // 2 + 1) * fs / n, np.array([5.0, 1.0, 9.0, 0.5, 0.1, 0.2])

    monkeypatch.setattr(pp, "signal", FakeSignal)
    assert pp.frequency_spectrum(np.arange(10.0), 4) == pytest.approx(10 / 4)


def test_frequency_spectrum_short_series():
    assert pp.frequency_spectrum([5.0], 1) is None
    assert pp.frequency_spectrum([], 1) is None


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_frequency_spectrum_non_finite_series_has_no_period(bad):
    sig = _two_bin_series(60)
    sig[10] = bad
    assert math.isnan(pp.frequency_spectrum(sig, 1))


def test_frequency_spectrum_matches_scipy_definition():
    rng = np.random.default_rng(9)
    sig = np.sin(np.arange(500) / 7.0) + rng.standard_normal(500)
    s = sig - np.mean(sig)
    f, p = signal.periodogram(s, 7, window="hann", scaling="spectrum")
    k = np.argsort(np.abs(p))[::-1][1]
    assert pp.frequency_spectrum(sig, 7) == 1 / f[k]


# ---------------------------------------------------------------- get_frequency

def _stamps(freq, n):
    return pd.date_range("2021-01-04", periods=n, freq=freq).to_numpy()


@pytest.mark.parametrize("freq, first", [("D", "D"), ("h", "h"), ("min", "min"), ("W", "W"), ("MS", "MS")])
def test_get_frequency_infers_pandas_alias(freq, first):
    assert pp.get_frequency(_stamps(freq, 30)).startswith(first)


def test_get_frequency_reads_only_first_ten_values():
    stamps = list(pd.date_range("2021-01-01", periods=10, freq="D")) + [pd.Timestamp("2021-03-01"), pd.Timestamp("2022-01-01")]
    assert pp.get_frequency(np.array(stamps, dtype=object)) == "D"


def test_get_frequency_parses_strings_and_dates():
    assert pp.get_frequency(["2020-01-01", "2020-01-02", "2020-01-03", "2020-01-04"]) == "D"
    dates = [datetime.date(2020, 1, d) for d in range(1, 6)]
    assert pp.get_frequency(dates) == "D"


def test_get_frequency_reads_local_times_across_a_clock_change_as_utc():
    # Local wall-clock text changes its UTC offset at the autumn clock change.
    stamps = pd.date_range("2024-10-26 20:00", periods=12, freq="h", tz="Europe/Berlin")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert pp.get_frequency([t.isoformat() for t in stamps]) == "h"


@pytest.mark.parametrize(
    "step, expected",
    [(0.25, "Q"), (1 / 12, "M"), (1 / 52, "W"), (1 / 7, "W"), (1 / 365, "D"), (0.2, "A")],
)
def test_get_frequency_numeric_fallback(step, expected):
    # Sub-nanosecond steps defeat pandas' inference (numbers are read as nanoseconds).
    ts = np.array([2000.0, 2000.0 + step, 2000.0 + 2 * step])
    assert pp.get_frequency(ts) == expected


def test_get_frequency_whole_number_steps_are_inferred_as_nanoseconds():
    # pandas reads the numbers as nanosecond timestamps and names that spacing, which
    # no row of the seasonal table uses.
    assert pp.get_frequency(np.array([0, 1, 2, 3], dtype=np.int64)) == "ns"
    assert pp.get_frequency(np.array([2000.0, 2001.0, 2002.0])) == "ns"
    assert pp.recommend_seasonal_period(np.arange(100.0)) == [1]


def test_get_frequency_two_timestamps_and_plain_floats_give_a():
    assert pp.get_frequency(_stamps("D", 2)) == "A"
    assert pp.get_frequency([1.0, 1.25, 1.5]) == "A"  # Python floats are not numpy float64


@pytest.mark.parametrize("ts, error", [
    (np.array([1.0]), "needs at least 2 time values to infer a sampling frequency, got 1"),
    (pd.Series(pd.date_range("2021-01-01", periods=1, freq="D")), "needs at least 2 time values"),
    ([], "needs at least 2 time values to infer a sampling frequency, got 0"),
])
def test_too_few_time_values_are_refused_in_words(ts, error):
    for fn in (pp.get_frequency, pp.recommend_seasonal_period):
        with pytest.raises(ValueError, match=f"^{fn.__name__} {error}"):
            fn(ts)


def test_two_numbers_have_no_step_to_read():
    with pytest.raises(ValueError, match="^get_frequency needs at least 3 numeric time values to read their step, got 2$"):
        pp.get_frequency(np.array([1.0, 2.0]))


def daily_page_views(n=400, seed=3):
    """Views of a page: weekly rhythm, slow growth, noise (values, not times)."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.round(2000 + 3 * t + 400 * np.sin(2 * np.pi * t / 7) + rng.normal(0, 150, n))


@pytest.mark.parametrize("ts", [
    daily_page_views(),
    pd.Series(daily_page_views()),
    np.array([5, 5, 5], dtype=np.int64),  # equal "times"
    np.array([2000.0, 2000.0, 2000.0]),
    np.array([2000.5, 2000.25, 2000.0]),  # decreasing
    [3.0, 1.0, 2.0],
])
def test_values_given_for_time_values_are_refused(ts):
    for fn in (pp.get_frequency, pp.recommend_seasonal_period):
        with pytest.raises(ValueError, match=f"^{fn.__name__} takes time values .* do not increase .*: pass the time "
                                             "column, not the series' values$"):
            fn(ts)


def test_a_series_of_time_values_is_read_by_position_not_label():
    # Irregular stamps (no pandas alias) of numbers in years, labelled from 100 on.
    years = pd.Series(2000.0 + np.arange(16) * 0.25, index=np.arange(100, 116))
    assert pp.recommend_seasonal_period(years) == [4, 1]
    assert pp.recommend_seasonal_period(pd.Series(pd.date_range("2021-01-01", periods=60, freq="D"))[5:]) == [7, 1]


# ---------------------------------------------------------------- recommend_seasonal_period

@pytest.mark.parametrize(
    "freq, n, expected",
    [
        ("D", 30, [7, 1]),
        ("D", 60, [30, 7, 1]),
        ("D", 730, [365, 30, 7, 1]),
        ("h", 48, [24, 1]),
        ("h", 336, [168, 24, 1]),
        ("min", 2880, [1440, 60, 1]),
        ("s", 120, [60]),
        ("W", 108, [54, 4, 1]),
        ("W", 107, [4, 1]),
        ("ME", 59, []),
        ("ME", 60, [12, 1]),
        ("MS", 60, [12, 1]),
        ("QE", 15, []),
        ("QE", 16, [4, 1]),
        ("YE", 5, [1]),
        ("B", 400, [1]),
        ("15min", 3000, [1]),
    ],
)
def test_recommend_seasonal_period_from_timestamps(freq, n, expected):
    assert pp.recommend_seasonal_period(_stamps(freq, n)) == expected


@pytest.mark.parametrize(
    "name, n, expected",
    [
        ("H", 48, [24, 1]),
        ("T", 2880, [1440, 60, 1]),
        ("S", 7200, [3600, 60]),
        ("A-DEC", 100, [1]),
        ("M", 60, [12, 1]),
        ("Q-DEC", 16, [4, 1]),
        ("W-SUN", 8, [4, 1]),
        ("D", 13, [1]),
        ("d", 100, [1]),
        ("ms", 100, [1]),
        ("X", 100, [1]),
    ],
)
def test_recommend_seasonal_period_accepts_both_alias_spellings(monkeypatch, name, n, expected):
    monkeypatch.setattr(pp, "get_frequency", lambda ts: name)
    assert pp.recommend_seasonal_period(list(range(n))) == expected


def test_recommend_seasonal_period_from_numbers():
    # Quarterly steps in numpy floats: 16 values hold a year of quarters.
    assert pp.recommend_seasonal_period(np.arange(16) * 0.25 + 2000.0) == [4, 1]
    assert pp.recommend_seasonal_period(np.arange(15) * 0.25 + 2000.0) == []


def test_recommend_seasonal_period_needs_a_length():
    with pytest.raises(TypeError):
        pp.recommend_seasonal_period(iter([1, 2, 3]))
