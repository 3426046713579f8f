"""Every field of every kind's stored bytes set to edge values, one at a time, with the
checksum made over the change (a store that rewrites bytes, a caller's own serialiser) or
as bytes of format 4, which carry none: each load is refused in words, or gives a model
that works.  Using it (forecasts, time stamps, an update then a forecast, a forecast at a
time, its own bytes) ends in an answer that is sound or an error in words, never in a
crash, a hang or a non-finite forecast.

Where the fields lie comes from the serialiser itself (forecasters._byte_layout).  The
cases of one model run in one process of their own that reports each case it starts and
each unsound answer: a crash or a hang names the case it stopped in.
"""

import os
import subprocess
import sys

import pytest

WORKER = r'''
import faulthandler, math, pickle, struct, sys, zlib
import numpy as np
from velmora.deps.sesko import forecasters

name, form, budget = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])


def series(n, seed=0, period=12):
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    return 100 + 0.5 * t + 10 * np.sin(2 * np.pi * t / period) + rng.normal(scale=0.5, size=n)


def by_time(model, n, times=None, **kw):
    y = series(n, **kw)
    model.update_model(list(range(n)) if times is None else times, [float(v) for v in y])
    return model


def exogenous(model, n=60):
    rng = np.random.default_rng(1)
    x = rng.normal(size=(n, 2))
    y = 5 + x @ [2.0, -1.0] + np.cumsum(rng.normal(scale=0.3, size=n))
    model.update_model(y.tolist(), x.tolist())
    return model


def monthly(model, n=60):
    import pandas as pd
    return by_time(model, n, pd.date_range("2015-01-31", periods=n, freq="ME"))


def zoned(model, n=60):
    import pandas as pd
    return by_time(model, n, pd.date_range("2021-03-01", periods=n, freq="D", tz="Europe/Berlin"))


MODELS = {
    "hws additive": lambda: by_time(forecasters.hws(samples_per_season=12, initial_training_seasons=4), 100),
    "hws multiplicative": lambda: by_time(
        forecasters.hws(samples_per_season=12, initial_training_seasons=4, algorithm_type="multiplicative"), 100),
    "hws logged": lambda: by_time(forecasters.hws(samples_per_season=12, initial_training_seasons=4, log_offset=1.0),
                                  100),
    "hws untrained": lambda: by_time(forecasters.hws(samples_per_season=12, initial_training_seasons=4), 20),
    "arima": lambda: by_time(forecasters.arima(min_training_data=40), 120),
    "arima monthly": lambda: monthly(forecasters.arima(min_training_data=24)),
    "arima untrained": lambda: by_time(forecasters.arima(min_training_data=40), 10),
    "arma": lambda: by_time(forecasters.arma(min_training_data=30), 80),
    "arimax": lambda: exogenous(forecasters.arimax()),
    "arimax_rar": lambda: exogenous(forecasters.arimax_rar()),
    "arimax_rsar": lambda: exogenous(forecasters.arimax_rsar()),
    "arimax_palr": lambda: exogenous(forecasters.arimax_palr()),
    "arimax_dmlr": lambda: exogenous(forecasters.arimax_dmlr(disable_difference=True)),
    "bats": lambda: by_time(forecasters.bats(), 100),
    "bats zoned": lambda: zoned(forecasters.bats(box_cox_transform=True)),
    "auto": lambda: by_time(forecasters.auto(min_training_data=24), 40),
}

# Edge values of each type of field (serial.hpp's ByteField types): all of them, and a
# few (the thin set) where a field is one of many alike (a model kept inside another, or
# the same fields again in bytes of format 4).
WIDE = [0, 1, 2, -1, 2**31 - 1, 2**31, 2**32, 2**62, 2**63 - 1, -2**63,
        struct.unpack("<q", struct.pack("<d", math.nan))[0], struct.unpack("<q", struct.pack("<d", 1.0))[0]]
WIDE_THIN = [0, 1, -1, 2**31, 2**62]
REALS = [0.0, -0.0, 1.0, -1.0, 2.0, math.nan, math.inf, -math.inf, 5e-324, 2.2250738585072014e-308, 1e-300, 1e300,
         -1e300, 2.0**31, 2.0**62]
REALS_THIN = [0.0, -1.0, math.nan, math.inf, 5e-324, 1e300]


def edge_values(data, offset, size, kind, thin):
    """The bytes each edge value of a field of this type would put at `offset`."""
    now = data[offset:offset + size]
    if kind == "b":
        return [bytes([v]) for v in ((0, 1, 0xFF) if thin else (0, 1, 2, 0x7F, 0xFF))]
    if kind == "u":
        v = int.from_bytes(now, "little")
        values = (0, 2**31, v + 1) if thin else (0, 1, 2, 2**31 - 1, 2**31, 2**32 - 1, v + 1, v - 1)
        return [(x % 2**32).to_bytes(4, "little") for x in values]
    if kind in "iqn":
        v = int.from_bytes(now, "little")
        values = WIDE_THIN + [v + 1] if thin else WIDE + [v + 1, v - 1, 2 * v]
        return [(x % 2**64).to_bytes(8, "little") for x in values]
    if kind in "de":
        v = struct.unpack("<d", now)[0]
        near = [v * (1 + 1e-9), -v, v * 1e6] if math.isfinite(v) and not thin else []
        return [struct.pack("<d", x) for x in (REALS_THIN if thin else REALS) + near]
    # a text's bytes: its first, middle and last byte changed
    out = []
    for at in sorted({0, size // 2, size - 1}):
        for b in (0x00, 0xFF) if thin else (0x00, 0x7F, 0xFF):
            if now[at] != b:
                out.append(now[:at] + bytes([b]) + now[at + 1:])
    return out


def with_checksum(body):
    return body + zlib.crc32(body).to_bytes(4, "little")


def in_form(data, form, at):
    """Format-6 bytes (data, checksum included) as bytes of `form`: 6 with the checksum
    made anew, or 4 without it and without the range of the values given (its truth value
    and two doubles at `at`, which format 6 added)."""
    body = data[:-4]
    if form == 4:
        return body[:4] + (4).to_bytes(4, "little") + body[8:at] + body[at + 17:]
    return with_checksum(body)


def changes(data, layout, thin, inner=False):
    """(what, changed format-6 bytes) for each field of the bytes set to each edge value.
    Of a list of doubles its count and the first, second, middle and last two elements
    (with the thin set).
    A model kept inside another (the candidates of auto) has its time track and the
    version of its state changed, with the thin set: the fields after them are those of
    its kind's own bytes."""
    fields = [f for f in layout if f[0] >= 8][:-1]  # the format, not the magic; not the checksum
    if inner:
        version = next(i for i, f in enumerate(fields) if f[2] == "u")  # the first after the format
        fields = fields[:version + 1]
    groups, run = [], []
    for f in fields:
        if f[2] == "e":
            run.append(f)
            continue
        if run:
            groups.append(run)
            run = []
        groups.append([f])
    if run:
        groups.append(run)
    for group in groups:
        if group[0][2] == "e" and len(group) > 5:
            group = [group[i] for i in sorted({0, 1, len(group) // 2, len(group) - 2, len(group) - 1})]
        for offset, size, kind in group:
            thin_here = thin or kind == "e"  # the elements of a list: its data, many alike
            if kind == "m":
                inner_data, inner_layout = forecasters._byte_layout(forecasters._restore(data[offset:offset + size]))
                for what, changed in changes(inner_data, inner_layout, True, inner=True):
                    body = data[:offset - 8] + len(changed).to_bytes(8, "little") + changed + data[offset + size:-4]
                    yield f"candidate at {offset}: {what}", with_checksum(body)
                continue
            for value in edge_values(data, offset, size, kind, thin_here):
                if value == data[offset:offset + size]:
                    continue
                body = data[:offset] + value + data[offset + size:-4]
                yield f"field {kind} at {offset} = {value.hex()}", with_checksum(body)


def finite(x):
    return isinstance(x, float) and math.isfinite(x)


def use(model, exo):
    """Each call a user makes of a loaded model: what it returned, or the error in words.
    Unsound outcomes are raised as AssertionError."""
    def ask(call):
        try:
            return call()
        except (ValueError, RuntimeError) as e:
            assert str(e), "an error without words"
            return None

    ready = model.is_initialized()
    row = [0.5, -0.5] if exo else None
    f = ask(lambda: model.forecast_ahead(1, row))
    assert f is None or finite(f), f"forecast_ahead(1) = {f!r}"
    if ready:
        assert f is not None, "an initialized model does not forecast"
    f = ask(lambda: model.forecast_ahead(7, row))
    assert f is None or finite(f), f"forecast_ahead(7) = {f!r}"
    if exo:
        ask(lambda: model.update_model([1.0], [row]))
    else:
        t = ask(lambda: model.time_ahead(5))
        assert t is None or (isinstance(t, (int, float)) and math.isfinite(t)), f"time_ahead(5) = {t!r}"
        at = ask(lambda: model.time_ahead(2))
        if at is not None:
            f = ask(lambda: model.forecast_at(at))
            assert f is None or finite(f), f"forecast_at = {f!r}"
        last = model.last_time_updated
        nxt = ask(lambda: model.time_ahead(1))
        ask(lambda: model.update_model(nxt if nxt is not None and nxt > last else last + 1, 101.0))
        ask(lambda: model.update_model(model.last_time_updated + 3, 102.0))
    f = ask(lambda: model.forecast_ahead(2, row))
    assert f is None or finite(f), f"forecast_ahead(2) after an update = {f!r}"
    repr(model)
    again = pickle.dumps(model)
    pickle.loads(again)  # its own bytes load


model = MODELS[name]()
exo = name.startswith("arimax")
data, layout = forecasters._byte_layout(model)
assert pickle.dumps(model) == pickle.dumps(forecasters._restore(data))
range_at = next(offset for offset, _, kind in layout if offset >= 8 and kind == "u") - 17
cases = bad = 0
faulthandler.enable()
for what, changed in changes(data, layout, thin=form == 4):
    cases += 1
    print(">", what, flush=True)
    faulthandler.dump_traceback_later(budget, exit=True)
    try:
        loaded = forecasters._restore(in_form(changed, form, range_at))
    except ValueError as e:
        if not str(e).startswith("engine model bytes"):
            print("BAD", what, "refused with", repr(str(e)), flush=True)
            bad += 1
        continue
    except Exception as e:
        print("BAD", what, "load raised", type(e).__name__, e, flush=True)
        bad += 1
        continue
    try:
        use(loaded, exo)
    except AssertionError as e:
        print("BAD", what, "loaded, then", e, flush=True)
        bad += 1
    except Exception as e:
        print("BAD", what, "loaded, then", type(e).__name__, e, flush=True)
        bad += 1
    finally:
        faulthandler.cancel_dump_traceback_later()
print("DONE", cases, "cases,", bad, "unsound", flush=True)
'''

