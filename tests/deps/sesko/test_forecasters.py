import copy
import inspect
import json
import math
import os
import pickle
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

from velmora.deps import sesko
from velmora.deps.sesko import forecasters


def trend_season(n, period=12, slope=0.5, amplitude=10.0, level=100.0, noise=0.3, seed=0, kind="additive"):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    season = np.sin(2 * np.pi * t / period)
    if kind == "additive":
        y = level + slope * t + amplitude * season
    else:
        y = (level + slope * t) * (1 + amplitude / 100 * season)
    return y + rng.normal(scale=noise, size=n)


def hws_additive(**kw):
    args = dict(samples_per_season=12, initial_training_seasons=8, algorithm_type="additive", compute_seasonality=False)
    args.update(kw)
    return forecasters.hws(**args)


def fitted(model, y, times=None):
    times = list(range(len(y))) if times is None else times
    model.update_model(list(times), [float(v) for v in y])
    return model


# ----------------------------------------------------------------------------- package


def test_package_exposes_forecasters():
    assert sesko.forecasters is forecasters


@pytest.mark.parametrize("lazy", [None, "true"])
def test_import_with_and_without_lazy_jvm_switch(lazy):
    env = dict(os.environ)
    env.pop("SESKO_LAZY_JVM", None)
    if lazy is not None:
        env["SESKO_LAZY_JVM"] = lazy
    code = "import velmora.deps.sesko as s; print(type(s.forecasters.hws(samples_per_season=4)).__name__)"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ForecastingModel"


