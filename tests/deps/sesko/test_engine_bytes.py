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


def test_bytes_end_with_the_checksum_of_the_rest(stored):
    _, data = stored
    assert data[:4] == b"VSKO" and int.from_bytes(data[4:8], "little") == 5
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


def as_format(body, form):
    """Bytes of `form` 4 (no checksum) or 5 from the body of format-5 bytes."""
    if form == 4:
        return body[:4] + (4).to_bytes(4, "little") + body[8:]
    return with_checksum(body)


@pytest.mark.parametrize("form", [4, 5])
def test_changed_counts_are_held_to_the_bytes(stored, form):
    """Bytes changed where no checksum says so (stored formats have none; here the
    checksum is made over the change): each either is refused or loads as a model that
    works, every count held to what the bytes carry."""
    model, data = stored
    body = data[:-4]
    for i in range(8, len(body)):
        for value in (0x7F, 0xFF):
            if body[i] == value:
                continue
            changed = bytearray(body)
            changed[i] = value
            try:
                loaded = forecasters._restore(as_format(bytes(changed), form))
            except ValueError as e:
                assert "engine model bytes" in str(e), str(e)
                continue
            exercise(loaded, model.is_initialized())


def test_stored_formats_without_a_checksum_still_load():
    model = MODELS["hws"]()
    data = engine_bytes(model)
    old = b"VSKO" + (4).to_bytes(4, "little") + data[8:-4]
    loaded = forecasters._restore(old)
    assert loaded.forecast_ahead(3) == model.forecast_ahead(3)
    assert engine_bytes(loaded) == data
