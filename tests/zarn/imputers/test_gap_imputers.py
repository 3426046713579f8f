"""The package's gap-filling imputers of time-series frames (interpolating, decomposition,
flatten and predictive imputers)."""
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.exceptions import NotFittedError
from sklearn.impute import KNNImputer

from velmora.zarn.imputers import decomposition_imputers as dec
from velmora.zarn.imputers import flatten_imputers as flat
from velmora.zarn.imputers import interpolators as itp
from velmora.zarn.imputers.cyclic_gapfiller import CyclicGapfiller
from velmora.zarn.imputers.imputer_base import fill_all
from velmora.zarn.imputers.predictive_imputer import PredictiveImputer


def series(n=120):
    t = np.arange(n, dtype=float)
    return np.c_[np.sin(t / 9.0) + t / 50.0, np.cos(t / 7.0) + 2.0]


def with_gaps(X):
    """Leading, inner and trailing runs of gaps."""
    G = X.copy()
    G[:3, 0] = np.nan
    G[40:45, 0] = np.nan
    G[70:73, 1] = np.nan
    G[-4:, 1] = np.nan
    return G


ALL = [
    itp.PreMLImputer,
    itp.LinearImputer,
    itp.CubicImputer,
    itp.QuadraticImputer,
    itp.AkimaImputer,
    itp.BaryCentricImputer,
    itp.PolynomialImputer,
    itp.SplineImputer,
    dec.PCAImputer,
    dec.KernelPCAImputer,
    dec.TruncatedSVDImputer,
    dec.IncrementalPCAImputer,
    lambda: flat.FlattenIterativeImputer(model_imputer=CyclicGapfiller(random_state=1)),
    lambda: flat.FlattenKNNImputer(model_imputer=KNNImputer()),
    lambda: PredictiveImputer(base_model=RandomForestRegressor(n_estimators=5, random_state=0)),
]
IDS = [c().__class__.__name__ for c in ALL]


@pytest.mark.parametrize("make", ALL, ids=IDS)
def test_fills_every_gap_and_keeps_observations(make):
    G = with_gaps(series())
    out = make().fit(G).transform(G)
    seen = ~np.isnan(G)
    assert out.shape == G.shape
    assert not np.isnan(out).any()
    np.testing.assert_array_equal(out[seen], G[seen])
    # learnt fills stay near the series on the inner gaps (barycentric: one polynomial
    # through every point, as loose as scipy's)
    inner = np.zeros_like(seen)
    inner[40:45, 0] = inner[70:73, 1] = True
    if IDS[ALL.index(make)] not in ("BaryCentricImputer", "FlattenIterativeImputer"):
        assert np.abs(out - series())[inner].max() < 0.5


@pytest.mark.parametrize("make", ALL, ids=IDS)
def test_protocol_clone_params_and_pickle(make):
    imp = make()
    params = imp.get_params(deep=False)
    twin = clone(imp)
    assert twin.get_params(deep=False).keys() == params.keys()
    G = with_gaps(series(60))
    imp.fit(G)
    again = pickle.loads(pickle.dumps(imp))
    np.testing.assert_array_equal(again.transform(G), imp.transform(G))


@pytest.mark.parametrize(
    "cls,method,kw",
    [
        (itp.LinearImputer, "linear", {}),
        (itp.CubicImputer, "cubic", {}),
        (itp.QuadraticImputer, "quadratic", {}),
        (itp.AkimaImputer, "akima", {}),
        (itp.BaryCentricImputer, "barycentric", {}),
        (itp.PolynomialImputer, "polynomial", {"order": 3}),
        (itp.SplineImputer, "spline", {"order": 3}),  # pandas given s=0 below
    ],
)
def test_interpolators_agree_with_pandas_inside(cls, method, kw):
    t = np.sort(np.random.default_rng(3).uniform(0, 40, 60))
    y = np.sin(t / 4.0) + t / 10.0
    y[[0, 1, 10, 11, 12, 30, 45, 58, 59]] = np.nan
    X = np.c_[t, y]
    out = cls(time_column=0, enable_fillna=False, **kw).fit_transform(X)
    extra = {"s": 0} if method == "spline" else {}  # the interpolating spline
    expected = pd.Series(y, index=t).interpolate(method="index" if method == "linear" else method, **kw,
                                                 **extra).to_numpy()
    inner = np.zeros(len(y), bool)
    inner[[10, 11, 12, 30, 45]] = True
    # barycentric: scipy orders the points at random (a fixed seed here), which moves
    # the last digits
    tol = 1e-5 if method == "barycentric" else 1e-9
    np.testing.assert_allclose(out[inner, 1], expected[inner], rtol=tol, atol=tol)
    # the time column is kept; the ends are left alone without enable_fillna
    np.testing.assert_array_equal(out[:, 0], t)
    assert np.isnan(out[[0, 1, 58, 59], 1]).all()


