"""The engine's model bytes (what pickles of engine models carry): changed bytes are refused."""

import pickle
import re
import zlib

import numpy as np
import pytest

from velmora.deps.sesko import forecasters

REFUSED = "truncated or corrupt|not the bytes of an engine model|engine model bytes of format"


def trend_season(n, period=12, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 100 + 0.5 * t + 10 * np.sin(2 * np.pi * t / period) + rng.normal(scale=0.3, size=n)


def fitted(model, n=100):
    y = trend_season(n)
    model.update_model(list(range(n)), [float(v) for v in y])
    return model


MODELS = {
    "hws": lambda: fitted(forecasters.hws(samples_per_season=12, initial_training_seasons=4, algorithm_type="additive")),
    "auto": lambda: fitted(forecasters.auto(min_training_data=24), 40),
    "bats": lambda: fitted(forecasters.bats()),
    "arima": lambda: fitted(forecasters.arima(min_training_data=40)),
    "untrained": lambda: forecasters.arima(min_training_data=40),
}


def engine_bytes(model):
    return model.__reduce__()[1][0]


def with_checksum(body):
    """Bytes whose last four are the CRC-32 of the rest, as the engine writes them."""
    return body + zlib.crc32(body).to_bytes(4, "little")


@pytest.fixture(scope="module", params=sorted(MODELS))
def stored(request):
    model = MODELS[request.param]()
    return model, engine_bytes(model)


def range_at(model):
    """Where the range of the values given lies in the model's bytes: the truth value that
    it is known and the least and greatest value, just before the version of the kind's
    own state (the first 32-bit field after the format)."""
    _, layout = forecasters._byte_layout(model)
    return next(offset for offset, _, kind in layout if offset >= 8 and kind == "u") - 17


def test_bytes_end_with_the_checksum_of_the_rest(stored):
    _, data = stored
    assert data[:4] == b"VSKO" and int.from_bytes(data[4:8], "little") == 6
    assert with_checksum(data[:-4]) == data


def test_every_changed_byte_is_refused(stored):
    _, data = stored
    loaded = []
    for i in range(len(data)):
        for flip in (0x01, 0x80, 0xFF):
            changed = bytearray(data)
            changed[i] ^= flip
            try:
                forecasters._restore(bytes(changed))
                loaded.append((i, flip))
            except ValueError as e:
                assert any(part in str(e) for part in REFUSED.split("|")), str(e)
    assert loaded == []


@pytest.mark.parametrize("cut", [1, 4, 5, 9])
def test_shortened_and_lengthened_bytes_are_refused(stored, cut):
    _, data = stored
    with pytest.raises(ValueError, match=REFUSED):
        forecasters._restore(data[:-cut])
    with pytest.raises(ValueError, match=REFUSED):
        forecasters._restore(data + b"\0" * cut)


def exercise(model, fitted):
    """What a user does with a loaded model: each call works or is refused in words, and
    a model whose bytes say it was fitted names no count beyond what they could hold."""
    for call in (
        lambda: model.forecast_ahead(3),
        lambda: model.forecast_at(model.last_time_updated + 5),
        lambda: model.update_model(model.last_time_updated + 1, 123.0),
        lambda: model.forecast_ahead(2),
        lambda: pickle.loads(pickle.dumps(model)),
        lambda: repr(model),
    ):
        try:
            call()
        except (ValueError, RuntimeError) as e:
            if fitted:
                assert not re.search(r"\d{10}", str(e)), str(e)


def as_format(body, form, at):
    """Bytes of `form` 4 (no checksum), 5 (no range of values) or 6 from the body of
    format-6 bytes whose range lies at `at`."""
    if form < 6:
        body = body[:4] + form.to_bytes(4, "little") + body[8:at] + body[at + 17:]
    return body if form == 4 else with_checksum(body)


@pytest.mark.parametrize("form", [4, 5, 6])
def test_changed_counts_are_held_to_the_bytes(stored, form):
    """Bytes changed where no checksum says so (stored formats have none; here the
    checksum is made over the change): each either is refused or loads as a model that
    works, every count held to what the bytes carry."""
    model, data = stored
    body = data[:-4]
    at = range_at(model)
    for i in range(8, len(body)):
        if form < 6 and at <= i < at + 17:
            continue  # bytes the older format does not carry
        for value in (0x7F, 0xFF):
            if body[i] == value:
                continue
            changed = bytearray(body)
            changed[i] = value
            try:
                loaded = forecasters._restore(as_format(bytes(changed), form, at))
            except ValueError as e:
                assert "engine model bytes" in str(e), str(e)
                continue
            exercise(loaded, model.is_initialized())


@pytest.mark.parametrize("form", [4, 5])
def test_stored_formats_still_load(form):
    """Bytes of format 4 (without a checksum) and 5 (without the range of the values
    given) load as the same model; its own bytes say that it does not know that range."""
    model = MODELS["hws"]()
    data = engine_bytes(model)
    at = range_at(model)
    loaded = forecasters._restore(as_format(data[:-4], form, at))
    assert loaded.forecast_ahead(3) == model.forecast_ahead(3)
    again = engine_bytes(loaded)
    assert again[at] == 0 and again[at + 1:at + 17] == bytes(16)  # not known
    assert again[:at] + again[at + 17:-4] == data[:at] + data[at + 17:-4]
