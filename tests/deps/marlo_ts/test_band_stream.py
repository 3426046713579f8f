"""The band detectors on a live stream: a reading the engine forecaster cannot take (a low
value under its log transform, a missing value, a value multiplicative Holt-Winters refuses) is
scored instead of stopping the detector, and partial_fit hands a detector the rows it has
scored, so that each batch is forecast from the row before it."""
import copy
import inspect
import pickle
import pydoc
import re
import warnings

import numpy as np
import pytest
from sklearn.base import clone

from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth import BandGuardTripleSmooth

pd = pytest.importorskip("pandas")


def cycle(n=400, level=0.0, rise=0.0, seed=0):
    """An hourly daily cycle around `level`, rising by `rise` an hour, with a little noise."""
    hours = np.arange(n)
    noise = 0.1 * np.random.default_rng(seed).normal(size=n)
    return pd.DataFrame({"time": pd.date_range("2024-01-01", periods=n, freq="h"),
                         "v": level + rise * hours + 1.5 * np.sin(2 * np.pi * hours / 24) + noise})


@pytest.mark.parametrize("row", [100, 300], ids=["leading half", "trailing half"])
def test_a_low_reading_among_the_training_rows_is_scored(row, capsys):
    """A value below -2 in the trailing half of the training rows stopped fit with a Warning
    object raised as an error (the forecaster replaying those rows could not take its log)."""
    frame = cycle()
    frame.loc[row, "v"] = -3.0
    detector = BandGuardSmoother().fit(frame)
    labels = detector.predict(frame)
    if row >= len(frame) // 2:  # the leading half has no forecast to compare with
        assert labels[row] == -1
    assert np.mean(np.delete(labels, row) == -1) <= 0.05
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("cls, level, reading", [
    (BandGuardSmoother, 0.0, -3.0),          # below -2: no log
    (BandGuardSmoother, 0.0, np.nan),        # a missing reading
    (BandGuardTripleSmooth, 3.0, -1.5),      # ln(-1.5 + 2) < 0: multiplicative Holt-Winters refuses it
], ids=["low reading", "missing reading", "non-positive for multiplicative"])
def test_a_reading_the_forecaster_cannot_take_is_scored_and_the_stream_goes_on(cls, level, reading, capsys):
    """Such a reading among new rows raised a Warning object, a bare Exception (NaN), or was
    printed and skipped.  It is compared with its forecast, which the forecaster takes in its
    place (the engine's rule for a missing step), so the rows after it are scored as usual."""
    frame = cycle(level=level)
    detector = cls().fit(frame[:250])
    fitted = pickle.dumps(detector)
    new = frame[250:].copy()
    new.iloc[50, 1] = reading
    scores = detector.anomaly_score(new)
    labels = detector.predict(new)
    assert pickle.dumps(detector) == fitted  # predict leaves the fitted detector as it was
    if np.isnan(reading):
        assert np.isnan(scores[50]) and labels[50] == 1
    else:
        assert labels[50] == -1 and scores[50] > 5
    assert np.isfinite(np.delete(scores, 50)).all() and np.mean(np.delete(labels, 50) == -1) <= 0.05
    detector.partial_fit(new)  # fed to the forecaster itself the same way
    np.testing.assert_allclose(detector.anomaly_score(new), scores, rtol=1e-9)
    assert capsys.readouterr().out == ""


def test_the_log_transform_is_a_setting_of_the_band_detectors():
    """The forecaster's error named log_transformed=False, which the detectors refused."""
    frame = cycle(level=5.0)
    detector = BandGuardSmoother(log_transformed=False)
    assert clone(detector).get_params()["log_transformed"] is False
    assert detector.fit(frame)._wrapped_model.model_.log_transformed is False
    default = BandGuardSmoother().fit(frame)  # as the engine forecaster's default
    assert default.get_params()["log_transformed"] is True and default._wrapped_model.model_.log_transformed
    # a detector pickled before the setting existed forecasts ln(v + 2), as it did then
    state = default._wrapped_model.__getstate__()
    del state["log_transformed"]
    restored = type(default._wrapped_model).__new__(type(default._wrapped_model))
    restored.__setstate__(state)
    assert restored.log_transformed is True
    np.testing.assert_allclose(restored.anomaly_score(frame[-24:]), default.anomaly_score(frame[-24:]))