def test_blocked_import_raises_an_ordinary_exception():
    # Callers catch Exception around the engine import and retry once ("Exception importing
    # sesko"); a blocked package must fail that way, not with something outside Exception.
    code = (
        "import sys\n"
        "sys.modules['velmora.deps.sesko'] = None\n"
        "try:\n"
        "    import velmora.deps.sesko\n"
        "except Exception as e:\n"
        "    print(type(e).__name__)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ModuleNotFoundError"


# ----------------------------------------------------------------------------- factories


@pytest.mark.parametrize(
    "factory, keywords",
    [
        ("hws", ["samples_per_season", "initial_training_seasons", "algorithm_type", "compute_seasonality",
                 "error_history_length", "use_full_error_history", "is_season_length", "number_of_samples"]),
        ("auto", ["min_training_data", "error_history_length"]),
    ],
)
def test_factories_take_the_callers_keywords_only(factory, keywords):
    sig = inspect.signature(getattr(forecasters, factory))
    for key in keywords:
        assert sig.parameters[key].kind is inspect.Parameter.KEYWORD_ONLY
        assert sig.parameters[key].default is None
    with pytest.raises(TypeError):
        getattr(forecasters, factory)(1)
    with pytest.raises(TypeError):
        getattr(forecasters, factory)(no_such_keyword=1)


@pytest.mark.parametrize(
    "factory, kw, text",
    [
        ("hws", dict(samples_per_season=12, algorithm_type="cubic"), "algorithm_type"),
        ("hws", dict(samples_per_season=0), "samples_per_season"),
        ("hws", dict(samples_per_season=12, initial_training_seasons=1, compute_seasonality=False), "too few points"),
        ("hws", dict(samples_per_season=2.5), "whole number"),
        ("hws", dict(is_season_length=False, number_of_samples=3), "too few points"),
        ("hws", {}, "samples_per_season"),
        ("auto", dict(min_training_data=4), "too few points"),
        ("auto", dict(error_history_length=0), "error_history_length"),
        ("hws", dict(samples_per_season=12, log_offset=math.inf), "log_offset"),
        ("auto", dict(log_offset="2"), "log_offset"),
        ("bats", dict(log_offset=math.nan), "log_offset"),
    ],
)
def test_factory_errors(factory, kw, text):
    with pytest.raises(ValueError, match=text):
        getattr(forecasters, factory)(**kw)


@pytest.mark.parametrize("kw", [
    dict(samples_per_season=1),
    dict(samples_per_season=1, initial_training_seasons=3),
    dict(samples_per_season=3, initial_training_seasons=1),
    dict(samples_per_season=12, initial_training_seasons=1, compute_seasonality=False),
    dict(number_of_samples=3),
    dict(number_of_samples=1, is_season_length=True),
])
def test_a_refused_holt_winters_names_the_setting_that_starts_it(kw):
    # samples_per_season=1 was refused with "the model needs at least 4 training
    # observations, got 2": a count the caller never gave, and no word of
    # initial_training_seasons, which makes a model without a season.
    with pytest.raises(ValueError, match="^hws: too few points: ") as refused:
        forecasters.hws(**kw)
    text = str(refused.value)
    assert all(f"{key}={value}" in text for key, value in kw.items() if not isinstance(value, bool))
    remedy = re.search(r"give (\w+)=(\w+)", text)
    key, value = remedy.group(1), remedy.group(2)
    assert key in ("initial_training_seasons", "number_of_samples")
    model = fitted(forecasters.hws(**{**kw, key: int(value)}), 100 + 2.0 * np.arange(30))
    assert model.is_initialized() and math.isfinite(model.forecast_ahead(6))


@pytest.mark.parametrize("factory, kw, setting, starts", [
    ("arima", {}, "min_training_data", dict(min_training_data=14)),
    ("arma", {}, "min_training_data", dict(min_training_data=14)),
    ("arima", dict(p_max=2, q_max=2), "p_max and q_max", dict(p_max=1, q_max=1)),
    ("bats", {}, "training_sample_size", dict(training_sample_size=14)),
    ("auto", dict(min_training_data=20), "min_training_data", dict(min_training_data=14)),
    ("hws", dict(samples_per_season=4, initial_training_seasons=4), "initial_training_seasons",
     dict(samples_per_season=4, initial_training_seasons=3)),
])
def test_a_model_not_started_names_the_setting_of_its_start_up(factory, kw, setting, starts):
    # "arima model is not initialized: it has 14 observations and needs 28" named no setting
    # that lowers the 28.
    y = 100 + 2.0 * np.arange(14) + np.sin(np.arange(14))
    model = fitted(getattr(forecasters, factory)(**kw), y)
    with pytest.raises(RuntimeError, match=r"has 14 observations and needs \d+ \(.*" + setting):
        model.forecast_ahead(1)
    started = fitted(getattr(forecasters, factory)(**starts), y)
    assert started.is_initialized() and math.isfinite(started.forecast_ahead(1))


def test_models_are_not_made_directly():
    with pytest.raises(TypeError, match="factories"):
        forecasters.ForecastingModel()


# ----------------------------------------------------------------------------- Holt-Winters


@pytest.mark.parametrize(
    "kind, kw",
    [
        ("additive", dict(algorithm_type="additive")),
        ("multiplicative", dict(algorithm_type="multiplicative")),
        ("additive", dict(algorithm_type="additive", compute_seasonality=True, samples_per_season=24,
                          initial_training_seasons=4)),
    ],
)
def test_holt_winters_forecasts_trend_and_season(kind, kw):
    y = trend_season(120, kind=kind)
    model = fitted(hws_additive(**kw), y[:96])
    assert model.is_initialized()
    forecast = np.array([model.forecast_at(95 + h) for h in range(1, 25)])
    truth = trend_season(120, kind=kind, noise=0.0)[96:]
    assert np.max(np.abs(forecast - truth)) < 2.0
    assert "season 12" in repr(model)


def test_holt_winters_finds_its_season_from_an_explicit_length():
    # The multiplicative start-up path: a training length, the season found within it.
    y = trend_season(120, kind="multiplicative")
    model = fitted(forecasters.hws(is_season_length=False, number_of_samples=120, algorithm_type="multiplicative"), y)
    assert "season 12" in repr(model)
    # forecast_at the last update gives the fitted value of the last observation.
    assert abs(model.forecast_at(model.last_time_updated) - y[-1]) < 2.0


def test_holt_winters_without_a_season_in_the_data():
    rng = np.random.default_rng(3)
    y = 50 + np.cumsum(rng.normal(size=200))
    model = fitted(forecasters.hws(samples_per_season=50, initial_training_seasons=4), y)
    assert "season 1," in repr(model)
    assert np.isfinite(model.forecast_at(250))


def test_not_initialized_until_the_training_window_is_full():
    model = hws_additive()
    y = trend_season(96)
    fitted(model, y[:95])
    assert not model.is_initialized()
    with pytest.raises(RuntimeError, match="95 observations and needs 96"):
        model.forecast_at(100)
    model.update_model(95, float(y[95]))
    assert model.is_initialized()


@pytest.mark.parametrize("factory", [hws_additive, lambda: forecasters.auto(min_training_data=60)])
def test_online_updates_match_a_batch_fit(factory):
    y = trend_season(130)
    batch = fitted(factory(), y)
    online = factory()
    for t, v in enumerate(y):
        online.update_model(t, float(v))
    assert pickle.dumps(online) == pickle.dumps(batch)
    assert [online.forecast_at(129 + h) for h in range(1, 13)] == [batch.forecast_at(129 + h) for h in range(1, 13)]


def test_time_stamps_set_the_interval_and_the_forecast_steps():
    y = trend_season(100)
    times = [1000 + 10 * i for i in range(100)]
    stamped = fitted(hws_additive(), y, times)
    plain = fitted(hws_additive(), y)
    assert stamped.last_time_updated == 1990
    assert stamped.average_interval == 10.0
    assert stamped.forecast_at(2020) == plain.forecast_at(102)
    assert stamped.forecast_at(2019) == plain.forecast_at(102)  # the nearest whole step
    assert stamped.forecast_ahead(3) == plain.forecast_at(102)


def test_fresh_model_reports_no_time():
    model = hws_additive()
    assert model.last_time_updated == -1
    assert math.isnan(model.average_interval)
    assert not model.is_initialized()


def test_reset_forgets_the_observations():
    model = fitted(hws_additive(), trend_season(100))
    model.reset_model()
    assert not model.is_initialized()
    assert model.last_time_updated == -1
    refit = fitted(model, trend_season(100))
    assert pickle.dumps(refit) == pickle.dumps(fitted(hws_additive(), trend_season(100)))


def exogenous_rows(n, width, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, width))
    y = 5 + x @ np.linspace(2.0, -1.0, width) + np.cumsum(rng.normal(scale=0.3, size=n))
    return [float(v) for v in y], x.tolist()


