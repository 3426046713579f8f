"""Which training scores a threshold's scale leaves out: a handful of events at unrelated
times is set aside (however alike they are), a pattern seen again and again at one lag stays."""
import numpy as np
import pytest

from _thresholds_probe import far_above


def noise(rows, rng):
    """Scores of clean rows: positive, skewed, about 1 apart."""
    return np.abs(rng.normal(2.0, 1.0, size=rows)) + 0.3 * rng.random(rows)


def events_at(scores, starts, length, height):
    """Scores `height` standard deviations of the clean scores above their mean, for `length`
    scores from each start (a window model's windows holding one spike, or a forecaster's one row)."""
    out = scores.copy()
    level = scores.mean() + height * scores.std()
    rows = np.concatenate([np.arange(s, s + length) for s in starts])
    out[rows] = level * (1 + 0.02 * np.random.default_rng(len(rows)).random(len(rows)))
    return out, set(rows.tolist())


def spread_starts(rng, end, count, apart):
    """`count` places at random in [0, end), each at least `apart` after the one before."""
    while True:
        starts = np.sort(rng.choice(end, count, replace=False))
        if np.all(np.diff(starts) >= apart):
            return starts


# (rows, events, length of an event's scores, span)
SPIKE_SHAPES = [(rows, count, length, span)
                for rows, count in ((600, 2), (600, 4), (600, 6), (1200, 3), (1200, 5), (2000, 4), (2000, 6))
                for length, span in ((1, 10), (10, 10), (1, 1))]


@pytest.mark.parametrize("rows, count, length, span", SPIKE_SHAPES)
def test_isolated_spikes_are_set_aside_however_alike(rows, count, length, span):
    """Spikes at unrelated times, all of one height (20 noise deviations) or of heights from 15
    to 30, each judged with the others in the scale stood too few deviations above it and
    none was set aside (three equal spikes among 1,200 forecast errors: the threshold rose
    past them)."""
    for seed in range(6):
        rng = np.random.default_rng(seed)
        starts = spread_starts(rng, rows - length, count, 2 * max(span, length))
        heights = [20.0] if seed % 2 else list(rng.uniform(15, 30, size=1))
        scores, rows_hit = events_at(noise(rows, rng), starts, length, heights[0])
        aside = set(np.flatnonzero(far_above(scores, span)).tolist())
        assert aside == rows_hit, f"seed {seed}, spikes at {starts.tolist()}"


# (rows, a day's rows, the events' places in a day, length of an event's scores, span)
RECURRING = [
    (600, 288, (144, 0), 9, 10),          # a daily step up and down, two days of 5-minute rows
    (600, 288, (144, 0), 1, 10),          # the same as a forecaster's errors: one row per step
    (900, 288, (96, 240), 9, 10),         # a step up at 8:00, down at 20:00
    (2000, 288, (100,), 1, 10),           # one event a day, seven days
    (504, 168, (0, 120), 1, 1),           # hourly rows: the weekend's start and end, three weeks
]


@pytest.mark.parametrize("rows, period, places, length, span", RECURRING)
def test_a_pattern_seen_at_one_lag_stays_in_the_scale(rows, period, places, length, span):
    rng = np.random.default_rng(3)
    starts = sorted(s for p in places for s in range(p or period, rows - length, period))
    scores, _ = events_at(noise(rows, rng), starts, length, 40.0)
    assert not far_above(scores, span).any()
    # one day's event a row late still recurs
    moved = list(starts)
    moved[1] += 1
    scores, _ = events_at(noise(rows, rng), moved, length, 40.0)
    assert not far_above(scores, span).any()


@pytest.mark.parametrize("rows, share", [(1200, 0.02), (2000, 0.05)])
def test_frequent_bursts_stay_in_the_scale(rows, share):
    """An idle metric's bursts in a few percent of its rows are how it behaves, however
    unrelated their times: a handful is fewer than 16 events, or at most one in 80 scores."""
    rng = np.random.default_rng(1)
    scores, _ = events_at(noise(rows, rng), spread_starts(rng, rows, int(share * rows), 3), 1, 30.0)
    assert not far_above(scores, 1).any()


@pytest.mark.parametrize("count", [2, 3])
def test_equally_spaced_spikes_too_few_to_recur_are_set_aside(count):
    """Two or three spikes one lag apart are events, not a pattern: a pattern needs four stretches."""
    rng = np.random.default_rng(0)
    scores, rows_hit = events_at(noise(300, rng), [60 + 90 * i for i in range(count)], 1, 20.0)
    assert set(np.flatnonzero(far_above(scores, 10)).tolist()) == rows_hit
