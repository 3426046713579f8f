import inspect
import logging
import random

import numpy as np
import pandas as pd
import pytest

import velmora.deps.zarn.model_selection as package
from velmora.deps.zarn.model_selection import _split
from velmora.deps.zarn.model_selection._split import (
    ADTrainTestSplit,
    ForwardTrialSplit,
    RandomTimeSeriesForecastSplit,
    TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit,
    TimeSeriesTumblingWindowSplit,
    TrainKFold,
)

ALL_SPLITTERS = [
    TrainKFold,
    TimeSeriesADSplit,
    ADTrainTestSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesTrainTestSplit,
    ForwardTrialSplit,
    TimeSeriesTumblingWindowSplit,
    RandomTimeSeriesForecastSplit,
]


def rows(text):
    """Positions from inclusive runs: "0-3,7" -> [0, 1, 2, 3, 7]; "" -> []."""
    out = []
    for run in filter(None, text.split(",")):
        lo, _, hi = run.partition("-")
        out.extend(range(int(lo), int(hi or lo) + 1))
    return out


def folds(text_folds):
    """["0-9|10-13", ...] -> [([0..9], [10..13]), ...]"""
    return [tuple(rows(part) for part in fold.split("|")) for fold in text_folds]


def labels(n, anomalies):
    y = np.zeros(n)
    y[list(anomalies)] = 1
    return y


FOLD_CASES = [
    # one holdout fold
    (TimeSeriesTrainTestSplit(), 20, ["0-9|10-19"]),
    (TimeSeriesTrainTestSplit(11), 20, ["0-8|9-19"]),
    (TimeSeriesTrainTestSplit(20), 20, ["|0-19"]),
    (TimeSeriesTrainTestSplit(0), 20, ["0-19|"]),
    # forward trials
    (ForwardTrialSplit(), 20, ["0-11|12-16", "0-12|13-17", "0-13|14-18", "0-14|15-19"]),
    (ForwardTrialSplit(1, 1), 20, ["0-18|19"]),
    (ForwardTrialSplit(20, 1), 20, ["|0"] + [f"0-{s - 1}|{s}" for s in range(1, 20)]),
    (ForwardTrialSplit(16, 5), 20, ["|0-4"] + [f"0-{s - 1}|{s}-{s + 4}" for s in range(1, 16)]),
    (ForwardTrialSplit(0), 20, []),
    # tumbling windows
    (TimeSeriesTumblingWindowSplit(3, 5), 20, ["0-4|5-9", "0-9|10-14", "0-14|15-19"]),
    (TimeSeriesTumblingWindowSplit(), 21, ["0|1-5", "0-5|6-10", "0-10|11-15", "0-15|16-20"]),
    (TimeSeriesTumblingWindowSplit(0, 5), 20, []),
    # sliding windows
    (TimeSeriesSlidingSplit(), 20, ["0-9|10-13", "4-13|14-17", "8-17|18-19"]),
    (TimeSeriesSlidingSplit(time_gap=2), 20, ["0-9|12-15", "4-13|16-19"]),
    (TimeSeriesSlidingSplit(time_gap=3), 20, ["0-9|13-16", "4-13|17-19"]),
    (TimeSeriesSlidingSplit(), 14, ["0-9|10-13"]),
    (TimeSeriesSlidingSplit(training_len=4, test_len=4), 12, ["0-3|4-7", "4-7|8-11"]),
    # k-fold sliding blocks
    (TimeSeriesKFoldSlidingSplit(), 20, ["0-4|5-9", "5-9|10-14", "10-14|15-19"]),
    (TimeSeriesKFoldSlidingSplit(), 22, ["0-6|7-11", "5-11|12-16", "10-16|17-21"]),
    (TimeSeriesKFoldSlidingSplit(), 4, ["0|1", "1|2", "2|3"]),
    (TimeSeriesKFoldSlidingSplit(n_splits=1), 20, ["0-9|10-19"]),
    (TimeSeriesKFoldSlidingSplit(n_splits=0), 20, []),
    # folds that test on their own training rows
    (TrainKFold(2), 4, ["2-3|2-3", "0-1|0-1"]),
    (TrainKFold(2), 5, ["3-4|3-4", "0-2|0-2"]),
    (TrainKFold(5), 10, ["2-9|2-9", "0-1,4-9|0-1,4-9", "0-3,6-9|0-3,6-9", "0-5,8-9|0-5,8-9", "0-7|0-7"]),
    (TrainKFold(1), 7, ["0-6|0-6"]),
]