@pytest.fixture(scope="module")
def stream():
    """Ten days of a clean rising hourly cycle, then four batches of a day."""
    frame = cycle(n=14 * 24, level=20.0, rise=0.02, seed=7)
    return frame[:10 * 24], [frame[10 * 24 + 24 * k:10 * 24 + 24 * (k + 1)] for k in range(4)]


@pytest.fixture(scope="module")
def fitted(stream):
    """Each band detector fitted on the training rows (tests work on copies)."""
    return {cls: cls().fit(stream[0]) for cls in (BandGuardSmoother, BandGuardTripleSmooth)}


@pytest.mark.parametrize("cls", [BandGuardSmoother, BandGuardTripleSmooth])
def test_a_stream_handed_over_batch_by_batch_is_forecast_from_the_row_before_each_batch(cls, stream, fitted,
                                                                                         capsys):
    """Fitted once and given each new batch, a detector forecast every batch from the end of
    the training rows: the forecast spanned every row since, its first rows were flagged and
    each call took longer (bench/band_stream.py).  partial_fit feeds the rows scored into the
    fitted forecaster."""
    batches = stream[1]
    detector = copy.deepcopy(fitted[cls])
    scores = []
    for batch in batches:
        scores.append(detector.anomaly_score(batch))
        detector.partial_fit(batch)
        np.testing.assert_allclose(detector.anomaly_score(batch), scores[-1], rtol=1e-9)  # as when new
        assert (detector.predict(batch) == 1).all()  # a clean stream: no batch edge flagged
    # the batches fed one by one are forecast as the rows of one call from the fitted state
    whole = fitted[cls].anomaly_score(pd.concat(batches))
    np.testing.assert_allclose(np.concatenate(scores), whole, rtol=1e-9)
    assert capsys.readouterr().out == ""


def test_partial_fit_leaves_out_rows_seen_fits_an_unfitted_detector_and_pickles(stream, fitted):
    train, batches = stream
    detector = copy.deepcopy(fitted[BandGuardTripleSmooth])
    expected = detector.anomaly_score(batches[0])
    detector.partial_fit(train)  # rows seen: left out
    np.testing.assert_allclose(detector.anomaly_score(batches[0]), expected)
    first = BandGuardTripleSmooth().partial_fit(train)  # unfitted: fitted on the rows
    np.testing.assert_allclose(first.anomaly_score(batches[0]), expected)
    first.partial_fit(batches[0])
    again = pickle.loads(pickle.dumps(first))
    np.testing.assert_allclose(again.anomaly_score(batches[1]), first.anomaly_score(batches[1]))
    np.testing.assert_allclose(again.anomaly_score(batches[0]), expected)


def test_partial_fit_without_a_time_column_numbers_the_rows_on(stream):
    train, batches = stream
    values = [b[["v"]] for b in batches[:2]]
    detector = BandGuardTripleSmooth().fit(train[["v"]])
    whole = detector.anomaly_score(pd.concat(values))
    detector.partial_fit(values[0])
    np.testing.assert_allclose(detector.anomaly_score(values[1]), whole[24:], rtol=1e-9)


@pytest.mark.parametrize("cls, fixed", [(BandGuardSmoother, {"algorithm"}),
                                        (BandGuardTripleSmooth, {"algorithm", "algorithm_type"})])