def test_frames_keep_type_index_columns_and_dates():
    idx = pd.date_range("2024-01-01", periods=6, freq="D").delete(3)  # one missing day
    df = pd.DataFrame({"when": idx, "v": [1.0, np.nan, 3.0, np.nan, 7.0], "w": [1, 2, 3, 4, 5]},
                      index=list("abcde"))
    out = itp.LinearImputer(time_column=0).fit_transform(df)
    assert isinstance(out, pd.DataFrame)
    assert list(out.columns) == ["when", "v", "w"] and list(out.index) == list("abcde")
    pd.testing.assert_series_equal(out["when"], df["when"])
    # positions from the dates: the gap on the 5th lies two days after the 3rd, one before the 6th
    np.testing.assert_allclose(out["v"], [1.0, 2.0, 3.0, 3.0 + 4.0 * 2 / 3, 7.0])
    assert df["v"].isna().sum() == 2  # the input is not changed
    # the time column given by name
    by_name = itp.LinearImputer(time_column="when").fit_transform(df)
    pd.testing.assert_frame_equal(by_name, out)


@pytest.mark.parametrize("make", ALL[:8], ids=IDS[:8])
@pytest.mark.parametrize("dates", [
    pd.date_range("2024-01-01", periods=6, freq="D"),
    pd.date_range("2024-01-01", periods=6, freq="D", tz="Europe/Paris"),
    pd.date_range("2024-01-01", periods=6, freq="D").strftime("%Y-%m-%d"),
], ids=["datetimes", "zoned", "texts"])
def test_a_date_column_among_the_values_is_refused_naming_it(make, dates):
    df = pd.DataFrame({"v": [1.0, np.nan, 3.0, np.nan, 7.0, 8.0], "when": dates})
    timed = "time_column" in make().get_params()
    said = "give it as the time column, time_column=1, or leave" if timed else "leave"
    with pytest.raises(ValueError, match=r"^column 'when' \(position 1\) holds dates, which \w+ would model as "
                                         r"numbers \(milliseconds since 1970\): " + said):
        make().fit_transform(df)
    if timed:
        assert make().set_params(time_column=1).fit_transform(df)["v"].notna().all()


def test_one_dimensional_marker_and_edges():
    x = [-999.0, 2.0, -999.0, 4.0, -999.0]
    imp = itp.LinearImputer(missing_values=-999)
    np.testing.assert_array_equal(imp.fit_transform(x), [2.0, 2.0, 3.0, 4.0, 4.0])
    np.testing.assert_array_equal(itp.LinearImputer(missing_values=-999, enable_fillna=False).fit_transform(x),
                                  [np.nan, 2.0, 3.0, 4.0, np.nan])


def test_edge_shapes():
    # no gaps, empty, a column without observations, fewer rows than the window order
    X = series(10)
    np.testing.assert_array_equal(dec.PCAImputer().fit_transform(X), X)
    assert itp.LinearImputer().fit_transform(np.empty((0, 2))).shape == (0, 2)
    G = X.copy()
    G[:, 1] = np.nan
    G[4, 0] = np.nan
    out = dec.PCAImputer().fit_transform(G)
    assert np.isnan(out[:, 1]).all() and not np.isnan(out[:, 0]).any()
    short = np.array([[1.0], [np.nan], [3.0]])
    np.testing.assert_allclose(dec.PCAImputer(order=5).fit_transform(short), [[1.0], [2.0], [3.0]])
    np.testing.assert_allclose(fill_all(np.array([[np.nan], [1.0], [np.nan], [5.0], [np.nan]])).ravel(),
                               [1, 1, 3, 5, 5])


