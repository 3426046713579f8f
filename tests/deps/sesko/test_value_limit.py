"""The largest values engine models take: a reading beyond them (the largest double, which
some systems write as a fault marker) is refused in words at every entry, as NaN is, and
leaves the model as it was; one within them leaves the forecasts finite and within reach
of the values given."""

import math
import pickle
import re

import numpy as np
import pytest

from velmora.deps.sesko import forecasters

LIMIT = 1e140
LOG_LIMIT = math.log(LIMIT)  # models of logarithms ln(v + c): e^x beyond would exceed LIMIT


def counts(n, seed=0):
    """Half-hourly counts with a daily cycle, 20 to about 1,800."""
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    return np.maximum(rng.poisson(np.maximum(1000 + 800 * np.sin(2 * np.pi * t / 48), 20)), 1).astype(float)


# kind: (factory, the values it is fed, its largest value)
TIMED = {
    "hws": (lambda: forecasters.hws(samples_per_season=48), counts, LIMIT),
    "hws multiplicative": (lambda: forecasters.hws(samples_per_season=48, algorithm_type="multiplicative"), counts,
                           LIMIT),
    "hws logged": (lambda: forecasters.hws(samples_per_season=48, log_offset=2.0), lambda n: np.log(counts(n) + 2),
                   LOG_LIMIT),
    "arima": (lambda: forecasters.arima(min_training_data=100), counts, LIMIT),
    "arima logged": (lambda: forecasters.arima(min_training_data=100, log_offset=2.0),
                     lambda n: np.log(counts(n) + 2), LOG_LIMIT),
    "arma": (lambda: forecasters.arma(min_training_data=100), counts, LIMIT),
    "bats": (lambda: forecasters.bats(training_sample_size=100), counts, LIMIT),
    "bats logged": (lambda: forecasters.bats(training_sample_size=100, log_offset=2.0),
                    lambda n: np.log(counts(n) + 2), LOG_LIMIT),
    "auto": (lambda: forecasters.auto(min_training_data=100), counts, LIMIT),
}
EXOGENOUS = ["arimax", "arimax_rar", "arimax_rsar", "arimax_palr", "arimax_dmlr"]
N = 200


def beyond(limit):
    """Values beyond the largest taken: the fault markers and the first doubles past it."""
    return {"1e300": 1e300, "-1e300": -1e300, "just above": math.nextafter(limit, math.inf),
            "just below the least": math.nextafter(-LIMIT, -math.inf)}


@pytest.fixture(scope="module")
def stored():
    """The bytes of every kind fed N values (each test loads its own copy)."""
    out = {}
    for kind, (make, values, _) in TIMED.items():
        model = make()
        model.update_model(list(range(N)), values(N).tolist())
        out[kind] = pickle.dumps(model)
    rng = np.random.default_rng(3)
    x = rng.normal(size=(N, 2))
    y = 50 + x @ [3.0, -2.0] + np.cumsum(rng.normal(scale=0.5, size=N))
    for kind in EXOGENOUS:
        model = getattr(forecasters, kind)()
        model.update_model(y.tolist(), x.tolist())
        out[kind] = pickle.dumps(model)
    return out


def forecasts(model, row=None):
    if not model.is_initialized():
        return None
    return [model.forecast_ahead(h, row) if row is not None else model.forecast_ahead(h) for h in (1, 2, 12, 100)]


def refusal_text(value, where, largest):
    """The refusal names the value, where it stands (its time stamp) and the limits."""
    return (rf"^the value {re.escape(where)} is {re.escape(repr(value))}: .*values from {re.escape(repr(-LIMIT))} "
            rf"to {re.escape(repr(largest))} ")


# entry: (whether the model has been fed first (not at start-up), where the refusal
# names the value, the call)
TIMED_ENTRIES = {
    "one value": (True, f"at time {N + 3}", lambda m, v: m.update_model(N + 3, v)),
    "batch": (True, f"at time {N + 1}", lambda m, v: m.update_model([N, N + 1, N + 2], [5.0, v, 6.0])),
    "start-up, one value": (False, "at time 0", lambda m, v: m.update_model(0, v)),
    "start-up, batch": (False, "at time 150",
                        lambda m, v: m.update_model(list(range(N)), [5.0] * 150 + [v] + [5.0] * 49)),
}


@pytest.mark.parametrize("value_name", list(beyond(LIMIT)))
@pytest.mark.parametrize("entry", list(TIMED_ENTRIES))
@pytest.mark.parametrize("kind", list(TIMED))
def test_a_value_beyond_the_limit_is_refused_and_leaves_the_model_as_it_was(stored, kind, entry, value_name):
    make, _, limit = TIMED[kind]
    fed, where, call = TIMED_ENTRIES[entry]
    value = beyond(limit)[value_name]
    model = pickle.loads(stored[kind]) if fed else make()
    before, ahead = pickle.dumps(model), forecasts(model)
    with pytest.raises(ValueError, match=refusal_text(value, where, limit)):
        call(model, value)
    assert pickle.dumps(model) == before
    assert forecasts(model) == ahead


X3 = [[0.5, -0.5], [1.0, 0.0], [0.0, 1.0]]


def with_row_value(v):
    rows = [list(r) for r in X3]
    rows[1][1] = v
    return rows