def test_help_of_a_band_block_shows_its_settings(cls, fixed):
    """help() showed the wrapped class's name and a constructor of *args and **kwargs."""
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    for setting in ("confidence_interval=0.95", "ts_icol_loc=-1", "target_column_indices=(0,)",
                    "feature_column_indices=(0,)", "log_transformed=True", "partial_fit(self, X, y=None)"):
        assert setting in text
    shown = inspect.signature(cls).parameters
    assert not fixed & set(shown) and all(p.kind is p.KEYWORD_ONLY for p in shown.values())
    assert cls(confidence_interval=0.8).get_params()["confidence_interval"] == 0.8


def test_a_long_stream_keeps_the_forecasts_of_its_latest_rows_only():
    """Each partial_fit appended the forecasts of its batch to those of every row seen, and
    each predict sorted them all: a batch cost more and the detector grew with every row of
    the stream (a stream of 10^6 rows did not end; bench/band_stream.py --stream-rows).  The
    forecasts of the latest 10,000 rows seen (or of as many rows as the training rows) stay."""
    frame = cycle(n=240 + 12000, level=20.0, seed=3)
    detector = BandGuardTripleSmooth().fit(frame[:240])
    for start in range(240, len(frame), 3000):
        batch = frame[start:start + 3000]
        if start + 3000 >= len(frame):
            scores = detector.anomaly_score(batch)
        detector.partial_fit(batch)
    inner = detector._wrapped_model
    assert len(inner.seen_times_) == len(inner.seen_forecasts_) == 10000
    np.testing.assert_allclose(detector.anomaly_score(batch), scores, rtol=1e-9)  # the latest rows: as when new
    kept = np.isfinite(detector.anomaly_score(frame))
    assert not kept[:len(frame) - 10000].any() and kept[len(frame) - 10000:].all()  # older rows: as never seen


def test_records_held_in_row_order_by_an_older_detector_are_read_and_put_in_order(stream, fitted):
    train, batches = stream
    detector = copy.deepcopy(fitted[BandGuardSmoother])
    inner = detector._wrapped_model
    expected = detector.anomaly_score(train)
    order = np.random.default_rng(0).permutation(len(inner.seen_times_))
    inner.seen_times_, inner.seen_forecasts_ = inner.seen_times_[order], inner.seen_forecasts_[order]
    del inner.records_kept_
    np.testing.assert_allclose(detector.anomaly_score(train), expected)
    detector.partial_fit(batches[0])
    assert (np.diff(inner.seen_times_) > 0).all() and inner.records_kept_ == 10000
    np.testing.assert_allclose(detector.anomaly_score(train), expected)


def streamed(detector, frame, batch_rows=12):
    """predict(batch) then partial_fit(batch), batch by batch: the labels and scores of every row."""
    labels, scores = [], []
    for start in range(0, len(frame), batch_rows):
        batch = frame[start:start + batch_rows]
        labels.append(detector.predict(batch))
        scores.append(detector.anomaly_score(batch))
        detector.partial_fit(batch)
    return np.concatenate(labels), np.concatenate(scores)


@pytest.mark.parametrize("cls, settings, marker", [
    (BandGuardSmoother, {}, 1e308),
    (BandGuardTripleSmooth, {}, 1e308),
    (BandGuardTripleSmooth, {}, np.finfo(float).max),
    (BandGuardSmoother, {}, 1e39),                              # just beyond float32's range
    (BandGuardSmoother, {"log_transformed": False}, -1e308),
    (BandGuardTripleSmooth, {}, np.inf),
], ids=["smoother 1e308", "triple 1e308", "triple largest double", "smoother 1e39", "no log -1e308", "triple inf"])
def test_one_fault_marker_in_a_stream_is_flagged_alone_and_kept_out_of_the_state(cls, settings, marker):
    """A reading of 1e308 (the largest double, a fault marker some systems write) went into
    the forecaster's level and season: after it BandGuardTripleSmooth flagged 417 of the 419
    clean rows that followed and BandGuardSmoother 285, with only numpy's overflow warning.
    Such a value is flagged and the forecaster takes its forecast in its place, as for a
    missing reading: the rows after it are scored as if it had been missing."""
    frame = cycle(n=30 * 24, level=20.0, seed=11)
    train, new = frame[:10 * 24], frame[10 * 24:].reset_index(drop=True)
    at = 61  # in the middle of a batch
    faulty, missing = new.copy(), new.copy()
    faulty.loc[at, "v"] = marker
    missing.loc[at, "v"] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)  # no overflow in the scores
        labels, scores = streamed(cls(**settings).fit(train), faulty)
    assert labels[at] == -1 and scores[at] > 1e6
    after = np.delete(labels, at)
    assert np.mean(after == -1) <= 0.02
    _, reference = streamed(cls(**settings).fit(train), missing)
    np.testing.assert_allclose(np.delete(scores, at), np.delete(reference, at), rtol=1e-9)


