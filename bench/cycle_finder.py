"""Timings of velmora.zarn.estimators.time_series.models.cycle_finder against plain
numpy/scipy.

    PYTHONPATH=. .venv/bin/python bench/cycle_finder.py [--repeat N] [--length N]

guess_period on a series of 100,000 points (a daily and a weekly cycle of hourly data,
a slow trend and noise) against a straightforward numpy/scipy rendering of the same
steps written here: the running median from numpy.median over sliding windows, scipy's
theilslopes, welch and LSQUnivariateSpline, and the seasonal-means error per candidate
from numpy.bincount.  Both must give the same period; the script also times the median
trend and the seasonal-means errors of the searched periods alone.  Each line prints our time, the reference's time
and reference / ours (above 1: we are faster).
"""
import argparse
import warnings

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from scipy import signal, stats
from scipy.interpolate import LSQUnivariateSpline

from _timing import best_of
from velmora.zarn.estimators.time_series.models import cycle_finder as cf


# ---------------------------------------------------------------- reference rendering

def ref_median_filter(data, window):
    out = np.array(data, copy=True)
    k = window // 2
    n = len(out)
    if 2 * k + 1 > n or k == 0:
        return out
    views = sliding_window_view(np.asarray(data, dtype=float), 2 * k + 1)
    # In blocks, so that the partition copies stay small.
    block = 2048
    for start in range(0, len(views), block):
        out[k + start:k + start + len(views[start:start + block])] = np.median(views[start:start + block], axis=1)
    return out


def ref_aglet(src, window, dst=None):
    if dst is None:
        dst = np.array(src)
    half = window // 2
    leftslope = stats.theilslopes(src[:window])[0]
    rightslope = stats.theilslopes(src[-window:])[0]
    dst[0:half] = np.arange(-half, 0) * leftslope + src[half]
    dst[-half:] = np.arange(1, half + 1) * rightslope + src[-half - 1]
    return dst