MODELS = [
    "hws additive", "hws multiplicative", "hws logged", "hws untrained", "arima", "arima monthly", "arima untrained",
    "arma", "arimax", "arimax_rar", "arimax_rsar", "arimax_palr", "arimax_dmlr", "bats", "bats zoned", "auto",
]
# Seconds one case (a load and its uses) may take before it counts as a hang; a case
# takes milliseconds.
CASE_BUDGET = 60


@pytest.mark.parametrize("form", [6, 4])
@pytest.mark.parametrize("name", MODELS)
def test_every_field_set_to_edge_values(name, form):
    done = subprocess.run([sys.executable, "-c", WORKER, name, str(form), str(CASE_BUDGET)], capture_output=True,
                          text=True, timeout=1800, env=dict(os.environ, PYTHONFAULTHANDLER="1"))
    lines = done.stdout.splitlines()
    started = [line[2:] for line in lines if line.startswith("> ")]
    assert done.returncode == 0, (
        f"the process ended with {done.returncode} in the case {started[-1] if started else None!r}:\n"
        + done.stderr[-3000:])
    bad = [line for line in lines if line.startswith("BAD")]
    assert not bad, f"{len(bad)} unsound outcomes, the first ones:\n" + "\n".join(bad[:30])
    assert lines[-1].startswith("DONE"), done.stdout[-2000:]