@pytest.mark.parametrize("cls", [BandGuardSmoother, BandGuardTripleSmooth])
def test_a_fault_marker_among_the_training_rows_is_kept_out_of_the_model_and_the_band(cls):
    """Fitted on rows holding 1e308, the band's width (the standard deviation of the
    target's changes) was about 1e306 and the forecaster started from the marker: nothing
    was ever flagged again.  The marker's row is left out, as a missing reading is."""
    frame = cycle(n=14 * 24, level=20.0, seed=5)
    faulty, missing = frame[:10 * 24].copy(), frame[:10 * 24].copy()
    faulty.loc[200, "v"] = 1e308  # in the trailing half: scored against a forecast
    missing.loc[200, "v"] = np.nan
    detector, reference = cls().fit(faulty), cls().fit(missing)
    assert detector._wrapped_model.sigma_ == pytest.approx(reference._wrapped_model.sigma_, rel=1e-9)
    later = frame[10 * 24:]
    np.testing.assert_allclose(detector.anomaly_score(later), reference.anomaly_score(later), rtol=1e-9)
    assert detector.predict(faulty)[200] == -1
    spiked = later.copy()
    spiked.iloc[30, 1] += 10.0
    assert detector.predict(spiked)[30] == -1  # the band still catches a plain spike


def with_late_rows(seed, places):
    """Hourly readings of 10 +- 3 (a daily cycle and noise), 10 days of training rows, then
    5 days of new rows among which rows with a repeated or earlier time stamp are inserted
    (each before new row `at`): ("repeat", at) the stamp of the row before it, ("between", at)
    half an hour before that row, ("seen", at) the stamp of a training row; half of them read
    60 (far outside the band), the others the value of the first row with the time whose
    forecast they are scored against.  Returns the training rows, the new rows and, per
    inserted row, (its position, the position of that first row or None, whether it reads 60)."""
    rng = np.random.default_rng(seed)
    n = 15 * 24
    hours = np.arange(n)
    frame = pd.DataFrame({"time": pd.date_range("2024-01-01", periods=n, freq="h"),
                          "v": 10 + 2 * np.sin(2 * np.pi * hours / 24) + rng.normal(size=n)})
    train, new = frame[:240], frame[240:].reset_index(drop=True)
    rows, inserted = [], []
    for k in range(len(new)):
        for kind, at in places:
            if at != k:
                continue
            loud = len(inserted) % 2 == 0
            if kind == "repeat":
                stamp, twin = new.loc[k - 1, "time"], k - 1
            elif kind == "between":
                stamp, twin = new.loc[k - 1, "time"] - pd.Timedelta("30min"), k - 1
            else:
                stamp, twin = train["time"].iloc[200], None
            value = 60.0 if loud or twin is None else new.loc[twin, "v"]
            inserted.append((len(rows), twin, loud or twin is None))
            rows.append({"time": stamp, "v": value})
        rows.append(new.loc[k].to_dict())
    late = pd.DataFrame(rows)
    # the inserted rows' twins: positions among the rows with the inserted ones
    position = {}
    for i, stamp in enumerate(late["time"]):
        position.setdefault(stamp, i)
    return train, late, [(i, None if twin is None else position[new.loc[twin, "time"]], loud)
                         for i, twin, loud in inserted]


