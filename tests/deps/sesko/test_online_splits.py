"""An engine model's forecasts depend on the values it was given and nothing else: the
same values fed one at a time, in one batch, or in batches of any sizes, with forecasts,
copies, pickles and reads asked in between or none, leave every kind in the same state
(the same bytes) and forecasting the same."""

import copy
import math
import pickle

import numpy as np
import pytest

from velmora.deps.sesko import forecasters

N = 240  # values of each generated series: past a dozen structure checkpoints of every kind


def spiky(seed):
    """A positive metric around 2e5-3e5 whose level drifts by a factor, with a swing of 24
    steps and spikes of 15-50%."""
    rng = np.random.default_rng(seed)
    t = np.arange(N)
    level = 2.2e5 * np.exp(np.linspace(0, 0.4, N) + np.cumsum(rng.normal(0, 0.004, N)))
    y = level * (1 + 0.1 * np.sin(2 * np.pi * t / 24)) + rng.normal(0, 4e3, N)
    spikes = rng.random(N) < 0.03
    y[spikes] *= rng.uniform(1.15, 1.5, spikes.sum())
    return y


def seasonal(seed):
    rng = np.random.default_rng(seed)
    t = np.arange(N)
    return 50 + 6 * np.sin(2 * np.pi * t / 12) + np.cumsum(rng.normal(0, 0.3, N))


def growing(seed):
    """A swing that grows with the level (monthly passengers)."""
    rng = np.random.default_rng(seed)
    t = np.arange(N)
    return (100 + 1.5 * t) * (1 + 0.25 * np.sin(2 * np.pi * t / 12)) * np.exp(rng.normal(0, 0.02, N))


def counts(seed):
    """Counts with a daily shape of 24 steps on a level that rises by a factor and falls
    back."""
    rng = np.random.default_rng(seed)
    t = np.arange(N)
    rate = (800 + 700 * np.sin(2 * np.pi * t / 24 - 1.2)) * np.exp(0.6 * np.sin(np.pi * t / N))
    return rng.poisson(np.maximum(rate, 20)).astype(float)


def crossing(seed):
    """A series that crosses zero again and again."""
    rng = np.random.default_rng(seed)
    t = np.arange(N)
    return 3 * np.sin(2 * np.pi * t / 24) + np.cumsum(rng.normal(0, 0.3, N))


SERIES = {"spiky": spiky, "seasonal": seasonal, "growing": growing, "counts": counts, "crossing": crossing}
POSITIVE = {"spiky", "growing", "counts"}

# name: (factory, what it is given of a series v, positive series only)
KINDS = {
    "hws-additive": (lambda: forecasters.hws(samples_per_season=12), None, False),
    "hws-multiplicative": (lambda: forecasters.hws(samples_per_season=12, algorithm_type="multiplicative"),
                           None, True),
    "hws-logarithms": (lambda: forecasters.hws(samples_per_season=24, log_offset=1.0), np.log1p, True),
    "arima": (lambda: forecasters.arima(), None, False),
    "arima-short-start": (lambda: forecasters.arima(min_training_data=40, p_max=3, q_max=3), None, False),
    "arima-logarithms": (lambda: forecasters.arima(log_offset=1.0), np.log1p, True),
    "arma": (lambda: forecasters.arma(), None, False),
    "bats": (lambda: forecasters.bats(), None, False),
    "bats-logarithms": (lambda: forecasters.bats(log_offset=1.0), np.log1p, True),
    "auto": (lambda: forecasters.auto(), None, False),
}
EXOGENOUS = ["arimax", "arimax_rar", "arimax_rsar", "arimax_palr", "arimax_dmlr"]


def cases():
    for kind, (_, _, positive_only) in KINDS.items():
        for series in SERIES:
            if series in POSITIVE or not positive_only:
                yield pytest.param(kind, series, id=f"{kind}-{series}")


def values_of(kind, series, seed=0):
    _, given, _ = KINDS[kind]
    v = SERIES[series](seed)
    return given(v) if given else v


