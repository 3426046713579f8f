"""CadenceKit: initial training sizes, season period, time-ordered splits and metrics."""

import math
import os
import sys
import types

import numpy as np
import pytest
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

from velmora.tolmar.cadence_kit import CadenceKit


def context(result=None, error=None, calls=None):
    """An engine context whose season selector returns `result` (or raises `error`)."""

    class Selector:
        def __init__(self, delta):
            if calls is not None:
                calls.append(("selector", delta))

        def get_multi_season_length(self, k, x):
            if calls is not None:
                calls.append(("query", k, x))
            if error is not None:
                raise error
            return result

    return types.SimpleNamespace(forecasters=types.SimpleNamespace(season_selector=Selector))


@pytest.mark.parametrize("trial, n, expected", [
    (0, 1000, 1000), (1, 1000, 750), (2, 1001, 501), (3, 10, 3), (4, 123, -1), (0, 500000, 300000),
    (1, 500000, 175000), (3, 400000, 0), (2, 800000, -100000), (5, 100, -25),
])
def test_arima_init_size(trial, n, expected):
    assert CadenceKit.get_arima_init_size(trial, n) == expected


@pytest.mark.parametrize("n, seasons, expected", [
    (500, None, 500), (5000, None, 1000), (2000, [12], 2000), (5000, [12], 2200), (5000, [24, 7], 1000),
    (100000, [7, 3000], 2200), (100000, [3000], 6000), (3000, [2000], 2200), (1000000, [50000], 74582),
    (10000000, [2000000], 300000),
    # an empty season list: the series length up to 2200, then what None gives (no index error)
    (500, [], 500), (2000, [], 2000), (2200, [], 2200), (2201, [], 1000), (5000, [], 1000),
])
def test_bats_init_samples(n, seasons, expected):
    assert CadenceKit.get_bats_init_samples(n, seasons) == expected


def test_bats_init_samples_sorts_the_given_list():
    seasons = [24, 7]
    CadenceKit.get_bats_init_samples(5000, seasons)
    assert seasons == [7, 24]


@pytest.mark.parametrize("n, seasons, limits, expected", [
    (100, [7, 12], {}, (24, 12, 100, 12)),
    (1000, None, {}, (250, 125, 1000, -1)),
    (2000, None, {}, (300, 150, 1000, -1)),
    (20, None, {}, (10, 5, 20, -1)),
    (5, None, {}, (10, 5, 8, -1)),
    (100, [3], {}, (10, 5, 100, 3)),
    (100, [12.7], {}, (24, 12, 100, 12.7)),
    (1000, [24], dict(upper_limit=200, lower_limit=8), (48, 24, 1000, 24)),
    (1000, None, dict(upper_limit=200, lower_limit=8), (200, 100, 1000, -1)),
    (30, None, dict(upper_limit=200, lower_limit=8), (8, 4, 30, -1)),
])
def test_init_samples(n, seasons, limits, expected):
    ctx = context(None if seasons is None else list(seasons), error=None if seasons else ValueError("none"))
    assert CadenceKit.get_init_samples(list(range(n)), tl_context=ctx, **limits) == expected


@pytest.mark.parametrize("result, error, expected", [
    ([12, 7], None, (12, [7, 12])),
    ([24], None, (24, [24])),
    ([], None, (-1, [])),
    (None, RuntimeError("engine"), (-1, None)),
])
def test_season_periodicity(result, error, expected, caplog):
    calls = []
    assert CadenceKit.get_regular_season_periodicity([1.0, 2.0], tl_context=context(result, error, calls)) == expected
    assert calls[:2] == [("selector", 0.0), ("query", 2, [1.0, 2.0])]
    assert ("Cannot find seasons" in caplog.text) == (expected[0] == -1)


def test_season_periodicity_passes_interrupts():
    with pytest.raises(KeyboardInterrupt):
        CadenceKit.get_regular_season_periodicity([1.0], tl_context=context(error=KeyboardInterrupt()))


def test_season_periodicity_loads_the_native_engine(monkeypatch):
    monkeypatch.delenv("SESKO_LAZY_JVM", raising=False)
    t = np.arange(240)
    per, seasons = CadenceKit.get_regular_season_periodicity((10 * np.sin(2 * np.pi * t / 12) + t * 0.01).tolist())
    assert os.environ["SESKO_LAZY_JVM"] == "true"
    assert per == 12 and seasons[-1] == 12


@pytest.mark.parametrize("shape", [(-1,), (-1, 1)])
def test_season_periodicity_of_one_column_table(shape, capsys):
    import statsmodels.api as sm
    co2 = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().ffill().to_numpy()[:490]
    assert CadenceKit.get_regular_season_periodicity(co2.reshape(shape)) == (12, [12])
    assert CadenceKit.get_regular_season_periodicity(co2.reshape(shape).tolist()) == (12, [12])
    assert capsys.readouterr().out == ""


def test_season_periodicity_without_engine(monkeypatch, capsys, caplog):
    monkeypatch.setitem(sys.modules, "velmora.deps.sesko", None)
    assert CadenceKit.get_regular_season_periodicity([1.0, 2.0]) == (-1, None)
    assert capsys.readouterr().out == "Exception importing sesko\nException importing sesko twice\n"
    assert "Cannot find seasons" in caplog.text


def test_train_test_split():
    X = np.column_stack([np.arange(100, 110), np.arange(10) * 2.0])
    X_train, X_test, y_train, y_test = CadenceKit.ts_train_test_split(X, "ignored")
    assert X_test == [[8], [9]] and np.array_equal(y_test, X[8:]) and np.array_equal(X_train, X[:8])
    X_train, X_test, y_train, y_test = CadenceKit.ts_train_test_split(X, None, ts_icol_loc=[0])
    assert X_test == [[108], [109]] and np.array_equal(y_test, X[8:, 1:]) and np.array_equal(y_train, X[:8])