@pytest.mark.parametrize(
    "make,X,error,match",
    [
        (lambda: itp.LinearImputer(time_column=5), series(5), ValueError, "out of range"),
        (lambda: itp.LinearImputer(time_column="t"), series(5), ValueError, "names no column"),
        (lambda: itp.LinearImputer(time_column=0), np.c_[[3.0, 2.0, 1.0], [1.0, np.nan, 2.0]], ValueError,
         "increasing"),
        (lambda: itp.LinearImputer(), np.array([["a", "b"], ["c", "d"]]), ValueError, "numbers"),
        (lambda: itp.LinearImputer(), np.zeros((2, 2, 2)), ValueError, "dimensional"),
        (lambda: itp.LinearImputer(), np.ones((3, 2)) * 1j, ValueError, "complex"),
        (lambda: itp.SplineImputer(order=7), with_gaps(series()), ValueError, "between 1 and 5"),
        (lambda: dec.PCAImputer(order=0), with_gaps(series()), ValueError, "order"),
        (lambda: dec.PCAImputer(n_components=0), with_gaps(series()), ValueError, "n_components"),
    ],
)
def test_errors(make, X, error, match):
    with pytest.raises(error, match=match):
        make().fit_transform(X)


def test_transform_checks_fit_and_width():
    with pytest.raises(NotFittedError):
        itp.LinearImputer().transform(series(5))
    imp = itp.LinearImputer().fit(series(5))
    with pytest.raises(ValueError, match="expecting 2 features"):
        imp.transform(np.zeros((5, 3)))


@pytest.mark.parametrize(
    "make,attr",
    [
        (lambda d: flat.FlattenIterativeImputer(model_imputer=d), CyclicGapfiller(random_state=1)),
        (lambda d: flat.FlattenKNNImputer(model_imputer=d), KNNImputer()),
        (lambda d: PredictiveImputer(base_model=d), RandomForestRegressor(n_estimators=3, random_state=0)),
        (lambda d: dec.PCAImputer(base_imputer=d), itp.PreMLImputer()),
        (lambda d: dec.PCAImputer(scaler=d), __import__("sklearn.preprocessing").preprocessing.StandardScaler()),
    ],
)
def test_shared_estimators_are_never_fitted_in_place(make, attr):
    """One default object handed to many imputers: each fit works on its own clone."""
    shared = attr
    a, b = make(shared), make(shared)
    Ga, Gb = with_gaps(series(60)), with_gaps(series(60) * 3.0)
    first = a.fit_transform(Ga)
    b.fit_transform(Gb)
    assert not [k for k in vars(shared) if k.endswith("_") and not k.startswith("_")]
    np.testing.assert_array_equal(a.transform(Ga), first)


ZONED_PRESETS = ["linear", "spline", "cubic", "akima", "quadratic", "polynomial"]


def zoned_frame(zone):
    # hourly readings across the spring daylight-saving change, two gaps and an outage
    stamps = pd.date_range("2024-03-30 20:00", periods=40, freq="h", tz=zone).delete([15, 16, 17])
    y = np.sin(np.arange(len(stamps)) / 5.0) + 3.0
    y[[4, 5, 20, 30]] = np.nan
    return pd.DataFrame({"when": stamps, "y": y})


@pytest.mark.parametrize("name", ZONED_PRESETS)
@pytest.mark.parametrize("zone", ["UTC", "Europe/Berlin", "America/New_York"])
def test_presets_fill_by_the_utc_instants_of_a_zoned_time_column(name, zone):
    from velmora.transforms import imputers

    frame = zoned_frame(zone)
    naive = frame.assign(when=frame["when"].dt.tz_convert("UTC").dt.tz_localize(None))
    out = getattr(imputers, name)(ts_icol_loc=0).fit_transform(frame)
    pd.testing.assert_series_equal(out["when"], frame["when"])  # the time column is kept as it was
    np.testing.assert_allclose(out["y"], getattr(imputers, name)(ts_icol_loc=0).fit_transform(naive)["y"],
                               rtol=1e-12)
    assert not out["y"].isna().any() and frame["y"].isna().sum() == 4
    if name == "linear":
        expected = frame.set_index("when")["y"].interpolate(method="time").to_numpy()
        np.testing.assert_allclose(out["y"], expected, rtol=1e-12)


def test_linear_preset_takes_the_output_of_process_data():
    from velmora.transforms.imputers import linear
    from velmora.utils.frame_aide import FrameAide

    stamps = pd.date_range("2024-10-26", periods=72, freq="h", tz="Europe/Berlin")
    y = np.cos(np.arange(72) / 8.0) * 4.0
    y[[10, 11, 40]] = np.nan
    raw = pd.DataFrame({"ts": stamps, "y": y})
    prepared = FrameAide.process_data(raw, "forecasting", ["y"], ["y"], "ts", None, 12, None, "S", [])[0]
    assert str(prepared["ts"].dt.tz) == "UTC"
    out = linear(ts_icol_loc=0).fit_transform(prepared)
    expected = prepared.set_index("ts")["y"].interpolate(method="time").to_numpy()
    np.testing.assert_allclose(out["y"], expected, rtol=1e-12)


