"""Window transformers: layout of the windows, the per-target scalings and their inverse,
the input forms and parameter spellings the forecasters use, and the estimator protocol."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from velmora.deps.zarn.preprocessing import ts_transformer as deps_tt
from velmora.zarn.transformers.feature_engineering.base import TargetTransformer
from velmora.zarn.transformers.preprocessing import ts_transformer as tt

PER_TARGET = ["DifferenceFlatten", "LocalizedFlatten", "DifferenceFlattenX", "LocalizedFlattenX",
              "NormalizedFlatten", "DifferenceNormalizedFlatten"]
ALL = ["Flatten"] + PER_TARGET


@pytest.fixture
def series():
    rng = np.random.default_rng(3)
    return np.cumsum(rng.normal(size=(30, 4)), axis=0) + np.arange(4) * 10.0


def lagged(X, col, lags, i):
    """Values of column col at lags (lag k = row i-1-k), oldest first."""
    return [X[i - 1 - k, col] for k in sorted(set(lags), reverse=True)]


def flat_reference(X, features, targets, lookback, P, look_ahead=()):
    """Flatten's rows written out window by window."""
    if isinstance(lookback, list):
        lag_sets = []
        for f, entry in zip(features, lookback):
            if isinstance(entry, list):
                lag_sets.append((f, entry))
            elif entry >= 0:
                lag_sets.append((f, list(range(entry))))
            elif f not in look_ahead:
                look_ahead = list(look_ahead) + [f]
    else:
        lag_sets = [(f, list(range(lookback))) for f in features]
    L = max([max(lags) + 1 for _, lags in lag_sets if lags] or [0])
    xs, ys = [], []
    for i in range(L, len(X) - P + 1):
        row = []
        for f, lags in lag_sets:
            row += lagged(X, f, lags, i)
        for c in look_ahead:
            row += list(X[i:i + P, c])
        xs.append(row)
        ys.append([X[i + j, t] for j in range(P) for t in targets])
    width = len(xs[0]) if xs else 0
    return np.array(xs).reshape(len(xs), width), np.array(ys).reshape(len(ys), len(targets) * P)


@pytest.mark.parametrize("features, targets, lookback, P, look_ahead", [
    ([0], [0], 3, 1, []),
    ([0, 1, 2], [1, 2], 4, 3, []),
    ([0, 1], [0], 2, 2, [3]),
    ([0, 1], [1], [2, [0, 4]], 1, []),      # per-feature entries, one of them a lag list
    ([0, 1, 3], [0], [3, 2, -1], 2, []),    # a negative entry makes column 3 a look-ahead column
    ([0, 1], [0, 1], 5, 0, []),             # no horizon: one window per anchor L .. n
    ([0], [0], 0, 1, []),                   # no lags at all
])
def test_flatten_layout_matches_window_by_window_reference(series, features, targets, lookback, P, look_ahead):
    f = tt.Flatten(feature_col_index=features, target_col_index=targets, lookback_win=lookback, pred_win=P,
                   look_ahead_fcol_index=look_ahead)
    Xt, yt = f.fit_transform(series)
    rX, ry = flat_reference(series, features, targets, lookback, P, look_ahead)
    np.testing.assert_array_equal(Xt, rX)
    np.testing.assert_array_equal(yt, ry)
    assert f.transform(series)[0].shape == Xt.shape


@pytest.mark.parametrize("L, P", [(3, 1), (5, 4), (1, 2)])
def test_window_count_and_a_forecast_frame_of_L_plus_P_rows_gives_one_window(series, L, P):
    f = tt.Flatten(feature_col_index=[0, 1], target_col_index=[0], lookback_win=L, pred_win=P)
    assert f.fit_transform(series)[0].shape[0] == len(series) - L - P + 1
    Xt, yt = f.transform(series[-(L + P):])
    assert Xt.shape[0] == yt.shape[0] == 1
    assert f.transform(series[:L + P - 1])[0].shape == (0, 2 * L)