def forecasts(model):
    return [model.forecast_ahead(k) for k in range(1, 13)]


def ask(model, rng):
    """One of the things a service asks between updates; a copy stands in for the model."""
    what = rng.integers(6)
    if not model.is_initialized():
        return pickle.loads(pickle.dumps(model)) if what == 0 else model
    if what == 0:
        forecasts(model)
    elif what == 1:
        model.forecast_at(model.last_time_updated + int(rng.integers(0, 30)))
    elif what == 2:
        return pickle.loads(pickle.dumps(model))
    elif what == 3:
        return copy.deepcopy(model) if rng.integers(2) else copy.copy(model)
    elif what == 4:
        repr(model)
        if model.kind == "auto":
            model.candidates()
    return model


def fed(make, y, how, seed=0, times=None):
    """`how`: "batch" (one update), "one" (one value at a time, nothing asked), "asked" (one
    value at a time, 12 forecasts asked after each) or "split" (random batches, a random
    question between them).  `times`: the time stamps (0, 1, ... by default)."""
    model = make()
    times = list(range(len(y))) if times is None else list(times)
    if how == "batch":
        model.update_model(times, [float(v) for v in y])
    elif how in ("one", "asked"):
        for t, v in zip(times, y):
            model.update_model(t, float(v))
            if how == "asked" and model.is_initialized():
                forecasts(model)
    else:
        rng = np.random.default_rng(seed)
        start = 0
        while start < len(y):
            end = min(len(y), start + int(rng.integers(1, 40)))
            model.update_model(times[start:end], [float(v) for v in y[start:end]])
            model = ask(model, rng)
            start = end
    return model


def same_model(model, reference):
    assert repr(model) == repr(reference)
    assert forecasts(model) == forecasts(reference)
    assert pickle.dumps(model) == pickle.dumps(reference)


@pytest.mark.parametrize("kind, series", list(cases()))
def test_every_split_and_every_question_between_updates_leave_the_same_model(kind, series):
    make = KINDS[kind][0]
    y = values_of(kind, series)
    reference = fed(make, y, "batch")
    # The automatic model's candidates forecast after every value it is given, asked or
    # not: one value at a time without questions is the same feed for it.
    for how in ("asked", "split") if kind == "auto" else ("asked", "one", "split"):
        model = fed(make, y, how, seed=len(kind) + len(series))
        same_model(model, reference)
    # And the last one goes on as the model fed in one batch does.
    for m in (model, reference):
        m.update_model(list(range(len(y), len(y) + 30)), [float(v) for v in y[-30:]])
    same_model(model, reference)


@pytest.mark.parametrize("kind", ["hws-additive", "arima", "bats", "auto"])
def test_gaps_spanned_with_the_model_s_own_forecasts_whatever_the_split(kind):
    """Missing time stamps are spanned with the model's own one-step forecasts, asked
    inside the update: the same whichever update meets the gap."""
    make = KINDS[kind][0]
    y = values_of(kind, "counts")
    times = np.arange(len(y)) + 3 * (np.arange(len(y)) >= 100) + 2 * (np.arange(len(y)) >= 190)
    reference = fed(make, y, "batch", times=times)
    for how in ("asked", "split"):
        same_model(fed(make, y, how, seed=3, times=times), reference)


def exogenous_rows(seed):
    rng = np.random.default_rng(seed)
    X = np.column_stack([np.sin(np.arange(N) / 7.0), np.cumsum(rng.normal(0, 0.2, N))])
    e = np.zeros(N)
    for t in range(1, N):
        e[t] = 0.6 * e[t - 1] + rng.normal(0, 0.5)
    return 20 + X @ np.array([3.0, -1.5]) + e, X