@pytest.mark.parametrize("splitter, n, expected", FOLD_CASES, ids=lambda v: repr(v) if not isinstance(v, list) else "")
def test_folds_on_small_series(splitter, n, expected, as_lists):
    assert as_lists(splitter.split(np.zeros((n, 2)))) == folds(expected)


ANOMALY_CASES = [
    # (rows, first anomalous row, prefailure window, folds)
    (20, 12, 2, ["0-2|11-13", "3-5|14-16", "6-8|17-19"]),  # rows 9, 10 in no fold
    (20, 12, 0, ["0-3|14-15", "4-7|16-17", "8-11|18-19"]),  # rows 12, 13 in no fold
    (20, 17, 0, ["0-4|17", "5-9|18", "10-14|19"]),
    (20, 12, -2, ["0-3|14-15", "4-7|16-17", "8-11|18-19"]),  # test start after the anomaly
]


@pytest.mark.parametrize("n, first, window, expected", ANOMALY_CASES)
def test_anomaly_split_folds(n, first, window, expected, as_lists):
    y = labels(n, [first, n - 1])
    got = as_lists(TimeSeriesADSplit().split(np.zeros((n, 1)), y, prefailure_window=window))
    assert got == folds(expected)


ERROR_CASES = [
    (TimeSeriesTrainTestSplit(21), 20, ValueError,
     "Cannot have size of test data = 21 greater than the number of samples: 20."),
    (ForwardTrialSplit(21), 20, ValueError, "Cannot have (n_prediction)=21 greater than the number of samples: 20."),
    (TimeSeriesTumblingWindowSplit(), 20, ValueError,
     "Cannot have (n_splits*split_size)=20 greater than the number of samples: 20."),
    (TimeSeriesTumblingWindowSplit(2, 0), 20, ValueError, "range() arg 3 must not be zero"),
    (TimeSeriesSlidingSplit(), 13, ValueError,
     "Cannot have (training_len + test_len + time_gap)=14 greater than the number of samples: 13."),
    (TimeSeriesSlidingSplit(training_len=4, test_len=0), 20, ValueError, "range() arg 3 must not be zero"),
    (TimeSeriesKFoldSlidingSplit(), 3, ValueError,
     "Cannot have number of folds =4 greater than the number of samples: 3."),
    (TimeSeriesKFoldSlidingSplit(-1), 20, ZeroDivisionError, "integer division or modulo by zero"),
    (RandomTimeSeriesForecastSplit(), 20, ValueError, "Time Series is too short for the given parameters"),
    (RandomTimeSeriesForecastSplit(pred_win=21), 20, ValueError,
     "Cannot have (pred_win)=21 greater than the number of samples: 20."),
    (RandomTimeSeriesForecastSplit(pred_win=20), 20, ValueError, "Time Series is too short for the given parameters"),
    (TrainKFold(11), 10, ValueError, "Cannot have number of splits n_splits=11 greater than the number of samples"),
    # too few rows for the forward trials: the first windows would start before row 0
    (ForwardTrialSplit(17, 5), 20, ValueError,
     "Cannot have (n_prediction + prediction_step - 1)=21 greater than the number of samples: 20."),
    (ForwardTrialSplit(4, 20), 20, ValueError,
     "Cannot have (n_prediction + prediction_step - 1)=23 greater than the number of samples: 20."),
    # negative row counts and fold counts
    (TimeSeriesTrainTestSplit(-1), 20, ValueError, "Cannot have a negative n_test_size: -1."),
    (ForwardTrialSplit(-2), 20, ValueError, "Cannot have a negative n_prediction: -2."),
    (ForwardTrialSplit(2, -1), 20, ValueError, "Cannot have a negative prediction_step: -1."),
    (TimeSeriesTumblingWindowSplit(-1, 5), 20, ValueError, "Cannot have a negative n_splits: -1."),
    (TimeSeriesTumblingWindowSplit(2, -3), 20, ValueError, "Cannot have a negative split_size: -3."),
    (TimeSeriesSlidingSplit(time_gap=-12), 20, ValueError, "Cannot have a negative time_gap: -12."),
    (TimeSeriesSlidingSplit(training_len=-1, test_len=-2), 20, ValueError, "Cannot have a negative training_len: -1."),
    (TimeSeriesKFoldSlidingSplit(-3), 20, ValueError, "Cannot have a negative n_splits: -3."),
    (RandomTimeSeriesForecastSplit(2, pred_win=-1), 20, ValueError, "Cannot have a negative pred_win: -1."),
    # row counts must be integers
    (TimeSeriesTrainTestSplit(2.5), 20, TypeError, "'float' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("splitter, n, error, text", ERROR_CASES, ids=lambda v: repr(v) if not isinstance(v, str) else "")
def test_errors_come_with_the_first_fold_request(splitter, n, error, text):
    generator = splitter.split(np.zeros((n, 1)))  # the call itself checks nothing
    with pytest.raises(error) as info:
        next(generator)
    assert str(info.value).startswith(text)
    with pytest.raises(StopIteration):  # a generator that failed is finished
        next(generator)
    with pytest.raises(error):  # and the splitter stays usable
        next(splitter.split(np.zeros((n, 1))))


@pytest.mark.parametrize(
    "splitter, expected",
    [
        (TimeSeriesTrainTestSplit(), 1),
        (TimeSeriesTrainTestSplit(15), 1),
        (ForwardTrialSplit(7, 2), 7),
        (ForwardTrialSplit(0), 0),
        (TimeSeriesTumblingWindowSplit(), 4),
        (TimeSeriesSlidingSplit(), -1),
        (TimeSeriesSlidingSplit(n_splits=3), 3),
        (TimeSeriesKFoldSlidingSplit(), 3),
        (RandomTimeSeriesForecastSplit(), 10),
        (TimeSeriesADSplit(), 3),
        (TrainKFold(1), 1),
        (TrainKFold(4), 4),
    ],
    ids=repr,
)
def test_get_n_splits_reports_the_stored_count(splitter, expected):
    assert splitter.get_n_splits() == expected
    assert splitter.get_n_splits(np.zeros((3, 1)), [1, 2, 3], None) == expected


def test_module_names():
    assert _split.LOGGER is logging.getLogger("velmora.deps.zarn.model_selection._split")
    assert _split.KFold.__name__ == "KFold" and _split._BaseKFold.__name__ == "_BaseKFold"
    assert _split.random is random and _split.np is np and _split.pd is pd
    for cls in ALL_SPLITTERS:
        assert getattr(package, cls.__name__) is cls
        assert cls.__module__ == "velmora.deps.zarn.model_selection._split"


def test_bases_and_constructors():
    assert issubclass(TrainKFold, _split.KFold)
    for cls in ALL_SPLITTERS[1:]:
        if cls is not ADTrainTestSplit:
            assert _split._BaseKFold in cls.__bases__
    assert ADTrainTestSplit.__bases__ == (object,)
    assert str(inspect.signature(TrainKFold)) == "(n_splits, *, shuffle=False, random_state=None)"
    assert str(inspect.signature(TimeSeriesADSplit.split)) == "(self, X, y, groups=None, prefailure_window=0)"
    with pytest.raises(TypeError):
        TrainKFold()
    with pytest.raises(TypeError):
        TrainKFold(3, True)  # shuffle is keyword-only

    assert vars(TimeSeriesSlidingSplit()) == {"n_splits": -1, "training_len": 10, "test_len": 4, "time_gap": 0}
    assert vars(TimeSeriesTrainTestSplit(7)) == {"n_splits": 1, "n_test_size": 7}
    assert vars(ForwardTrialSplit(3, 2)) == {"n_splits": 3, "n_prediction": 3, "prediction_step": 2}
    assert vars(TimeSeriesADSplit()) == {"n_splits": 3, "shuffle": False, "random_state": None}
    # TrainKFold stores its parameters without the k-fold base's checks
    assert vars(TrainKFold(1, random_state=5)) == {"n_splits": 1, "shuffle": False, "random_state": 5}


def test_random_splitter_keeps_its_seed_although_the_base_refuses_it():
    splitter = RandomTimeSeriesForecastSplit()
    assert vars(splitter) == {"n_splits": 10, "shuffle": False, "random_state": 42, "pred_win": 1}
    assert RandomTimeSeriesForecastSplit(3, 2, None).random_state is None
    # the base's own checks of n_splits still apply
    with pytest.raises(ValueError, match="n_splits=2 or more"):
        RandomTimeSeriesForecastSplit(n_splits=1)
    with pytest.raises(ValueError, match="n_splits=2 or more"):
        TimeSeriesADSplit(n_splits=1)


def test_sliding_constructor_refuses_a_training_window_shorter_than_the_test_window():
    with pytest.raises(ValueError) as info:
        TimeSeriesSlidingSplit(training_len=4, test_len=5)
    assert "training_len=4" in str(info.value) and "test_len=5" in str(info.value)
    TimeSeriesSlidingSplit(training_len=4, test_len=4)


@pytest.mark.parametrize("cls", [c for c in ALL_SPLITTERS if c is not ADTrainTestSplit])
def test_split_is_a_generator_and_folds_are_views_of_one_index_array(cls):
    splitter = cls(2) if cls is TrainKFold else cls()
    n = 40
    y = labels(n, [30])
    generator = splitter.split(np.zeros((n, 1)), y)
    assert inspect.isgenerator(generator)
    assert generator.__qualname__ == f"{cls.__name__}.split"
    got = list(generator)
    assert got
    for train, test in got:
        assert train.dtype == np.int64 and test.dtype == np.int64
        if cls is TrainKFold:
            assert train is test
        else:
            assert train.base is test.base is got[0][0].base
            assert got[0][0].base.tolist() == list(range(n))


def test_two_runs_give_equal_folds_and_split_reads_the_attributes_when_it_runs(as_lists):
    splitter = TimeSeriesTumblingWindowSplit(3, 5)
    X = np.zeros((20, 1))
    assert as_lists(splitter.split(X)) == as_lists(splitter.split(X))
    pending = splitter.split(X)
    splitter.n_splits = 2
    assert as_lists(pending) == folds(["0-9|10-14", "0-14|15-19"])


def test_forward_trial_fold_count_is_fixed_at_construction():
    splitter = ForwardTrialSplit(4, 5)
    splitter.n_splits = 2
    assert splitter.get_n_splits() == 2
    assert len(list(splitter.split(np.zeros((20, 1))))) == 4


def test_holdout_warns_when_the_test_set_is_the_larger(caplog):
    X = np.zeros((20, 1))
    with caplog.at_level(logging.WARNING, logger=_split.LOGGER.name):
        list(TimeSeriesTrainTestSplit(10).split(X))
        list(TimeSeriesTrainTestSplit(0).split(X))
        with pytest.raises(ValueError):
            next(TimeSeriesTrainTestSplit(21).split(X))
        assert caplog.records == []
        generator = TimeSeriesTrainTestSplit(11).split(X)
        assert caplog.records == []
        next(generator)
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.WARNING, "method should use more training data than testing data")
    ]