# Every kind: how it is made, the series it is fitted on before the reset (a strong
# season of 12), and the one it is given after (another season, shape and length; rows
# of another width for the exogenous kinds), so that state the reset leaves behind shows.
RESET_KINDS = {
    "hws additive": lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=4),
    "hws multiplicative": lambda: forecasters.hws(
        samples_per_season=12, initial_training_seasons=4, algorithm_type="multiplicative"),
    "arima": lambda: forecasters.arima(min_training_data=40),
    "arma": lambda: forecasters.arma(min_training_data=30),
    "bats": lambda: forecasters.bats(),
    "auto": lambda: forecasters.auto(min_training_data=24),
    "arimax": lambda: forecasters.arimax(),
    "arimax_rar": lambda: forecasters.arimax_rar(),
    "arimax_rsar": lambda: forecasters.arimax_rsar(),
    "arimax_palr": lambda: forecasters.arimax_palr(),
    "arimax_dmlr": lambda: forecasters.arimax_dmlr(),
}


def feed_before(model):
    if model.kind.startswith("arimax"):
        model.update_model(*exogenous_rows(80, 2, seed=1))
    else:
        fitted(model, trend_season(120))


def feed_after(model):
    if model.kind.startswith("arimax"):
        model.update_model(*exogenous_rows(50, 1, seed=2))
    else:
        fitted(model, trend_season(90, period=7, slope=-0.2, level=60.0, amplitude=4.0, seed=3))


def forecasts(model, row=(0.5,)):
    if model.kind.startswith("arimax"):
        return [model.forecast_ahead(h, list(row)) for h in (1, 2, 5)]
    last = model.last_time_updated
    return [model.forecast_at(last + h) for h in (0, 1, 2, 5, 13)]


@pytest.mark.parametrize("when", ["before the new values", "after the new values"])
@pytest.mark.parametrize("name", sorted(RESET_KINDS))
def test_reset_model_is_a_fresh_one_through_pickles(name, when):
    model = RESET_KINDS[name]()
    feed_before(model)
    forecasts(model, row=(0.5, -0.5))  # the fit is made, not only due
    model.reset_model()
    if when == "before the new values":
        loaded = pickle.loads(pickle.dumps(model))
        assert pickle.dumps(loaded) == pickle.dumps(model) == pickle.dumps(RESET_KINDS[name]())
        model = loaded
        feed_after(model)
    else:
        feed_after(model)
        model = pickle.loads(pickle.dumps(model))
    fresh = RESET_KINDS[name]()
    feed_after(fresh)
    assert forecasts(model) == forecasts(fresh)
    assert pickle.dumps(model) == pickle.dumps(fresh)


