"""One fitted object serving several threads at once: each call works on its own working
state, so that every thread gets what the same calls give one after another in one
thread, prints nothing that a single thread would not, and leaves the object usable."""
import contextlib
import io
import sys
import threading

import numpy as np
import pytest

from velmora.tolmar.cadence_models import CadenceModel

THREADS = 4


def seasonal(n, start=0):
    t = np.arange(start, start + n, dtype=float)
    return np.column_stack([50 + 0.3 * t + 5 * np.sin(2 * np.pi * t / 12), 30 + 2 * np.sin(t / 3.0)])


def in_threads(calls):
    """Runs calls[i] in thread i (all released together) and returns their results in order."""
    results = [None] * len(calls)
    errors = []
    start = threading.Barrier(len(calls))

    def run(i):
        try:
            start.wait()
            results[i] = calls[i]()
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if errors:
        raise errors[0]
    return results


def same_as_alone(make_calls, rounds):
    """Runs each thread's calls `rounds` times, all threads at once, and compares every
    result with the same call made alone; returns what the threads printed."""
    calls = make_calls()
    alone = [call() for call in calls]
    printed = io.StringIO()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # threads take turns often, inside every call
    try:
        with contextlib.redirect_stdout(printed):
            together = in_threads([lambda call=call: [call() for _ in range(rounds)] for call in calls])
    finally:
        sys.setswitchinterval(interval)
    for expected, got in zip(alone, together):
        for g in got:
            np.testing.assert_array_equal(g, expected)
    return printed.getvalue()


# ------------------------------------------------------------------ engine forecaster


@pytest.mark.parametrize("prediction_type", ["forecast", "sliding_window"])
def test_one_cadence_model_forecasts_for_several_threads(prediction_type):
    X = seasonal(160)
    m = CadenceModel(algorithm="hw", prediction_horizon=3).fit(X[:100])
    # each thread its own new rows: rows shared between threads would hide a copy fed twice
    news = [X[100 + 5 * i: 110 + 5 * i] + i for i in range(THREADS)]

    def make_calls():
        return [lambda new=new: m.predict(new, prediction_type=prediction_type) for new in news]

    printed = same_as_alone(make_calls, rounds=30)
    assert "Skipping Update model" not in printed
    # the fitted models are untouched and the attribute holds one call's copies
    np.testing.assert_array_equal(m.predict(news[0], prediction_type=prediction_type), make_calls()[0]())
    assert len(m.model_update_predict) == 2 and all(c not in m.model for c in m.model_update_predict)


# ------------------------------------------------------------------ windowed forecaster


@pytest.mark.parametrize("window_step, scheme", [
    ("NormalizedFlatten", "mean_division"),
    ("DifferenceFlatten", None),
    ("LocalizedFlatten", "mean_substraction"),
])
def test_one_windowed_forecaster_predicts_for_several_threads(window_step, scheme):
    from sklearn.linear_model import Ridge

    import velmora.zarn.transformers.preprocessing.ts_transformer as tt
    from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator

    X = seasonal(200)
    step = getattr(tt, window_step)(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=8, pred_win=1)
    m = ZARNTimeSeriesEstimator(steps=[("window", step), ("ridge", Ridge())], feature_columns=[0, 1],
                                target_columns=[0, 1], lookback_win=8, pred_win=1,
                                data_transformation_scheme=scheme).fit(X[:120])
    # each thread its own rows, of its own level: another thread's window references or
    # column means would move its forecasts
    news = [X[120 + 10 * i: 160 + 10 * i] * (1 + 0.5 * i) for i in range(THREADS)]

    def make_calls():
        return [lambda new=new: m.predict(new) for new in news]

    same_as_alone(make_calls, rounds=40)


# ------------------------------------------------------------------ iterative imputer


def test_one_iterative_imputer_imputes_for_several_threads():
    from velmora.zarn.imputers.cyclic_gapfiller import CyclicGapfiller

    rng = np.random.default_rng(0)
    base = rng.normal(size=(200, 4)).cumsum(axis=0)
    imputer = CyclicGapfiller(max_iter=3, random_state=0).fit(base)
    fitted_steps = len(imputer.new_imputation_sequence_)
    holes = []
    for i in range(THREADS):
        x = base[:50] + i
        x[rng.integers(0, 50, 10), rng.integers(0, 4, 10)] = np.nan
        holes.append(x)

    def make_calls():
        return [lambda x=x: imputer.transform(x) for x in holes]

    same_as_alone(make_calls, rounds=40)
    # the fitted sequence is still there
    assert len(imputer.new_imputation_sequence_) == fitted_steps and imputer.imputation_sequence_ == []


def test_recursive_steps_of_one_thread_do_not_change_another_threads_forecast():
    from sklearn.linear_model import Ridge

    from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
    from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

    X = seasonal(200)
    step = Flatten(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=6, pred_win=1)
    m = ZARNTimeSeriesEstimator(steps=[("window", step), ("ridge", Ridge())], feature_columns=[0, 1],
                                target_columns=[0, 1], lookback_win=6, pred_win=1,
                                multistep_prediction_strategy="recursive", multistep_prediction_win=4).fit(X[:120])

    def make_calls():
        # one thread steps a window forward by itself (which flags the forecaster it steps),
        # the others forecast four steps ahead
        return [lambda: m.predit_recursive_multi_step(X[130:136])] + [
            lambda i=i: m.predict(X[120 + 5 * i: 150 + 5 * i]) for i in range(1, THREADS)]

    same_as_alone(make_calls, rounds=40)
    assert not hasattr(m, "is_recursive_multi_step_sliding")