LATE_PLACES = [
    [("repeat", 30), ("between", 31), ("seen", 50), ("repeat", 12), ("between", 24)],  # 12, 24: a batch's first row
    [("repeat", 1), ("seen", 11), ("between", 47), ("repeat", 90), ("repeat", 91)],
]


@pytest.mark.parametrize("cls", [BandGuardSmoother, BandGuardTripleSmooth])
@pytest.mark.parametrize("seed, places", [(3, LATE_PLACES[0]), (8, LATE_PLACES[1]), (21, LATE_PLACES[0])])
def test_a_row_with_a_repeated_or_earlier_time_stamp_is_judged(cls, seed, places):
    """A new row carrying the time stamp of the row before it (or an earlier one) had no
    forecast: score NaN, label 1, no word, even reading 60 on a series of 10 +- 3, where the
    same row with a fresh stamp is flagged.  Such a row is scored against the forecast made
    from the rows before its time (that of the first row at or after it), alike in one call,
    batch by batch and after pickling."""
    train, late, inserted = with_late_rows(seed, places)
    detector = cls().fit(train)
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message=".*could not be scored")
        labels, scores = detector.predict(late), detector.anomaly_score(late)
        assert len(labels) == len(late) and np.isfinite(scores).all()
        for at, twin, loud in inserted:
            if loud:
                assert labels[at] == -1, (at, scores[at])
            else:  # the value of the row whose forecast it is scored against: the same score
                np.testing.assert_allclose(scores[at], scores[twin], rtol=1e-9)
        # batch by batch (batches of 12 rows), pickled half-way: the same judgements
        first, rest = late[:60], late[60:]
        head_labels, head_scores = streamed(cls().fit(train), first)
        resumed = cls().fit(train)
        streamed(resumed, first)
        tail_labels, tail_scores = streamed(pickle.loads(pickle.dumps(resumed)), rest)
    np.testing.assert_array_equal(np.concatenate([head_labels, tail_labels]), labels)
    np.testing.assert_allclose(np.concatenate([head_scores, tail_scores]), scores, rtol=1e-9)


@pytest.mark.parametrize("cls", [BandGuardSmoother, BandGuardTripleSmooth])
def test_a_row_that_cannot_be_scored_is_labelled_normal_only_with_a_word(cls):
    """Rows without a score (a missing value, the training rows of the forecaster's start-up,
    a time stamp older than every row kept) were labelled 1 in silence; they still get label 1
    (one label per row), and predict warns, naming them (by their time stamps) and why."""
    train, late, _ = with_late_rows(5, [])
    detector = cls().fit(train)
    new = late[:48].copy()
    new.loc[7, "v"] = np.nan
    new.loc[9, "time"] = pd.Timestamp("2023-06-01")
    seventh = re.escape(str(new.loc[7, "time"]))
    with pytest.warns(UserWarning, match=cls.__name__ + rf": 2 of 48 rows could not be scored .*row {seventh} \(its value "
                                         r"is missing\); row 2023-06-01 00:00:00 \(its time stamp is older than the rows"):
        labels = detector.predict(new)
    assert labels[7] == labels[9] == 1 and len(labels) == 48
    start_up = f"rows {train['time'][0]} to {train['time'][119]}"
    with pytest.warns(UserWarning, match=rf"120 of 240 rows could not be scored .*{start_up} \(a training row of "
                                         r"the forecaster's start-up"):
        detector.predict(train)
    with warnings.catch_warnings():  # a caller who must judge every row: refused
        warnings.filterwarnings("error", message=".*could not be scored")
        with pytest.raises(UserWarning, match=f"row {seventh}"):
            detector.predict(new)
        assert (detector.predict(late[:48]) != 0).all()  # rows all scored: no word