# ----------------------------------------------------------------------------- bad input


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda m: m.update_model(200, float("nan")), ValueError, "finite"),
        (lambda m: m.update_model(200, float("inf")), ValueError, "finite"),
        (lambda m: m.update_model(99, 1.0), ValueError, "not later than the last update 99"),
        (lambda m: m.update_model(50, 1.0), ValueError, "not later"),
        (lambda m: m.update_model(200.5, 1.0), ValueError, "whole numbers"),
        (lambda m: m.update_model([200, 201, 202], [1.0, float("nan"), 2.0]), ValueError, "finite"),
        (lambda m: m.update_model([200, 202, 201], [1.0, 2.0, 3.0]), ValueError, "not later than the one before"),
        (lambda m: m.update_model([200, 201], [1.0]), ValueError, "2 time stamps but 1 values"),
        (lambda m: m.update_model(200, "x"), TypeError, "value"),
        (lambda m: m.forecast_at(50), ValueError, "before the last update"),
        (lambda m: m.forecast_at(float("nan")), ValueError, "not finite"),
        (lambda m: m.forecast_ahead(0), ValueError, "steps >= 1"),
    ],
)
def test_bad_input_is_refused_and_leaves_the_model_unchanged(call, error, text):
    model = fitted(hws_additive(), trend_season(100))
    before = pickle.dumps(model)
    with pytest.raises(error, match=text):
        call(model)
    assert pickle.dumps(model) == before


@pytest.mark.parametrize("value", [0.0, -1.0])
def test_multiplicative_refuses_non_positive_values(value):
    model = hws_additive(algorithm_type="multiplicative")
    with pytest.raises(ValueError, match="positive values only"):
        model.update_model(0, value)
    with pytest.raises(ValueError, match="positive values only"):
        model.update_model([0, 1], [1.0, value])
    assert model.last_time_updated == -1


@pytest.mark.parametrize(
    "series",
    [
        # the largest magnitudes taken (larger ones are refused)
        np.tile([1e-300, 1e140], 60),
        np.tile([1e140, -1e140, 0.0], 40),
        np.concatenate([np.full(60, 1.0), np.full(60, 1e140)]),
        np.full(120, 7.0),
    ],
    ids=["tiny-huge", "extremes", "jump", "constant"],
)
@pytest.mark.parametrize("algorithm_type", ["additive", "multiplicative"])
def test_finite_data_never_gives_a_non_finite_forecast(series, algorithm_type):
    if algorithm_type == "multiplicative" and np.any(series <= 0):
        series = np.abs(series) + 1.0
    model = fitted(hws_additive(algorithm_type=algorithm_type), series[:96])
    for t, v in enumerate(series[96:], start=96):
        model.update_model(t, float(v))
    for h in (0, 1, 7, 1000, 10**8):
        assert np.isfinite(model.forecast_at(model.last_time_updated + h))


# ----------------------------------------------------------------------------- copies


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize(
    "make", [hws_additive, lambda: forecasters.auto(min_training_data=60), lambda: hws_additive()], ids=["hws", "auto", "untrained"]
)
def test_pickled_copies_forecast_identically_and_are_independent(make, protocol):
    model = make()
    if make.__name__ != "<lambda>" or "auto" in repr(model):
        fitted(model, trend_season(100))
    clone = pickle.loads(pickle.dumps(model, protocol=protocol))
    assert type(clone) is type(model) and clone is not model
    assert pickle.dumps(clone) == pickle.dumps(model)
    if model.is_initialized():
        assert clone.forecast_at(105) == model.forecast_at(105)
    clone.update_model(100, 500.0)
    assert model.last_time_updated in (-1, 99)
    assert clone.last_time_updated == 100


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy])
def test_copy_module_gives_independent_models(copier):
    model = fitted(hws_additive(), trend_season(100))
    other = copier(model)
    other.update_model(100, 123.0)
    assert model.last_time_updated == 99
    assert model.forecast_at(101) != other.forecast_at(101)


def test_foreign_bytes_do_not_restore():
    with pytest.raises(ValueError, match="not the bytes of an engine model"):
        forecasters._restore(b"garbage!")
    good = pickle.dumps(fitted(hws_additive(), trend_season(100)))
    data = pickle.loads(good).__reduce__()[1][0]
    with pytest.raises(ValueError, match="truncated or corrupt"):
        forecasters._restore(data[:-5])