def test_input_lengths_are_checked_before_the_class_checks():
    generator = TimeSeriesTrainTestSplit(21).split(np.zeros((20, 1)), np.zeros(19))
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        next(generator)


@pytest.mark.parametrize("X", [list(range(6)), pd.DataFrame({"a": range(6)}), np.zeros((6, 3))], ids=type)
def test_inputs_count_rows(X, as_lists):
    assert as_lists(TimeSeriesTrainTestSplit(2).split(X)) == folds(["0-3|4-5"])


# ---------------------------------------------------------------- random forecast splitter


def test_random_splitter_draws_with_the_seeded_process_generator(as_lists):
    X = np.zeros((22, 1))
    got = as_lists(RandomTimeSeriesForecastSplit().split(X))
    random.seed(42)
    starts = random.sample(range(11, 21), 10)
    assert got == [(list(range(s)), [s]) for s in starts]
    assert sorted(starts) == list(range(11, 21))  # every admissible start once; row 21 never


def test_random_splitter_windows_and_repeatability(as_lists):
    X = np.zeros((20, 1))
    splitter = RandomTimeSeriesForecastSplit(5, 2, random_state=7)
    first = as_lists(splitter.split(X))
    list(RandomTimeSeriesForecastSplit(3, 1, random_state=99).split(np.zeros((21, 1))))
    assert as_lists(splitter.split(X)) == first
    starts = [test[0] for _, test in first]
    assert len(set(starts)) == 5 and all(10 <= s <= 17 for s in starts)
    assert all(test == [s, s + 1] and train == list(range(s)) for (train, test), s in zip(first, starts))


