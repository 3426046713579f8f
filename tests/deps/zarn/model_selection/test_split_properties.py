"""Properties of the splitters on random sizes, and agreement with a plain-Python
statement of each fold rule wherever the folds are defined."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from velmora.deps.zarn.model_selection import (
    ForwardTrialSplit,
    RandomTimeSeriesForecastSplit,
    TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit,
    TimeSeriesTumblingWindowSplit,
    TrainKFold,
)

rows = st.integers(min_value=0, max_value=60)
counts = st.integers(min_value=-2, max_value=25)
quick = settings(max_examples=120, deadline=None)


def check_folds(got, n, time_ordered=True):
    """Positions within the rows, ascending; for the time-ordered splitters each part is one
    run of consecutive rows and training comes before testing."""
    for train, test in got:
        for part in (train, test):
            assert all(0 <= i < n for i in part)
            assert part == sorted(set(part))
            if time_ordered and part:
                assert part == list(range(part[0], part[0] + len(part)))
        if time_ordered and train and test:
            assert train[-1] < test[0]


def literal(n, pairs):
    idx = np.arange(n)
    return [(idx[a:b].tolist(), idx[c:d].tolist()) for a, b, c, d in pairs]


@quick
@given(n=rows, k=counts)
def test_holdout(n, k, run):
    got, error = run(TimeSeriesTrainTestSplit(k), n)
    if error is None:
        check_folds(got, n)
        assert len(got) == 1 == TimeSeriesTrainTestSplit(k).get_n_splits()
        assert got == literal(n, [(0, n - k, n - k, n)])
    else:
        assert k > n or k < 0


@quick
@given(n=rows, P=counts, h=counts)
def test_forward_trials(n, P, h, run):
    splitter = ForwardTrialSplit(P, h)
    got, error = run(splitter, n)
    if error is None:
        check_folds(got, n)
        assert len(got) == splitter.get_n_splits()
        assert got == literal(n, [(0, s, s, s + h) for s in range(n - P - h + 1, n - h + 1)])
        if got:
            assert got[-1][1] == list(range(n - h, n))  # the last trial tests the last h rows
    else:
        # refused exactly when a fold could not be placed on the rows (or a count is negative)
        assert P > n or P < 0 or h < 0 or P + h - 1 > n


@quick
@given(n=rows, K=counts, m=counts)
def test_tumbling_windows(n, K, m, run):
    splitter = TimeSeriesTumblingWindowSplit(K, m)
    got, error = run(splitter, n)
    if error is None:
        check_folds(got, n)
        assert len(got) == splitter.get_n_splits()
        assert got == literal(n, [(0, s, s, s + m) for s in range(n - K * m, n, m)])
        assert [i for _, test in got for i in test] == list(range(n - K * m, n))  # adjacent, no overlap
        assert all(train for train, _ in got)
    else:
        assert K * m >= n or m <= 0 or K < 0


@quick
@given(n=rows, L=counts, t=counts, g=counts)
def test_sliding_windows(n, L, t, g, run):
    if L < t:
        with pytest.raises(ValueError):
            TimeSeriesSlidingSplit(L, t, g)
        return
    got, error = run(TimeSeriesSlidingSplit(L, t, g), n)
    if error is None:
        check_folds(got, n)
        assert len(got) == -(-(n - g - L) // t)
        assert got == literal(n, [(s - L, s, s + g, s + g + t) for s in range(L, n - g, t)])
        assert all(len(train) == L and 1 <= len(test) <= t for train, test in got)
    else:
        assert L + t + g > n or t <= 0 or L < 0 or g < 0


@quick
@given(n=rows, k=counts)
def test_kfold_sliding_blocks(n, k, run):
    splitter = TimeSeriesKFoldSlidingSplit(k)
    got, error = run(splitter, n)
    if error is None:
        check_folds(got, n)
        assert len(got) == splitter.get_n_splits()
        size, rest = divmod(n, k + 1)
        assert got == literal(n, [(i * size, size + rest + i * size, size + rest + i * size,
                                   2 * size + rest + i * size) for i in range(k)])
    else:
        assert k + 1 > n or k < 0


@quick
@given(data=st.data(), n=st.integers(min_value=2, max_value=60), k=st.integers(min_value=2, max_value=8))
def test_anomaly_folds(data, n, k, run):
    first = data.draw(st.integers(min_value=0, max_value=n - 1))
    window = data.draw(st.integers(min_value=-5, max_value=first + 2))
    y = np.zeros(n)
    y[first] = 1
    got, error = run(TimeSeriesADSplit(k), n, y, prefailure_window=window)
    start = first - window
    if error is None:
        check_folds(got, n)
        assert len(got) == k
        train_size, test_size = start // k, (n - start) // k
        s0 = start + (n - start) % k
        assert got == literal(n, [(i * train_size, (i + 1) * train_size, s0 + i * test_size, s0 + (i + 1) * test_size)
                                  for i in range(k)])
        assert all(t < start for train, _ in got for t in train)
        assert all(t >= start for _, test in got for t in test)
    else:
        assert k > n or start < 0 or start // k == 0 or (n - start) // k <= 0


@quick
@given(n=rows, k=st.integers(min_value=2, max_value=25), w=counts, seed=st.integers(0, 5))
def test_random_forecast_folds(n, k, w, seed, run):
    splitter = RandomTimeSeriesForecastSplit(k, w, seed)
    got, error = run(splitter, n)
    if error is None:
        check_folds(got, n)
        assert len(got) == splitter.get_n_splits()
        starts = [len(train) for train, _ in got]
        assert len(set(starts)) == k
        assert all(n // 2 <= s <= n - w - 1 for s in starts)
        assert got == literal(n, [(0, s, s, s + w) for s in starts])
        assert got == run(splitter, n)[0]
    else:
        assert w > n or n - w - n // 2 < k or w < 0


@quick
@given(n=rows, k=st.integers(min_value=1, max_value=12), shuffle=st.booleans())
def test_train_kfold(n, k, shuffle, run):
    splitter = TrainKFold(k, shuffle=shuffle, random_state=0 if shuffle else None)
    got, error = run(splitter, n)
    if error is None:
        check_folds(got, n, time_ordered=False)
        assert len(got) == splitter.get_n_splits()
        assert all(train == test for train, test in got)
        if k > 1:
            left_out = sorted(i for train, _ in got for i in set(range(n)) - set(train))
            assert left_out == list(range(n))  # every row is left out of exactly one fold
    else:
        assert k > n