def test_fits_are_deterministic():
    a = fitted(forecasters.auto(min_training_data=80), trend_season(150))
    b = fitted(forecasters.auto(min_training_data=80), trend_season(150))
    assert pickle.dumps(a) == pickle.dumps(b)


def test_threads_share_one_model_safely():
    model = fitted(hws_additive(), trend_season(100))
    errors = []

    def work():
        try:
            for _ in range(200):
                model.forecast_at(model.last_time_updated + 1)
                copy.copy(model)
        except Exception as e:  # pragma: no cover - shows up in the assert
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors


# ----------------------------------------------------------------------------- automatic


def test_automatic_model_forecasts_trend_and_season():
    y = trend_season(144)
    model = fitted(forecasters.auto(min_training_data=96, error_history_length=2), y[:120])
    forecast = np.array([model.forecast_at(119 + h) for h in range(1, 25)])
    truth = trend_season(144, noise=0.0)[120:]
    assert np.max(np.abs(forecast - truth)) < 2.0
    # whichever candidate forecasts, it models the season
    assert "season 12" in repr(model)


def test_automatic_model_needs_its_training_data():
    model = forecasters.auto()
    fitted(model, trend_season(7))
    assert not model.is_initialized()
    model.update_model(7, 1.0)
    assert model.is_initialized()


def solar_half_hourly():
    """The half-hourly solar output the engine's benchmark scores the models on."""
    import importlib.util

    path = os.path.join(os.path.dirname(__file__), "..", "..", "..", "bench", "engine.py")
    spec = importlib.util.spec_from_file_location("_engine_bench", path)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    return bench.solar_half_hourly()


def test_automatic_model_chooses_by_forecasts_several_steps_ahead():
    """One-step errors favour a level that follows the day's arch step by step and
    forecasts a flat line; forecasts a day ahead do not."""
    y = solar_half_hourly()
    train, test = y[:-48], y[-48:]
    model = forecasters.auto()
    for t, v in enumerate(train):
        model.update_model(t, float(v))
    forecast = np.array([model.forecast_ahead(k) for k in range(1, 49)])
    error = np.mean(np.abs(forecast - test))
    seasonal = fitted(forecasters.hws(samples_per_season=48), train)
    alone = np.mean(np.abs([seasonal.forecast_ahead(k) - test[k - 1] for k in range(1, 49)]))
    assert error <= 1.5 * alone
    candidates = [np.mean(np.abs([c.forecast_ahead(k) - test[k - 1] for k in range(1, 49)]))
                  for c, _ in model.candidates()]
    assert error <= 1.15 * min(candidates)


def test_automatic_model_candidates_are_ranked_by_their_errors():
    model = fitted(forecasters.auto(min_training_data=96), trend_season(150))
    pairs = model.candidates()
    assert len(pairs) >= 2 and all(np.isfinite(e) and e > 0 for _, e in pairs)
    best = min(pairs, key=lambda p: p[1])[0]
    assert [model.forecast_ahead(k) for k in (1, 5, 12)] == [best.forecast_ahead(k) for k in (1, 5, 12)]
    # copies: updating one leaves the model as it was
    before = model.forecast_ahead(3)
    best.update_model(150, 1e4)
    assert model.forecast_ahead(3) == before and model.last_time_updated == 149
    with pytest.raises(TypeError, match="auto models"):
        hws_additive().candidates()


def judged_forecasts(candidate, h=12):
    """The forecasts the automatic model judges a candidate (a copy where it stands) by."""
    from _judged_probe import judged_path

    return judged_path(candidate.__reduce__()[1][0], h)