def per_target_reference(X, cls, targets, exog, L, P):
    """Rows of the per-target classes, one per (window, target), with their reference and scale."""
    def frame(v):
        ref = v[-1] if cls.startswith("Difference") else v.mean()
        sd = v.std() if "Normalized" in cls else 1.0
        return ref, (sd if sd > 0 else 1.0)
    xs, ys, refs, sds = [], [], [], []
    for i in range(L, len(X) - P + 1):
        for t in targets:
            own = X[i - L:i, t]
            ref, sd = frame(own)
            row = list((own - ref) / sd)
            for e in exog:
                v = X[i - L:i, e]
                r, s = frame(v)
                row += list((v - r) / s)
            xs.append(row)
            ys.append((X[i:i + P, t] - ref) / sd)
            refs.append(ref)
            sds.append(sd)
    return np.array(xs), np.array(ys), np.array(refs), np.array(sds)


@pytest.mark.parametrize("cls", PER_TARGET)
@pytest.mark.parametrize("features, targets, P", [([0, 1], [0, 1], 1), ([0, 1, 2], [1, 0], 3), ([2], [2], 2)])
def test_per_target_rows_and_scaling(series, cls, features, targets, P):
    step = getattr(tt, cls)(feature_col_index=features, target_col_index=targets, lookback_win=4, pred_win=P)
    Xt, yt = step.fit_transform(series)
    exog = [c for c in features if c not in targets]
    rX, ry, refs, sds = per_target_reference(series, cls, targets, exog, 4, P)
    np.testing.assert_allclose(Xt, rX, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(yt, ry, rtol=1e-12, atol=1e-12)
    # T consecutive rows per window, row t for target_columns[t]; the inverse brings back
    # the targets on the scale of the series.
    raw = np.array([[series[i + j, t] for j in range(P)] for i in range(4, len(series) - P + 1) for t in targets])
    np.testing.assert_allclose(step.inverse_transform(yt), raw, rtol=1e-12)
    np.testing.assert_allclose(step.window_reference_, refs, rtol=1e-12)
    np.testing.assert_allclose(step.window_scale_, sds, rtol=1e-12)


@pytest.mark.parametrize("cls", PER_TARGET)
def test_inverse_accepts_one_row_per_window_for_one_step(series, cls):
    # The forecaster hands one-step predictions over as (windows, T).
    step = getattr(tt, cls)(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=3, pred_win=1)
    _, yt = step.fit_transform(series)
    back = step.inverse_transform(yt.reshape(-1, 2)).reshape(-1, 2)
    np.testing.assert_allclose(back, series[3:, :2], rtol=1e-12)


def test_regrouped_per_target_inverse_matches_flatten_target_layout(series):
    # Regrouping T rows of P steps (transpose of each block) gives the step-by-step
    # layout of Flatten's targets: the two paths of the forecaster agree.
    T, P = 2, 3
    d = tt.LocalizedFlatten(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=4, pred_win=P)
    _, yt = d.fit_transform(series)
    inv = d.inverse_transform(yt)
    regrouped = np.array([inv[k * T:(k + 1) * T].T.flatten() for k in range(len(inv) // T)])
    _, flat_y = tt.Flatten(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=4,
                           pred_win=P).fit_transform(series)
    np.testing.assert_allclose(regrouped, flat_y, rtol=1e-12)


def test_flat_window_keeps_scale_one_and_nan_propagates():
    X = np.ones((8, 1))
    X[6, 0] = np.nan
    n = tt.NormalizedFlatten(feature_col_index=[0], target_col_index=[0], lookback_win=3, pred_win=1)
    Xt, yt = n.fit_transform(X)
    assert n.window_scale_[0] == 1.0 and np.all(Xt[0] == 0.0)
    assert np.isnan(Xt[-1]).all() and np.isnan(yt[3, 0])


@pytest.mark.parametrize("make", [
    lambda X: pd.DataFrame(X),
    lambda X: X.tolist(),
    lambda X: np.asfortranarray(X),
    lambda X: np.hstack([X, X])[:, :4],            # a strided view
    lambda X: X.astype(np.float32),                # converted to float64 on the way in
    lambda X: np.column_stack([np.array(["2020-01-%02d" % (k % 28 + 1) for k in range(len(X))], dtype=object),
                               X.astype(object)]),
])
def test_input_forms_give_the_same_windows(series, make):
    X2 = make(series)
    offset = 1 if isinstance(X2, np.ndarray) and X2.dtype == object else 0
    cols = [c + offset for c in (0, 2)]
    got = tt.DifferenceFlattenX(feature_col_index=cols, target_col_index=[cols[0]], lookback_win=3, pred_win=2,
                                look_ahead_fcol_index=[3 + offset]).fit_transform(X2)
    want = tt.DifferenceFlattenX(feature_col_index=[0, 2], target_col_index=[0], lookback_win=3, pred_win=2,
                                 look_ahead_fcol_index=[3]).fit_transform(series)
    for a, b in zip(got, want):
        np.testing.assert_allclose(a, b, rtol=1e-5, atol=1e-5)


def test_one_dimensional_series_and_default_columns():
    x = np.arange(10.0)
    Xt, yt = tt.Flatten(lookback_win=3, pred_win=1).fit_transform(x)
    np.testing.assert_array_equal(Xt[0], [0, 1, 2])
    np.testing.assert_array_equal(yt[:, 0], x[3:])


def test_multithreaded_fill_equals_numpy_on_a_large_series():
    X = np.random.default_rng(1).standard_normal((120_000, 5))
    Xt, _ = tt.Flatten(lookback_win=16, pred_win=0).fit_transform(X)
    ref = np.lib.stride_tricks.sliding_window_view(X, 16, axis=0).reshape(len(X) - 15, 80)
    np.testing.assert_array_equal(Xt, ref)


@pytest.mark.parametrize("kwargs, exc, text", [
    (dict(feature_col_index=[0, 1], lookback_win=[2]), ValueError, "lookback_win has 1 entries for 2 feature"),
    (dict(feature_col_index=[0, 9]), ValueError, "column index 9 is out of range for X with 4 columns"),
    (dict(pred_win=-1), ValueError, "pred_win must not be negative"),
    (dict(lookback_win=-2), ValueError, "lookback_win must not be negative"),
    (dict(lookback_win=2.5), TypeError, "lookback_win must be an integer"),
    (dict(pred_win=None), TypeError, "pred_win must be an integer"),
    (dict(feature_col_index=[0], lookback_win=[[1, -3]]), ValueError, "lags in lookback_win must not be negative"),
    (dict(feature_col_index=3), TypeError, "feature_columns must be a list"),
    # lengths no input of these rows could use are refused before the windows are laid out
    (dict(pred_win=10**12), ValueError, "pred_win is too large: 1000000000000"),
    (dict(pred_win=np.int64(10**12)), ValueError, "pred_win is too large"),
    (dict(lookback_win=10**12), ValueError, "lookback_win is too large"),
    (dict(feature_col_index=[0], lookback_win=[10**12]), ValueError, "an entry of lookback_win is too large"),
    (dict(feature_col_index=[0], lookback_win=[[1, 10**12]]), ValueError, "a lag of lookback_win is too large"),
])
def test_parameter_errors(series, kwargs, exc, text):
    with pytest.raises(exc, match=text):
        tt.Flatten(**{"target_col_index": [0], **kwargs}).fit_transform(series)


def test_per_target_errors(series):
    d = tt.DifferenceFlatten(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=[3, 2], pred_win=1)
    with pytest.raises(ValueError, match="same number of lags"):
        d.fit_transform(series)
    with pytest.raises(ValueError, match="at least one target column"):
        tt.LocalizedFlatten(feature_col_index=[0], target_col_index=[], lookback_win=2).fit_transform(series)
    fresh = tt.LocalizedFlatten(feature_col_index=[0], target_col_index=[0], lookback_win=2)
    with pytest.raises(NotFittedError):
        fresh.inverse_transform(np.zeros(3))
    fresh.fit_transform(series)
    with pytest.raises(ValueError, match="multiple of 28"):
        fresh.inverse_transform(np.zeros(27))


def test_both_spellings_and_adjust_indices(series):
    a = tt.Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=2)
    b = deps_tt.Flatten(feature_columns=[0], target_columns=[0], lookback_win=2, pred_win=1)
    for x, y in zip(a.fit_transform(series), b.fit_transform(series)):
        np.testing.assert_array_equal(x, y)
    # The *_columns spelling wins when both are given.
    c = tt.Flatten(feature_col_index=[0], target_col_index=[0], feature_columns=[1], target_columns=[1])
    np.testing.assert_array_equal(c.fit_transform(series)[1][:, 0], series[1:, 1])
    # New roles go to the spelling in use, so get_params keeps one of them.
    a._adjust_indices(target_columns=[2], feature_columns=[2, 3])
    assert a.target_col_index == [2] and a.feature_col_index == [2, 3] and a.target_columns is None
    b._adjust_indices(target_columns=[1], feature_columns=[1])
    assert b.target_columns == [1] and b.target_col_index is None
    np.testing.assert_array_equal(a.fit_transform(series)[1][:, 0], series[2:, 2])


def test_class_relations_and_one_implementation():
    for name in PER_TARGET:
        assert issubclass(getattr(tt, name), TargetTransformer)
    assert not issubclass(tt.Flatten, TargetTransformer)
    # The X classes are not the plain ones: the forecaster tells them apart by class.
    assert not issubclass(tt.DifferenceFlattenX, tt.DifferenceFlatten)
    assert not issubclass(tt.LocalizedFlattenX, tt.LocalizedFlatten)
    for name in ALL + ["TargetTransformer"]:
        assert getattr(deps_tt, name) is getattr(tt, name)
    with pytest.raises(NotImplementedError):
        TargetTransformer().inverse_transform(np.zeros(2))


@pytest.mark.parametrize("name", ALL)
def test_estimator_protocol_clone_params_pickle(series, name):
    cls = getattr(tt, name)
    kw = dict(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=3, pred_win=2)
    if "look_ahead_fcol_index" in cls().get_params():
        kw["look_ahead_fcol_index"] = [3]
    step = cls(**kw)
    assert clone(step).get_params() == step.get_params()
    assert step.set_params() is step
    step.set_params(lookback_win=4)
    Xt, yt = step.fit_transform(series)
    assert Xt.shape[0] == yt.shape[0] > 0
    restored = pickle.loads(pickle.dumps(step))
    assert restored.get_params() == step.get_params()
    for a, b in zip(restored.transform(series), step.transform(series)):
        np.testing.assert_array_equal(a, b)
    if name != "Flatten":
        np.testing.assert_allclose(restored.inverse_transform(yt), step.inverse_transform(yt))


@pytest.mark.parametrize("name", ALL)
def test_forecast_frame_with_placeholder_rows_extends_a_linear_trend(name):
    # Fit a regression on the windows, then forecast the way the forecasters do: the last
    # L rows followed by P placeholder rows of zeros give one window, whose prediction
    # (inverted for the per-target classes) continues both trends exactly.
    from sklearn.linear_model import LinearRegression
    n, L, P = 60, 4, 3
    t = np.arange(n, dtype=float)
    X = np.column_stack([2.0 * t + 5.0, -0.5 * t + 1.0])
    step = getattr(tt, name)(feature_col_index=[0, 1], target_col_index=[0, 1], lookback_win=L, pred_win=P)
    reg = LinearRegression().fit(*step.fit_transform(X))
    Xf, _ = step.transform(np.vstack([X[-L:], np.zeros((P, 2))]))
    pred = reg.predict(Xf)
    pred = pred.reshape(P, 2) if name == "Flatten" else step.inverse_transform(pred).T
    future = n + np.arange(P)
    np.testing.assert_allclose(pred, np.column_stack([2.0 * future + 5.0, -0.5 * future + 1.0]), atol=1e-6)


@pytest.mark.parametrize("threads", ["1", "3"])
def test_worker_cap_leaves_the_matrix_unchanged(monkeypatch, threads):
    X = np.random.default_rng(2).standard_normal((60_000, 6))
    step = tt.NormalizedFlatten(feature_col_index=[0, 1, 2], target_col_index=[0, 1], lookback_win=12, pred_win=2)
    want = step.fit_transform(X)
    monkeypatch.setenv("VELMORA_WINDOW_THREADS", threads)
    for a, b in zip(step.fit_transform(X), want):
        np.testing.assert_array_equal(a, b)


def test_unaligned_and_byte_swapped_input(series):
    raw = np.zeros(series.size * 8 + 1, dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype=np.float64, count=series.size, offset=1).reshape(series.shape)
    unaligned[...] = series
    swapped = series.astype(">f8")
    want = tt.Flatten(lookback_win=3, pred_win=1).fit_transform(series)
    for X in (unaligned, swapped):
        for a, b in zip(tt.Flatten(lookback_win=3, pred_win=1).fit_transform(X), want):
            np.testing.assert_array_equal(a, b)