# entry: (whether the model has been fed first, where the refusal names the value, the call)
EXOGENOUS_ENTRIES = {
    "target": (True, f"at position 1 (time stamp {N + 1})", lambda m, v: m.update_model([50.0, v, 52.0], X3)),
    "exogenous row": (True, f"in exogenous row 1 (time stamp {N + 1}), column 1",
                      lambda m, v: m.update_model([50.0, 51.0, 52.0], with_row_value(v))),
    "start-up": (False, "at position 1 (time stamp 1)", lambda m, v: m.update_model([50.0, v, 52.0], X3)),
    "future row": (True, "in the exogenous row, column 0", lambda m, v: m.forecast_ahead(1, [v, 0.0])),
}


@pytest.mark.parametrize("value_name", list(beyond(LIMIT)))
@pytest.mark.parametrize("entry", list(EXOGENOUS_ENTRIES))
@pytest.mark.parametrize("kind", EXOGENOUS)
def test_exogenous_kinds_refuse_such_a_value_in_their_targets_and_rows(stored, kind, entry, value_name):
    fed, where, call = EXOGENOUS_ENTRIES[entry]
    value = beyond(LIMIT)[value_name]
    model = pickle.loads(stored[kind]) if fed else getattr(forecasters, kind)()
    before, ahead = pickle.dumps(model), forecasts(model, [0.2, 0.1])
    with pytest.raises(ValueError, match=refusal_text(value, where, LIMIT)):
        call(model, value)
    assert pickle.dumps(model) == before
    assert forecasts(model, [0.2, 0.1]) == ahead


def within_reach(f, values, h):
    lo, hi = min(values), max(values)
    return math.isfinite(f) and lo - (hi - lo) * (1 + h) <= f <= hi + (hi - lo) * (1 + h)


@pytest.mark.parametrize("sign", [1, -1])
@pytest.mark.parametrize("kind", list(TIMED))
def test_the_largest_values_taken_leave_forecasts_finite_and_within_reach(stored, kind, sign):
    """The limit itself (and minus it) among ordinary values, alone and one after another:
    the sums over the window and the season stay finite, and so do the forecasts."""
    _, values, limit = TIMED[kind]
    if kind == "hws multiplicative" and sign < 0:
        pytest.skip("multiplicative Holt-Winters takes positive values only")
    value = limit if sign > 0 else -LIMIT
    model = pickle.loads(stored[kind])
    given = values(N).tolist() + [value, value]
    model.update_model([N, N + 1], [value, value])
    rest = values(N + 60)[N:].tolist()
    model.update_model(list(range(N + 2, N + 2 + 60)), rest)
    given += rest
    for h in (1, 12, 1000, 10**6):
        f = model.forecast_ahead(h)
        assert within_reach(f, given, h), (h, f)


def test_a_gap_is_never_filled_beyond_the_values_taken():
    """A ramp up to the largest value taken forecasts beyond it one step on: such a step of
    a gap after it is the straight line to the next value instead (as before start-up), not
    a value the model would refuse from its caller.  The observations the model keeps are
    the lists of doubles of its bytes."""
    import struct

    model = forecasters.arima(min_training_data=50, d=1)
    model.update_model(list(range(60)), np.linspace(LIMIT / 2, LIMIT, 60).tolist())
    assert model.forecast_ahead(1) > LIMIT  # what the gap's first step would have been
    model.update_model(70, LIMIT)  # 10 steps missing
    data, layout = forecasters._byte_layout(model)
    kept = [struct.unpack("<d", data[offset:offset + 8])[0] for offset, _, kind in layout if kind == "e"]
    assert max(kept) == LIMIT
    assert math.isfinite(model.forecast_ahead(12))


def doubling(n):
    """Doubling every 10 steps, from 1 to about a million."""
    return 2.0 ** (np.arange(n) / 10)


def compounding(n):
    """Growth of 4 % a step with noise of 1 %."""
    rng = np.random.default_rng(5)
    return 50 * 1.04 ** np.arange(n) * (1 + 0.01 * rng.normal(size=n))


def halving(n):
    """Halving every 10 steps towards 0.001, from about 1,000."""
    return 1000 * 0.5 ** (np.arange(n) / 10) + 1e-3


# The kinds whose forecasts of a series negated are those of the series negated.
MIRRORED_KINDS = {"arima": forecasters.arima, "arma": forecasters.arma}


@pytest.mark.parametrize("shape", [doubling, compounding, halving])
@pytest.mark.parametrize("kind", list(MIRRORED_KINDS))
def test_a_series_of_negative_values_is_held_as_its_mirror_image(kind, shape):
    """Growth in magnitude is within reach of a series of one sign, whichever sign it is:
    a steadily growing series of negative values keeps the forecasts its mirror image
    keeps, at the longest horizons too."""
    values = shape(200)
    ahead = {}
    for sign in (1, -1):
        model = MIRRORED_KINDS[kind]()
        model.update_model(list(range(200)), (sign * values).tolist())
        ahead[sign] = [sign * model.forecast_ahead(h) for h in (1, 10, 100, 1000)]
        assert ahead[sign] == [sign * model.forecast_at(199 + h) for h in (1, 10, 100, 1000)]
    assert ahead[-1] == ahead[1]