def test_automatic_model_judges_forecasts_from_every_origin():
    """A candidate's error is the mean absolute error of its forecasts of the last half of
    the values, up to the horizon (12 steps: the series has no season) ahead, made from
    every origin before it saw them: a few origins would let chance pick the candidate.
    Holt-Winters is judged by its own forecasts; ARIMA, past 100 values, by forecasts whose
    structure it searches at fewer checkpoints than its own."""
    y = 50 + np.cumsum(np.random.default_rng(7).normal(0.1, 1.0, size=300))
    model, paths, own = forecasters.auto(), [], []
    for t, v in enumerate(y):
        model.update_model(t, float(v))
        if t >= 96:  # the horizon is 12 from here on
            paths.append((t + 1, [judged_forecasts(c) for c, _ in model.candidates()]))
            own.append([[c.forecast_ahead(k) for k in range(1, 13)] for c, _ in model.candidates()])
    judged = range(150, 300)
    assert [c.kind for c, _ in model.candidates()] == ["hws", "arima"]
    for i, (candidate, error) in enumerate(model.candidates()):
        misses = [abs(y[origin + k] - forecasts[i][k]) for origin, forecasts in paths for k in range(12)
                  if origin + k in judged]
        assert error == pytest.approx(np.mean(misses), rel=1e-9)
    differ = [origin for (origin, judged_paths), mine in zip(paths, own) if judged_paths[1] != mine[1]]
    assert [judged_paths[0] for _, judged_paths in paths] == [mine[0] for mine in own]
    assert differ and min(differ) > 100


def test_automatic_model_judges_logarithms_by_the_values_they_stand_for():
    """Given ln(v + 2) of a series v with the offset, a candidate's error is the mean absolute
    error of e^x - 2, the values the caller forecasts (an error of 0.1 at a busy hour of
    the logarithms is ten times one at a quiet hour)."""
    v = 50 + np.cumsum(np.random.default_rng(0).normal(0.1, 1.0, size=300))
    y = np.log(v + 2)
    model, paths = forecasters.auto(log_offset=2), []
    for t, x in enumerate(y):
        model.update_model(t, float(x))
        if t >= 96:  # the horizon is 12 from here on
            paths.append((t + 1, [judged_forecasts(c) for c, _ in model.candidates()]))
    judged = range(150, 300)
    assert "of v = e^x - 2" in repr(model)
    for i, (_, error) in enumerate(model.candidates()):
        misses = [abs(v[origin + k] - (math.exp(forecasts[i][k]) - 2)) for origin, forecasts in paths for k in range(12)
                  if origin + k in judged]
        assert error == pytest.approx(np.mean(misses), rel=1e-9)


@pytest.mark.parametrize("make", [lambda: hws_additive(log_offset=2.0, compute_seasonality=True),
                                  lambda: forecasters.auto(min_training_data=60, log_offset=2.0),
                                  lambda: forecasters.bats(training_sample_size=60, log_offset=2.0)],
                         ids=["hws", "auto", "bats"])
def test_the_log_offset_travels_in_the_bytes(make):
    """A copy weighs its errors as the model does, at the fits still to come too."""
    y = np.log(trend_season(130, amplitude=60.0, level=80.0) + 2)
    model = fitted(make(), y[:100])
    clone = pickle.loads(pickle.dumps(model))
    assert repr(clone) == repr(model) and ("e^x - 2" in repr(model) or "bats" in repr(model))
    for m in (model, clone):
        m.update_model(list(range(100, 130)), [float(v) for v in y[100:]])
    assert pickle.dumps(clone) == pickle.dumps(model)
    assert [clone.forecast_ahead(k) for k in (1, 12)] == [model.forecast_ahead(k) for k in (1, 12)]


def test_automatic_model_judging_survives_copies_and_splits():
    """Forecasts under way travel in the bytes: a copy taken while the candidates are
    judged goes on as the model would, and a split equals one batch."""
    y = trend_season(130)
    whole = fitted(forecasters.auto(min_training_data=40), y)
    half = fitted(forecasters.auto(min_training_data=40), y[:93])
    copy_ = pickle.loads(pickle.dumps(half))
    for m in (half, copy_):
        m.update_model(list(range(93, 130)), [float(v) for v in y[93:]])
    expected = pickle.dumps(whole)
    assert all(pickle.dumps(m) == expected for m in (half, copy_))
    assert [e for _, e in copy_.candidates()] == [e for _, e in whole.candidates()]