def test_train_test_splits(capsys, monkeypatch):
    X = np.arange(18.0).reshape(9, 2)
    X_train, X_test, y_train, y_test = CadenceKit.ts_train_test_splits(X)
    assert [len(a) for a in X_train] == [3, 6] and X_test == [[[3], [4], [5]], [[6], [7], [8]]]
    assert np.array_equal(y_test[1], X[6:]) and capsys.readouterr().out == ""
    monkeypatch.setattr(CadenceKit, "debug", True)
    X_train, X_test, y_train, y_test = CadenceKit.ts_train_test_splits(X, ts_icol_loc=[0])
    assert X_test[0] == [[6.0], [8.0], [10.0]] and y_test[0] == [[7.0], [9.0], [11.0]]
    assert capsys.readouterr().out.startswith("TRAIN: [0 1 2] TEST: [3 4 5]\n")


@pytest.mark.parametrize("t, p, expected", [
    ([3, 4], [3, 4], 0.0), ([0, 0], [0, 0], 0.0), ([0], [1e-13], 2e-11), ([1], [-1], 200.0),
    ([2], [1], 200.0 / 3), ([[1], [2], [3]], [1, 2, 5], 100 * (2 * 2 / 8) / 3), ([1, np.nan], [1, 5], 0.0),
])
def test_adjusted_smape(t, p, expected):
    assert math.isclose(CadenceKit.adjusted_smape(t, p), expected, rel_tol=1e-12, abs_tol=1e-15)


def test_smape_variants_report_failures_by_none(caplog):
    assert CadenceKit.adjusted_smape([1, 2, 3], [1, 2, 3, 4]) is None
    assert "Size of Ground Truth and Predicted Values do not match!, returning None." in caplog.text
    assert math.isnan(CadenceKit.smape([0, 0], [0, 0]))
    assert CadenceKit.smape([1, 2, 3], [1, 2]) is None
    assert CadenceKit.smape([1, 2, 3], [2]) == pytest.approx(100 * 2 * (1 / 3 + 0 + 1 / 5) / 3)
    assert math.isinf(CadenceKit.mean_absolute_percentage_error([0], [1]))


def test_compute_metrics_against_sklearn(capsys):
    rng = np.random.default_rng(4)
    t = rng.normal(10, 3, 50)
    p = t + rng.normal(0, 1, 50)
    t[3], p[7] = np.nan, np.nan
    keep = ~np.isnan(t) & ~np.isnan(p)
    mae, mse, r2, sm = CadenceKit.compute_metrics(t, p, verbose=True)
    assert mae == pytest.approx(mean_absolute_error(t[keep], p[keep]))
    assert mse == pytest.approx(mean_squared_error(t[keep], p[keep]))
    assert r2 == pytest.approx(r2_score(t[keep], p[keep]))
    expected_smape = 100 * np.mean(2 * np.abs(t[keep] - p[keep]) / (np.abs(t[keep]) + np.abs(p[keep])))
    assert sm == pytest.approx(expected_smape)
    out = capsys.readouterr().out.splitlines()
    assert out[:2] == ["", "=== Evaluation metrics:"]
    assert out[2] == " " + "MAE".ljust(20) + " : " + f"{mae:10.2f}"


@pytest.mark.parametrize("t, p", [(None, [1]), ([1, 2, 3], [1, 2, 3, 4])])
def test_compute_metrics_bad_input(t, p, capsys):
    assert CadenceKit.compute_metrics(t, p, verbose=True) == (None, None, None, None)
    assert capsys.readouterr().out == ""


def test_compute_metrics_identical_and_all_nan(capsys):
    assert CadenceKit.compute_metrics([5.0], [5.0])[2] == 1.0
    assert CadenceKit.compute_metrics([1.0, np.nan], [np.nan, 2.0]) == (None, None, None, None)
    assert capsys.readouterr().out.startswith("== Error in computing metrics:  ")


@pytest.fixture(scope="module")
def co2_pair():
    """Monthly co2 (statsmodels) as a column, and the value a year before as a flat forecast."""
    sm = pytest.importorskip("statsmodels.api")
    values = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().ffill().to_numpy()[:240]
    return values[12:, None], values[:-12]


@pytest.mark.parametrize("shapes", ["column, flat", "flat, column", "row, column"])
def test_mape_of_as_many_values_in_other_shapes_pairs_them_value_by_value(co2_pair, shapes):
    from sklearn.metrics import mean_absolute_percentage_error

    column, flat = co2_pair
    pair = {"column, flat": (column, flat), "flat, column": (column.ravel(), flat[:, None]),
            "row, column": (column.reshape(1, -1), flat[:, None])}[shapes]
    expected = 100 * mean_absolute_percentage_error(column.ravel(), flat)
    assert CadenceKit.mean_absolute_percentage_error(*pair) == pytest.approx(expected, rel=1e-12)
    assert CadenceKit.mean_absolute_percentage_error(column.ravel(), flat) == pytest.approx(expected, rel=1e-12)
    assert CadenceKit.mean_absolute_percentage_error(column, flat[:5]) is None  # no pairing of 228 with 5
    assert CadenceKit.mean_absolute_percentage_error(column, [300.0]) == pytest.approx(  # one value pairs with each
        100 * np.mean(np.abs(column - 300.0) / column), rel=1e-12)