@pytest.mark.parametrize("fill", [lambda F: fill_all(F), lambda F: itp.LinearImputer().fit_transform(F),
                                  lambda F: itp.CubicImputer().fit_transform(F)], ids=["fill_all", "linear", "cubic"])
def test_imputers_leave_a_one_block_frame_as_it_was(fill):
    frame = pd.DataFrame(with_gaps(series()), columns=["a", "b"])
    before = frame.copy(deep=True)
    out = np.asarray(fill(frame))
    assert not np.isnan(out).any() and frame.equals(before)


def test_barycentric_on_too_many_observations_says_what_serves():
    # the weights of one polynomial through 4,000 evenly spaced points overflow; scipy calls
    # the points not distinct
    counts = pd.read_csv(Path(__file__).parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"]
    y = np.tile(counts.to_numpy(dtype=float), 6)[:4000]
    y[1500] = np.nan
    with np.errstate(all="ignore"), pytest.raises(
            ValueError, match=r"^BaryCentricImputer: no finite fill for the gap in column 0, row 1500: one polynomial "
                              r"through every observation of the column .*\(its weights overflow.*fill longer series "
                              r"with cubic, akima or spline$"):
        itp.BaryCentricImputer().fit_transform(y)


@pytest.mark.parametrize("scalar", [np.float32, np.float16])
@pytest.mark.parametrize("cls", [c for c in ALL if c is not itp.BaryCentricImputer],  # refuses 150 rows anyway
                         ids=[i for i in IDS if i != "BaryCentricImputer"])
def test_numpy_numbers_of_every_width_beside_pandas_missing_value_fill_as_floats(cls, scalar):
    # float32 cells beside pd.NA in an object column were refused as "no number", then
    # pd.NA as "holds a value that is no number (<NA> ...)": they are numbers and gaps.
    load = pd.read_csv(Path(__file__).parents[3] / "examples" / "data" / "hourly_load.csv")
    values = load[["load", "temperature"]].to_numpy(float)[:150]
    gaps = {(9, 0), (10, 0), (11, 0), (80, 1), (120, 0)}
    names = ["load", "temperature"]
    cells = [[pd.NA if (i, j) in gaps else scalar(v) for i, v in enumerate(values[:, j])] for j in range(2)]
    objects = pd.DataFrame({name: pd.Series(cells[j], dtype=object) for j, name in enumerate(names)})
    floats = pd.DataFrame({name: [np.nan if (i, j) in gaps else float(scalar(v)) for i, v in enumerate(values[:, j])]
                           for j, name in enumerate(names)})
    kept = objects.copy()
    got = np.asarray(cls().fit_transform(objects), float)
    np.testing.assert_allclose(got, np.asarray(cls().fit_transform(floats), float), rtol=1e-12)
    assert not np.isnan(got).any()
    pd.testing.assert_frame_equal(objects, kept)


def gappy_column(n, seed=0):
    rng = np.random.default_rng(seed)
    y = np.sin(np.arange(n) / 50.0) + 0.1 * rng.normal(size=n)
    y[rng.random(n) < 0.01] = np.nan
    return y.reshape(-1, 1)


@pytest.mark.parametrize("working_memory", [1, 4096])
def test_knn_windows_fill_the_same_whatever_blocks_the_distances_take(working_memory):
    """The nearest-neighbour windows fill the same values whatever blocks the distances are
    taken in (a caller's smaller working_memory is kept, and restored afterwards)."""
    import sklearn

    X = gappy_column(3000, seed=4)
    want = flat.FlattenKNNImputer(model_imputer=KNNImputer()).fit_transform(X)
    with sklearn.config_context(working_memory=working_memory):
        got = flat.FlattenKNNImputer(model_imputer=KNNImputer()).fit_transform(X)
        assert sklearn.get_config()["working_memory"] == working_memory
    np.testing.assert_allclose(got, want, rtol=1e-12)
    assert not np.isnan(got).any() and np.isnan(X).sum() > 20


def test_knn_windows_memory_stays_bounded_as_the_windows_grow():
    """Every window holding a gap is measured against every window: those distances are
    taken in blocks, so 30,000 rows of one column do not need a distance matrix of
    windows-with-gaps x windows (340 MB here, several copies of it at once)."""
    import tracemalloc

    X = gappy_column(30_000)
    tracemalloc.start()
    try:
        flat.FlattenKNNImputer(model_imputer=KNNImputer()).fit_transform(X)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 250e6, f"{peak / 1e6:.0f} MB"