def season_arrives(n=320, start=60, period=80, seed=0):
    """A random walk that takes on a season of `period` at `start`: the automatic model's
    horizon grows from 12 to about the season once the data show two of them."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = 50 + np.cumsum(rng.normal(0, 0.3, n))
    y[start:] += 8 * np.sin(2 * np.pi * (t[start:] - start) / period)
    return y


def test_automatic_model_judged_observations_never_reach_back():
    """When a longer horizon is found late (here 80 steps at 279 values and 82 at 292, where
    two horizons are more than half the values), the observations judged still start where
    they did: a batch leaves out the forecasts that only observations before them would
    read."""
    y = season_arrives(296)
    model, paths, horizons = forecasters.auto(), [], []
    scored_from, judged_from = 6, 0  # min_training_data 8, of which 2 held back
    for t, v in enumerate(y):
        model.update_model(t, float(v))
        n = t + 1
        h = int(re.search(r"horizon (\d+)", repr(model)).group(1)) if model.is_initialized() else 2
        horizons.append(h)
        have = max(n - scored_from, 0)
        judged_from = max(judged_from, n - min(have, max(n // 2, 2 * h), 4000))
        if n >= scored_from and (n - scored_from) % max(1, h // 12) == 0 and model.is_initialized():
            paths.append((n, [[c.forecast_ahead(k) for k in range(1, h + 1)] for c, _ in model.candidates()]))
    assert horizons[-1] >= 80 and 2 * horizons[-1] > len(y) // 2
    judged = range(judged_from, len(y))
    for i, (_, error) in enumerate(model.candidates()):
        misses = [abs(y[origin + k] - f[i][k]) for origin, f in paths for k in range(len(f[i]))
                  if origin + k in judged]
        assert error == pytest.approx(np.mean(misses), rel=1e-9)


@pytest.mark.parametrize("y, keywords", [
    (trend_season(400), {}),
    (season_arrives(), {}),
    (np.log(trend_season(300, amplitude=40.0, level=60.0) + 2), {"log_offset": 2.0}),
    (50 + np.cumsum(np.random.default_rng(4).normal(0.1, 1.0, size=700)), {"min_training_data": 60}),
], ids=["monthly", "season-arrives", "logarithms", "random-walk"])
def test_automatic_model_batch_is_the_values_one_at_a_time(y, keywords):
    """A batch makes only the forecasts its judging will read, and gives the model that the
    same values one at a time give, in its bytes and in what it goes on to do."""
    one = forecasters.auto(**keywords)
    for t, v in enumerate(y):
        one.update_model(t, float(v))
    whole = fitted(forecasters.auto(**keywords), y)
    cut = 2 * len(y) // 3
    split = fitted(forecasters.auto(**keywords), y[:cut // 2])
    split = pickle.loads(pickle.dumps(split))
    split.update_model(list(range(cut // 2, cut)), [float(v) for v in y[cut // 2:cut]])
    split.update_model(list(range(cut, len(y))), [float(v) for v in y[cut:]])
    expected = pickle.dumps(one)
    for m in (whole, split):
        assert pickle.dumps(m) == expected
        assert [e for _, e in m.candidates()] == [e for _, e in one.candidates()]
    more = y[-60:] + (y[-1] - y[-61])
    for m in (one, whole, split):
        for t, v in enumerate(more, start=len(y)):
            m.update_model(t, float(v))
    assert pickle.dumps(whole) == pickle.dumps(split) == pickle.dumps(one)
    assert [whole.forecast_ahead(k) for k in (1, 7, 24)] == [one.forecast_ahead(k) for k in (1, 7, 24)]


# ----------------------------------------------------------------------------- season selector


@pytest.mark.parametrize(
    "series, max_num, expected",
    [
        (trend_season(240, period=12), 2, [12]),
        (trend_season(240, period=7, slope=0.0), 1, [7]),
        (np.random.default_rng(1).normal(size=300), 2, []),
        (np.cumsum(np.random.default_rng(2).normal(size=300)), 2, []),
        (np.arange(5.0), 2, []),
        (trend_season(240, period=12), 0, []),
    ],
    ids=["monthly", "weekly", "noise", "random-walk", "short", "none-asked"],
)
def test_season_selector(series, max_num, expected):
    selector = forecasters.season_selector(0.0)
    found = selector.get_multi_season_length(max_num, list(series))
    assert isinstance(found, list) and all(type(s) is int for s in found)
    assert found == expected


def test_season_selector_finds_a_long_season_over_a_short_one():
    t = np.arange(1200)
    found = forecasters.season_selector(0.0).get_multi_season_length(
        2, list(np.sin(2 * np.pi * t / 24) + 2 * np.sin(2 * np.pi * t / 168)))
    assert found[0] == 168 and abs(found[1] - 24) <= 2


@pytest.mark.parametrize("weeks, noise", [(6, 0.5), (10, 2.0)])
def test_season_selector_finds_days_and_weeks_in_hourly_data(weeks, noise):
    t = np.arange(168 * weeks)
    hour, day = t % 24, (t // 24) % 7
    y = (50 + np.where((hour > 7) & (hour < 19), 10, 0) + 3 * np.sin(2 * np.pi * hour / 24)
         + np.where(day >= 5, -6, 0) + np.random.default_rng(0).normal(scale=noise, size=t.size))
    assert sorted(forecasters.season_selector(0.0).get_multi_season_length(2, list(y))) == [24, 168]


def test_season_selector_searches_the_recent_values_of_a_long_series():
    # The whole series went through one autocorrelation of twice its length (seconds and
    # half a gigabyte at 10^7 values); the search now looks at the last 2^18 values, where
    # the season that matters for forecasting is.
    span = 2 ** 18
    old, recent = np.arange(span // 2), np.arange(span)
    y = np.concatenate([5 * np.sin(2 * np.pi * old / 7), np.sin(2 * np.pi * recent / 24)])
    y = y + np.random.default_rng(0).normal(scale=0.1, size=y.size)
    selector = forecasters.season_selector(0.0)
    assert selector.get_multi_season_length(2, list(y)) == selector.get_multi_season_length(2, list(y[-span:])) == [24]


def test_season_selector_errors():
    with pytest.raises(ValueError, match="sub_season_percent_delta"):
        forecasters.season_selector(-1.0)
    with pytest.raises(ValueError, match="finite"):
        forecasters.season_selector(0.0).get_multi_season_length(2, [1.0, float("nan")] * 10)


@pytest.mark.parametrize("seed", [9, 10, 15])
def test_holt_winters_keeps_the_season_given_where_it_forecasts_as_well(seed, weak_daily_season):
    """A season given that the search does not find was weighed after no season: held-back
    forecasts as good as a flat line's dropped it (a strongly seasonal hourly series came
    out flat).  It now counts as a season of the data where it forecasts at least as well."""
    y = weak_daily_season(seed)
    model = fitted(forecasters.hws(samples_per_season=24), y)
    assert "season 24," in repr(model)
    again = pickle.loads(pickle.dumps(model))
    for t in range(480, 560):
        for m in (model, again):
            m.update_model(t, float(50 + np.sin(2 * np.pi * t / 24)))
    assert repr(again) == repr(model) and "season 24," in repr(model)


# ----------------------------------------------------------------------------- locale
# An application that calls locale.setlocale(LC_ALL, "") under a German or French locale
# makes printf and std::to_string write decimal commas; the engine's own texts (model
# descriptions, refusals) stay as they are in the C locale.
_ENGINE_TEXTS = """
import json, locale, sys
import numpy as np
locale.setlocale(locale.LC_ALL, "")
from velmora.deps.sesko import forecasters
y = 50 + 8 * np.sin(np.arange(60) * 2 * np.pi / 7) + np.arange(60) * 0.13 + np.cos(np.arange(60)) * 0.7
texts = {"decimal_point": locale.localeconv()["decimal_point"]}
for kind, kw in [("hws", dict(samples_per_season=7)), ("arima", {}), ("auto", {}),
                 ("bats", dict(box_cox_transform=True))]:
    m = getattr(forecasters, kind)(**kw)
    for t, v in enumerate(y):
        m.update_model(t, float(v))
    texts[kind] = repr(m)
for kind, kw, value in [("hws", dict(samples_per_season=7, algorithm_type="multiplicative"), -2.25),
                        ("bats", dict(box_cox_transform=True), -0.75)]:
    m = getattr(forecasters, kind)(**kw)
    try:
        for t in range(40):
            m.update_model(t, value)
    except Exception as e:
        texts[kind + " refusal"] = str(e)
print(json.dumps(texts))
"""


def test_engine_texts_do_not_follow_the_process_locale(comma_locale_env):
    def texts(env):
        out = subprocess.run([sys.executable, "-c", _ENGINE_TEXTS], env=env, capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        return json.loads(out.stdout)

    plain = texts(dict(os.environ, LC_ALL="C", LANG="C"))
    comma = texts(comma_locale_env)
    assert (plain.pop("decimal_point"), comma.pop("decimal_point")) == (".", ",")
    assert "hws refusal" in comma and "-2.25" in comma["hws refusal"] and "-0.75" in comma["bats refusal"]
    assert "alpha 0." in comma["hws"] and "rms " in comma["arima"]
    assert comma == plain