def test_random_splitter_seeds_on_the_first_request_and_not_after_a_failed_check():
    random.seed(3)
    state = random.getstate()
    generator = RandomTimeSeriesForecastSplit(random_state=1).split(np.zeros((30, 1)))
    assert random.getstate() == state
    with pytest.raises(ValueError):
        next(RandomTimeSeriesForecastSplit().split(np.zeros((20, 1))))
    assert random.getstate() == state
    next(generator)
    assert random.getstate() != state


def test_random_splitter_unusable_seed_fails_with_the_host_error():
    with pytest.raises(TypeError):
        next(RandomTimeSeriesForecastSplit(2, random_state=[1]).split(np.zeros((30, 1))))


# ---------------------------------------------------------------- anomaly detection


@pytest.mark.parametrize(
    "y, expected",
    [
        (labels(20, [12]), (0, 10)),
        (np.where(labels(20, [12]) == 1, 1.0, -1.0), (0, 10)),  # -1 is normal, 1.0 an anomaly
        (pd.Series(labels(20, [12, 15])), (0, 10)),
        (np.array([0, 0, 1.4, 2, 1]), (0, 0)),  # 1.4 casts to 1
        (labels(20, [2]), (0, 0)),
    ],
)
def test_ad_train_test_split(y, expected):
    assert ADTrainTestSplit.ad_train_test_split(None, y, prefailure_window=2) == expected
    assert ADTrainTestSplit().ad_train_test_split(None, y, 2) == expected