def ref_fit_median_trend(data, period):
    window = 2 * (int(2 * period) // 2) - 1
    return ref_aglet(ref_median_filter(data, window), window)


def ref_spline_filter(data, nsegs):
    index = np.arange(len(data))
    nknots = max(2, nsegs + 1)
    knots = np.linspace(index[0], index[-1], nknots + 2)[1:-2]
    return LSQUnivariateSpline(index, data, knots)(index)


def ref_periodogram(data, min_period=4, max_period=None, max_fft_period=512, min_fft_cycles=3.0):
    if max_period is None:
        max_period = int(min(len(data) / min_fft_cycles, max_fft_period))
    nperseg = min(max_period * 2, len(data) // 2)
    freqs, power = signal.welch(data, 1.0, scaling="spectrum", nperseg=nperseg)
    periods = np.array([int(round(1.0 / f)) for f in freqs[1:]])
    power = power[1:]
    idx = 1
    while idx < len(periods):
        if periods[idx] == periods[idx - 1]:
            power[idx - 1] = max(power[idx - 1], power[idx], key=abs)
            periods = np.delete(periods, idx)
            power = np.delete(power, idx)
        else:
            idx += 1
    power[periods == nperseg] = 0
    min_i = max(len(periods[periods >= max_period]) - 1, 0)
    max_i = len(periods[periods < min_period])
    return periods[min_i:len(periods) - max_i], power[min_i:len(power) - max_i]


def ref_periodogram_peaks(data, min_period=4, max_period=None, thresh=0.90):
    periods, power = ref_periodogram(data, min_period, max_period)
    if np.all(np.isclose(power, 0.0)):
        return None
    result = []
    keep = max(power) * thresh
    while True:
        peak_i = power.argmax()
        if power[peak_i] < keep:
            break
        result.append([periods[peak_i], power[peak_i],
                       periods[min(peak_i + 1, len(periods) - 1)], periods[max(peak_i - 1, 0)]])
        power[peak_i] = 0
    return result if result else None


def ref_gcv(data, period):
    phase = np.arange(len(data)) % period
    cycles = np.bincount(phase, minlength=period).astype(float)
    sum_y = np.bincount(phase, weights=data, minlength=period)
    sum_y2 = np.bincount(phase, weights=data * data, minlength=period)
    seasons = sum_y / cycles
    sse = sum_y2 - sum_y ** 2 / cycles
    cv_mse = np.sum((cycles / (cycles - 1.0)) ** 2 * sse) / len(data)
    if np.isclose(cv_mse, 0.0):
        cv_mse = 0.0
    return cv_mse, seasons


def ref_search(data, peaks):
    cv_mse, cv_period, period = np.inf, 0, 0
    for interval in sorted(peaks):
        period = max(period, interval[2])
        while period <= interval[3]:
            _mse, _seasons = ref_gcv(data, period)
            if _mse < cv_mse:
                cv_mse, cv_period = _mse, len(_seasons)
            period += 1
    return cv_period, cv_mse


def search_candidates(peaks):
    """The periods that the search of guess_period scores, in its order."""
    out, period = [], 0
    for interval in sorted(peaks):
        period = max(period, interval[2])
        while period <= interval[3]:
            out.append(period)
            period += 1
    return out


def ref_guess_period(data, periodogram_thresh=0.5, max_period=512):
    adj_max_period = min(len(data) // 3, max_period)
    trend_s = ref_fit_median_trend(data, period=adj_max_period)
    peaks = ref_periodogram_peaks(data - trend_s)
    if peaks is None:
        return 0
    periods, scores = zip(*[(p[0], p[1]) for p in peaks])
    period = int(round(np.average(periods, weights=scores)))
    window = period * 2 - 1
    nsegs = len(data) // (window * 2) + 1
    data = data - ref_aglet(ref_spline_filter(data, nsegs), window)
    var = np.var(data)
    if np.isclose(var, 0.0):
        return 0
    peaks = ref_periodogram_peaks(data, thresh=periodogram_thresh)
    if peaks is None:
        return 0
    cv_period, cv_mse = ref_search(data, peaks)
    if 1 - cv_mse / var >= 0.05 or np.isclose(cv_mse, 0.0):
        return cv_period
    return 0


# ---------------------------------------------------------------- timing

def make_series(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return (10 * np.sin(2 * np.pi * t / 24) + 4 * np.sin(2 * np.pi * t / 168) + 0.0005 * t
            + rng.normal(0.0, 2.0, n))


def line(name, ours, ref):
    print(f"{name:<34} ours {ours * 1e3:10.2f} ms   reference {ref * 1e3:10.2f} ms   ratio {ref / ours:7.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--length", type=int, default=100_000)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    data = make_series(args.length)

    t_ours, p_ours = best_of(lambda: cf.guess_period(data), args.repeat)
    t_ref, p_ref = best_of(lambda: ref_guess_period(data), args.repeat)
    if p_ours != p_ref:
        raise SystemExit(f"guess_period differs: velmora {p_ours}, reference {p_ref}")
    line(f"guess_period (n={args.length}, -> {p_ours})", t_ours, t_ref)

    period = min(len(data) // 3, 512)
    t_ours, trend_ours = best_of(lambda: cf.fit_median_trend(data, period=period), args.repeat)
    t_ref, trend_ref = best_of(lambda: ref_fit_median_trend(data, period), args.repeat)
    if not np.array_equal(trend_ours, trend_ref):
        raise SystemExit("fit_median_trend differs from the reference")
    line(f"fit_median_trend (window {2 * period - 1})", t_ours, t_ref)

    peaks = cf.periodogram_peaks(data, thresh=0.5)
    candidates = search_candidates(peaks)
    t_ours, _ = best_of(lambda: [cf.generalized_cross_validation_error(data, p) for p in candidates], args.repeat)
    t_ref, _ = best_of(lambda: [ref_gcv(data, p) for p in candidates], args.repeat)
    line(f"seasonal-means errors ({len(candidates)} periods)", t_ours, t_ref)

if __name__ == "__main__":
    main()