@pytest.mark.parametrize("kind", EXOGENOUS)
def test_exogenous_kinds_split_anyhow_with_questions_between(kind):
    y, X = exogenous_rows(5)
    row = [0.2, float(X[-1, 1])]
    make = getattr(forecasters, kind)

    def ahead(m):
        return [m.forecast_ahead(k, row) for k in (1, 3, 12)]

    reference = make()
    reference.update_model([float(v) for v in y], X.tolist())
    for seed in (0, 1):
        rng = np.random.default_rng(seed)
        model, start = make(), 0
        while start < N:
            end = min(N, start + int(rng.integers(1, 40)))
            model.update_model([float(v) for v in y[start:end]], X[start:end].tolist())
            what = rng.integers(4)
            if what == 0 and model.is_initialized():
                ahead(model)
            elif what == 1:
                model = pickle.loads(pickle.dumps(model))
            elif what == 2:
                repr(model)
            start = end
        assert repr(model) == repr(reference)
        assert ahead(model) == ahead(reference)
        assert pickle.dumps(model) == pickle.dumps(reference)


def network_metric(n=1000, seed=7):
    """A spiky 5-minute metric around 2e5-3e5: a swing of 96 steps on a level that drifts by
    a factor, and spikes of 15-50%."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    level = 2.2e5 * np.exp(np.cumsum(rng.normal(0, 0.004, n)) + np.linspace(0, rng.uniform(-0.35, 0.35), n))
    y = level * (1 + 0.12 * np.sin(2 * np.pi * t / 96 + rng.uniform(0, 6))) + rng.normal(0, 4e3, n)
    spikes = rng.random(n) < 0.02
    y[spikes] *= rng.uniform(1.15, 1.5, spikes.sum())
    return y


def half_hourly_counts(n=1000, seed=5):
    """Half-hourly counts with a daily shape whose level moves by a factor over the weeks."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    rate = (800 + 700 * np.sin(2 * np.pi * (t % 48) / 48 - 1.2)) * np.exp(np.linspace(0, rng.uniform(-0.6, 0.6), n))
    return rng.poisson(np.maximum(rate, 5)).astype(float)


def test_arima_asked_for_forecasts_after_every_value_forecasts_as_a_batch():
    """A forecasting service's use: 12 forecasts after each value of a spiky metric."""
    y = network_metric()
    reference = fed(forecasters.arima, y, "batch")
    asked = fed(forecasters.arima, y, "asked")
    assert all(map(math.isfinite, forecasts(reference)))
    assert forecasts(asked) == forecasts(reference)
    assert repr(asked) == repr(reference)


def test_automatic_model_fed_one_value_at_a_time_is_the_batch():
    """Its candidates are judged by the same forecasts whichever way the values came."""
    y = half_hourly_counts()
    reference = fed(forecasters.auto, y, "batch")
    one = fed(forecasters.auto, y, "one")
    assert [e for _, e in one.candidates()] == [e for _, e in reference.candidates()]
    assert forecasts(one) == forecasts(reference)


@pytest.mark.parametrize("how", ["batch", "asked", "split"])
@pytest.mark.parametrize("series", ["seasonal", "growing", "counts"])
def test_automatic_model_s_judging_never_reaches_its_candidates_own_forecasts(series, how):
    """The automatic model judges its ARIMA candidate by forecasts from fits made more
    sparingly than the candidate's own, kept apart from them: whatever was asked between
    updates, every candidate (and so the automatic model) forecasts as the same model fed
    the values alone, also after more values."""
    y = SERIES[series](3)
    y = np.concatenate([y, y[-200:] * 1.05])  # past the sparse checkpoints, well beyond 100 values
    model = fed(forecasters.auto, y, how, seed=11)
    for extra in (0, 37):
        if extra:
            model.update_model(list(range(len(y), len(y) + extra)), [float(v) for v in y[-extra:]])
        total = len(y) + extra
        values = np.concatenate([y, y[-extra:]]) if extra else y
        for candidate, _ in model.candidates():
            alone = pickle.loads(pickle.dumps(candidate))
            alone.reset_model()
            alone.update_model(list(range(total)), [float(v) for v in values])
            assert forecasts(candidate) == forecasts(alone), candidate.kind
            assert pickle.dumps(candidate) == pickle.dumps(alone), candidate.kind
    assert {c.kind for c, _ in model.candidates()} >= {"arima"}