def test_ad_train_test_split_window_before_the_first_row_is_a_value_error():
    with pytest.raises(ValueError) as info:
        ADTrainTestSplit.ad_train_test_split(None, labels(20, [12]), prefailure_window=13)
    assert str(info.value) == (
        "prefailure window is set to a value higher than             number of prefailure samples in the data"
    )
    with pytest.raises(ValueError, match="prefailure window"):
        next(TimeSeriesADSplit().split(np.zeros((20, 1)), labels(20, [12]), prefailure_window=13))


def test_labels_without_an_anomaly_are_a_value_error_not_an_empty_split():
    y = np.zeros(20)
    with pytest.raises(ValueError, match="No anomalous label"):
        ADTrainTestSplit.ad_train_test_split(None, y)
    generator = TimeSeriesADSplit().split(np.zeros((20, 1)), y)
    with pytest.raises(ValueError, match="No anomalous label"):
        next(generator)


@pytest.mark.parametrize(
    "first, window, error, text",
    [
        (12, 12, ValueError, "range() arg 3 must not be zero"),  # no normal rows left to train on
        (18, 0, ValueError, "range() arg 3 must not be zero"),  # fewer test rows than folds
        (12, -9, ValueError, "Cannot have a test start (21) after the last sample: the number of samples is 20."),
    ],
)
def test_anomaly_split_without_room_for_the_folds(first, window, error, text):
    generator = TimeSeriesADSplit().split(np.zeros((20, 1)), labels(20, [first]), prefailure_window=window)
    with pytest.raises(error) as info:
        next(generator)
    assert str(info.value) == text


def test_anomaly_split_checks_the_fold_count_first():
    with pytest.raises(ValueError) as info:
        next(TimeSeriesADSplit(n_splits=3).split(np.zeros((2, 1)), np.zeros(2)))
    assert str(info.value) == "Cannot have number of folds =3 greater than the number of samples: 2."


def test_anomaly_labels_may_be_a_list_in_split_but_not_in_ad_train_test_split():
    y = labels(20, [12]).tolist()
    assert len(list(TimeSeriesADSplit().split(np.zeros((20, 1)), y))) == 3
    with pytest.raises(AttributeError):
        ADTrainTestSplit.ad_train_test_split(None, y)


def test_anomaly_split_reads_ad_train_test_split_from_the_module(monkeypatch, as_lists):
    class Fixed:
        @classmethod
        def ad_train_test_split(cls, X, y, prefailure_window=0):
            return 0, 6

    monkeypatch.setattr(_split, "ADTrainTestSplit", Fixed)
    got = as_lists(TimeSeriesADSplit(2).split(np.zeros((10, 1)), np.zeros(10)))
    assert got == folds(["0-2|6-7", "3-5|8-9"])


def test_train_kfold_matches_the_k_fold_training_sets():
    X = np.zeros((11, 1))
    ours = TrainKFold(3, shuffle=True, random_state=0)
    theirs = _split.KFold(3, shuffle=True, random_state=0)
    assert [t.tolist() for t, _ in ours.split(X)] == [t.tolist() for t, _ in theirs.split(X)]


# A seed coming out of numpy code is a numpy integer: it draws the folds the int draws.
NUMPY_INTEGER_SEEDS = [np.int64, np.int32, np.int16, np.uint8, np.uint64, np.array]


@pytest.mark.parametrize("as_seed", NUMPY_INTEGER_SEEDS)
def test_random_forecast_splitter_takes_a_numpy_integer_seed_as_the_int(as_seed):
    X = np.zeros((43, 2))
    expected = [(list(a), list(b)) for a, b in RandomTimeSeriesForecastSplit(6, 3, 23).split(X)]
    got = [(list(a), list(b)) for a, b in RandomTimeSeriesForecastSplit(6, 3, as_seed(23)).split(X)]
    assert got == expected
    set_later = RandomTimeSeriesForecastSplit(6, 3)
    set_later.random_state = as_seed(23)
    assert [(list(a), list(b)) for a, b in set_later.split(X)] == expected


@pytest.mark.parametrize("seed, error", [([3], TypeError), (np.bool_(True), TypeError)])
def test_random_forecast_splitter_leaves_other_seeds_to_the_generator(seed, error):
    with pytest.raises(error):
        next(RandomTimeSeriesForecastSplit(2, 2, seed).split(np.zeros((30, 1))))
