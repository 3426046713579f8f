"""Preset imputers and their catalogue."""
import copy
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import KNNImputer

import velmora.transforms.imputers as I
from velmora.tolmar.gap_bridger import GapBridger
from velmora.zarn.imputers.cyclic_gapfiller import CyclicGapfiller
from velmora.zarn.imputers.interpolators import PreMLImputer

ZARN = ["pca", "kernel_pca", "truncated_svd", "incremental_pca", "flatten_iterative", "flatten_knn", "predictive",
        "polynomial", "spline", "cubic", "quadratic", "akima", "linear", "barycentric"]
DEFAULT_ORDER = ["previous", "fill", "next", "pca", "kernel_pca", "truncated_svd", "incremental_pca",
                 "flatten_iterative", "flatten_knn", "predictive", "polynomial", "spline", "cubic", "akima", "linear",
                 "barycentric", "quadratic"]


def gappy(n=80):
    t = np.arange(n, dtype=float)
    X = np.c_[np.sin(t / 6.0) + t / 40.0, np.cos(t / 5.0)]
    G = X.copy()
    G[:2, 0] = G[30:34, 0] = G[50:53, 1] = G[-3:, 1] = np.nan
    return G


def test_display_names_table():
    assert list(I.IMPUTER_DISPLAY_NAMES) == [
        "previous", "fill", "next", "flatten_iterative", "cubic", "linear", "kernel_pca", "pca", "truncated_svd",
        "incremental_pca", "flatten_knn", "akima", "barycentric", "polynomial", "predictive", "quadratic", "spline"]
    assert I.IMPUTER_DISPLAY_NAMES["truncated_svd"] == "TruncatedSVD"


@pytest.mark.parametrize(
    "make,expected",
    [
        (lambda: I.pca(), dict(time_column=-1, enable_fillna=True, order=5, scaler=None, max_iter=10, tol=0.001,
                               n_components=3, whiten=False, svd_solver="auto", random_state=42)),
        (lambda: I.kernel_pca(), dict(n_components=3, kernel="linear", random_state=42)),
        (lambda: I.truncated_svd(), dict(n_components=3, algorithm="randomized")),
        (lambda: I.incremental_pca(), dict(whiten=False, batch_size=None)),
        (lambda: I.predictive(), dict(order=5, max_iter=10, tol=0.001)),
        (lambda: I.spline(0, -999, False), dict(time_column=0, missing_values=-999, enable_fillna=False, order=3,
                                               ts_icol_loc=0, missing_val_identifier=-999)),
        (lambda: I.polynomial(), dict(order=5)),
        (lambda: I.cubic(2), dict(time_column=2, ts_icol_loc=2, enable_fillna=True)),
        (lambda: I.flatten_iterative(model_imputer=None), dict(model_imputer=None)),
    ],
)
def test_presets_hand_their_values_to_the_base(make, expected):
    imp = make()
    for k, v in expected.items():
        assert getattr(imp, k) == v, k
    assert np.isnan(I.pca().missing_values) and np.isnan(I.pca().missing_val_identifier)


def test_default_objects_shared_within_a_class_only():
    assert I.pca().base_imputer is I.pca().base_imputer
    assert I.pca().base_imputer is not I.kernel_pca().base_imputer
    assert type(I.pca().base_imputer) is PreMLImputer
    mi = I.flatten_iterative().model_imputer
    assert mi is I.flatten_iterative().model_imputer and type(mi) is CyclicGapfiller and mi.random_state == 1
    assert type(I.flatten_knn().model_imputer) is KNNImputer
    rf = I.predictive().base_model
    assert type(rf) is RandomForestRegressor and rf is I.predictive().base_model
    assert (rf.n_estimators, rf.n_jobs, rf.random_state) == (10, -1, 33)


def test_fitting_one_preset_leaves_the_shared_defaults_unfitted():
    a, b = I.flatten_knn(), I.predictive()
    a.fit_transform(gappy())
    b.fit_transform(gappy())
    assert not hasattr(I.predictive().base_model, "estimators_")
    assert not hasattr(I.flatten_knn().model_imputer, "n_features_in_")
    assert not hasattr(I.flatten_iterative().model_imputer, "new_imputation_sequence_")


@pytest.mark.parametrize(
    "make",
    [lambda: I.truncated_svd(random_state=0), lambda: I.incremental_pca(random_state=0),
     lambda: I.cubic(-1, None, True, 5), lambda: I.linear(order=3), lambda: I.previous(random_state=1)],
)
def test_unknown_parameters_raise_type_error(make):
    with pytest.raises(TypeError):
        make()


@pytest.mark.parametrize("name", ZARN)
def test_zarn_presets_fill_clone_and_pickle(name):
    cls = getattr(I, name)
    imp = cls(max_iter=2) if name == "predictive" else cls()  # two rounds keep the forest's test short
    G = gappy()
    out = imp.fit_transform(G)
    seen = ~np.isnan(G)
    assert not np.isnan(out).any()
    np.testing.assert_array_equal(out[seen], G[seen])
    twin = clone(imp)
    assert type(twin) is cls and twin.get_params(deep=False).keys() == imp.get_params(deep=False).keys()
    again = pickle.loads(pickle.dumps(imp))
    assert type(again) is cls and again.ts_icol_loc == -1
    # the forest of `predictive` sums its trees on several threads: last-bit differences
    np.testing.assert_allclose(again.transform(G), imp.transform(G), rtol=1e-12)


def test_bridged_presets_keep_their_parameters():
    p = I.previous()
    assert p.interpolator_type == "prev"
    assert p.get_params() == {"append_tranform": False, "ts_icol_loc": -1, "ts_ocol_loc": -1,
                              "missing_val_identifier": p.missing_val_identifier, "default_value": 0.0}
    assert I.previous(default_value=0).default_value == 0 and type(I.previous(default_value=0).default_value) is int
    f = I.fill()
    assert (f.interpolator_type, f.imputer_fill_type, f.imputer_fill_value) == ("fill", "value", 0.0)
    assert I.next().interpolator_type == "next"
    assert type(pickle.loads(pickle.dumps(f))) is I.fill and clone(f).get_params() == f.get_params()


def test_previous_fills_without_fit():
    X = np.array([[1.0, np.nan], [np.nan, 2.0], [3.0, np.nan]])
    out = np.asarray(I.previous(default_value=0).transform(X), dtype=float)
    np.testing.assert_array_equal(out[1:], [[1.0, 2.0], [3.0, 2.0]])


BRIDGED_CALLS = {
    "previous": ["prev"],
    "fill": ["fill", ("imputer_fill_type", "value"), ("imputer_fill_value", 0.0)],
    "next": ["next"],
}


@pytest.fixture
def bridger_calls(monkeypatch):
    """The keywords of every call of GapBridger.__init__, in the order given."""
    calls, original = [], GapBridger.__init__

    def record(self, **kw):
        calls.append(list(kw.items()))
        original(self, **kw)

    monkeypatch.setattr(GapBridger, "__init__", record)
    return calls


@pytest.mark.parametrize("name", list(BRIDGED_CALLS))
def test_bridged_presets_are_gap_bridgers_built_through_their_base(name, bridger_calls):
    cls = getattr(I, name)
    assert cls.__bases__ == (GapBridger,) and I.GapBridger is GapBridger
    imp = cls(default_value=0)
    assert isinstance(imp, GapBridger)
    kind, *fill = BRIDGED_CALLS[name]
    [call] = bridger_calls
    assert [k for k, _ in call] == ["interpolator_type", "append_tranform", "ts_icol_loc", "ts_ocol_loc",
                                    "missing_val_identifier", "default_value"] + [k for k, _ in fill]
    values = dict(call)
    assert values["interpolator_type"] == kind and np.isnan(values["missing_val_identifier"])
    assert (values["append_tranform"], values["ts_icol_loc"], values["ts_ocol_loc"]) == (False, -1, -1)
    assert values["default_value"] == 0 and type(values["default_value"]) is int
    assert all(values[k] == v for k, v in fill)
    # the preset sets nothing beyond what the base keeps
    assert list(vars(imp)) == list(vars(GapBridger(**values)))


def test_default_list_builds_the_bridged_presets_through_gap_bridger(bridger_calls):
    I.TreskoImputer.get_default_imputer_list(default_value=1)
    assert [(call[0], dict(call)["default_value"]) for call in bridger_calls] == [
        (("interpolator_type", kind), 1) for kind in ("prev", "fill", "next")]


@pytest.mark.parametrize("name,kind,extra", [("previous", "prev", {}), ("next", "next", {}),
                                             ("fill", "fill", {"imputer_fill_type": "value", "imputer_fill_value": 0.0})])
def test_bridged_presets_fill_as_the_bridger_of_their_kind(name, kind, extra):
    G = gappy()
    G[5:9, 1] = -999.0
    before = G.copy()
    for kw in ({}, {"ts_icol_loc": 0, "missing_val_identifier": -999.0, "default_value": 7.0}):
        imp = getattr(I, name)(**kw)
        want = GapBridger(interpolator_type=kind, **{"default_value": 0.0, **extra, **kw}).transform(G)
        np.testing.assert_array_equal(imp.fit(G).transform(G), want)
        np.testing.assert_array_equal(clone(imp).fit_transform(G), want)
        np.testing.assert_array_equal(pickle.loads(pickle.dumps(imp)).transform(G), want)
    np.testing.assert_array_equal(G, before)


# ------------------------------------------------------------------ catalogue
def test_default_list_order_and_fresh_objects():
    first = I.TreskoImputer.get_default_imputer_list()
    assert [type(x).__name__ for x in first] == DEFAULT_ORDER
    second = I.TreskoImputer.get_default_imputer_list()
    assert not {id(x) for x in first} & {id(x) for x in second}
    assert first[3].base_imputer is second[3].base_imputer


def test_default_list_routes_keys():
    value = [1.0]
    params = {"imputer_fill_type": "mean", "imputer_fill_value": value, "ts_ocol_loc": 2, "default_value": 5,
              "ts_icol_loc": 0}
    before = copy.deepcopy(params)
    out = I.TreskoImputer.get_default_imputer_list(**params)
    assert params == before
    prev, fill, nxt = out[:3]
    assert (fill.imputer_fill_type, fill.imputer_fill_value) == ("mean", [1.0])
    assert fill.imputer_fill_value is not value  # deep-copied for fill only
    assert prev.imputer_fill_type is None and prev.ts_ocol_loc == 2 and nxt.default_value == 5
    assert all(x.ts_icol_loc == 0 for x in out)
    assert not any(hasattr(x, "ts_ocol_loc") for x in out[3:])
    with pytest.raises(TypeError):
        I.TreskoImputer.get_default_imputer_list(random_state=3)
    with pytest.raises(TypeError):
        I.TreskoImputer.get_default_imputer_list({"a": 1})


def test_filter_and_names():
    imps = I.TreskoImputer.get_default_imputer_list()
    kept = I.TreskoImputer.filtered_imputer_list(imps, ["linear", "previous", "linear", "nothing"])
    assert [type(x).__name__ for x in kept] == ["previous", "linear"]
    assert I.TreskoImputer.filtered_imputer_list(imps, ["Previous"]) == []
    assert I.TreskoImputer.get_display_name(I.truncated_svd()) == "TruncatedSVD"
    assert I.TreskoImputer.get_imputer_name(I.pca()) == "pca_imputer"
    assert I.TreskoImputer.get_imputer_name(3) == "int_imputer"
    with pytest.raises(KeyError):
        I.TreskoImputer.get_display_name(CyclicGapfiller())
    with pytest.raises(TypeError):
        I.TreskoImputer.filtered_imputer_list(imps, 3)


def test_catalogue_reads_the_module_names_when_called(monkeypatch):
    class pca(I.pca):  # a replacement under the same name
        pass

    monkeypatch.setattr(I, "pca", pca)
    monkeypatch.setitem(I.IMPUTER_DISPLAY_NAMES, "pca", "Principal")
    out = I.TreskoImputer.get_default_imputer_list()
    assert type(out[3]) is pca
    assert I.TreskoImputer.get_display_name(out[3]) == "Principal"


# ------------------------------------------------------------------ on the hourly counts
COUNTS = Path(__file__).parents[1] / "tolmar" / "data" / "hourly_counts_h158.csv"
ALL = DEFAULT_ORDER


def quick(name, **kw):
    """The preset `name`; `predictive` with two rounds, which keeps its forest's tests short."""
    return getattr(I, name)(**({"max_iter": 2} if name == "predictive" else {}), **kw)


@pytest.fixture(scope="module")
def counts():
    """Ten days of hourly rentals: a point, a six-hour block and a day-long block hidden."""
    y = pd.read_csv(COUNTS)["value"].to_numpy(dtype=float)[:240]
    hidden = np.zeros(len(y), dtype=bool)
    hidden[[17, 95]] = True
    hidden[40:46] = hidden[130:154] = True
    return y, hidden


def served(name, counts):
    """The counts, or for `barycentric` (one polynomial through every observation, which
    serves a short stretch only) their first day, with the gap at hour 17."""
    y, hidden = counts
    return (y[:24], hidden[:24]) if name == "barycentric" else counts


def marked(counts, marker=-1.0):
    y, hidden = counts
    return np.where(hidden, marker, y).reshape(-1, 1)


def stamped_frame(counts):
    """The counts with their hours as a number column, every fifth hour left out of the rows."""
    y, hidden = counts
    kept = np.arange(len(y)) % 5 != 4
    return pd.DataFrame({"hour": np.arange(len(y), dtype=float)[kept], "count": np.where(hidden, np.nan, y)[kept]})


def same(a, b):
    np.testing.assert_allclose(np.asarray(a, dtype=float), np.asarray(b, dtype=float), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("name", ZARN)
def test_settings_given_after_construction_reach_the_fill(name, counts):
    counts = served(name, counts)
    X = marked(counts)
    want = quick(name, missing_val_identifier=-1.0).fit_transform(X)
    assert not (want[counts[1], 0] == -1.0).any()
    routes = {
        "set_params": lambda: quick(name).set_params(missing_val_identifier=-1.0),
        "clone": lambda: clone(quick(name).set_params(missing_val_identifier=-1.0)),
        "attribute": lambda: setattr(imp := quick(name), "missing_values", -1.0) or imp,
        "pickle": lambda: pickle.loads(pickle.dumps(quick(name).set_params(missing_val_identifier=-1.0))),
    }
    for route, make in routes.items():
        imp = make()
        assert imp.get_params()["missing_val_identifier"] == -1.0 == imp.missing_values, route
        same(imp.fit_transform(X), want)
    piped = Pipeline([("imp", quick(name))]).set_params(imp__missing_val_identifier=-1.0)
    same(piped.fit_transform(X), want)
    # the time column likewise: excluded from the values and read as the rows' positions
    F = stamped_frame(counts)
    timed = quick(name, ts_icol_loc=0).fit_transform(F)
    same(quick(name).set_params(ts_icol_loc=0).fit_transform(F), timed)
    same(clone(quick(name).set_params(ts_icol_loc=0)).fit_transform(F), timed)
    same(timed["hour"], F["hour"])
    # one place for each setting: the base's name reads the preset's
    imp = quick(name).set_params(ts_icol_loc=0, missing_val_identifier=-1.0)
    assert (imp.time_column, imp.missing_values) == (0, -1.0)
    assert "time_column" not in vars(imp) and "missing_values" not in vars(imp)


def test_linear_set_params_fills_over_the_time_stamps(counts):
    F = stamped_frame(counts)
    out = I.linear().set_params(ts_icol_loc=0).fit_transform(F)
    inside = F["count"].isna() & F["count"].ffill().notna() & F["count"].bfill().notna()
    peer = F.set_index("hour")["count"].interpolate(method="index").to_numpy()
    same(out["count"][inside], peer[inside.to_numpy()])


def test_a_search_over_the_marker_runs_each_setting(counts):
    X, truth = marked(counts), counts[0].reshape(-1, 1)
    everything = [(np.arange(len(X)), np.arange(len(X)))]
    search = GridSearchCV(I.linear(), {"missing_val_identifier": [np.nan, -1.0]}, cv=everything,
                          scoring=lambda est, X, y=None: -float(np.abs(est.transform(X) - truth).sum()))
    search.fit(X)
    assert search.best_params_ == {"missing_val_identifier": -1.0}
    scores = search.cv_results_["mean_test_score"]
    assert scores[1] > scores[0]


def test_a_pickle_of_an_earlier_release_fills_with_what_get_params_reports():
    # earlier presets kept the base's copies, which set_params left as the constructor set them
    state = I.linear().__getstate__()
    state.update(ts_icol_loc=0, missing_val_identifier=-1.0, time_column=-1, missing_values=np.nan)
    imp = I.linear.__new__(I.linear)
    imp.__setstate__(state)
    assert (imp.time_column, imp.missing_values) == (0, -1.0)
    same(imp.fit_transform(np.c_[[0.0, 1.0, 3.0], [1.0, -1.0, 3.0]])[:, 1], [1.0, 5 / 3, 3.0])  # over the stamps


@pytest.mark.parametrize("name", ALL)
def test_a_series_comes_back_as_a_series_with_its_index_and_name(name, counts):
    y, hidden = served(name, counts)
    s = pd.Series(np.where(hidden, np.nan, y), index=pd.date_range("2011-01-01", periods=len(y), freq="h"),
                  name="count")
    before = s.copy()
    out = quick(name).fit_transform(s)
    assert isinstance(out, pd.Series) and out.name == "count" and out.index.equals(s.index)
    assert out.dtype == np.float64 and not out.isna().any()
    same(out[~hidden], y[~hidden])
    pd.testing.assert_series_equal(s, before)


@pytest.mark.parametrize("name", ZARN)
@pytest.mark.parametrize("value", [np.inf, -np.inf])
def test_an_infinite_observation_is_refused_naming_its_column_and_row(name, value, counts):
    y, hidden = counts
    F = pd.DataFrame({"hour": np.arange(len(y), dtype=float), "count": np.where(hidden, np.nan, y)},
                     index=pd.date_range("2011-01-01", periods=len(y), freq="h"))
    F.iloc[60, 1] = value
    sign = "-" if value < 0 else ""
    said = (rf"X holds an infinite value \({sign}inf\) in column 'count' \(position 1\), row 2011-01-03 12:00:00: "
            rf"{name} fills gaps from finite observations")
    with pytest.raises(ValueError, match=said):
        quick(name).fit_transform(F)
    # with the stamps as the time column the row is named by its stamp
    with pytest.raises(ValueError, match=r"in column 'count' \(position 1\), row at time 60"):
        quick(name, ts_icol_loc=0).fit_transform(F)
    # an infinite marker is a gap like any other
    if name == "barycentric":
        F = F.iloc[:24].copy()
    F.iloc[:, 1] = F.iloc[:, 1].where(F.iloc[:, 1].notna(), value)
    assert np.isfinite(quick(name, missing_val_identifier=value).fit_transform(F).to_numpy()).all()


@pytest.mark.parametrize("name", ALL)
def test_a_text_column_is_named_with_its_position_and_row(name, counts):
    y, hidden = counts
    F = pd.DataFrame({"count": np.where(hidden, np.nan, y), "station": "158"})  # text that reads as a number
    F.loc[7, "station"] = "h158"
    with pytest.raises(ValueError, match=r"column 'station' \(position 1\) holds text that is no number "
                                         r"\('h158' at row 7\)"):
        quick(name).fit_transform(F)


def test_a_date_column_names_the_presets_time_setting():
    df = pd.DataFrame({"v": [1.0, np.nan, 3.0], "when": pd.date_range("2024-01-01", periods=3, freq="h")})
    with pytest.raises(ValueError, match=r"give it as the time column, ts_icol_loc=1, or leave"):
        I.linear().fit_transform(df)
    with pytest.raises(ValueError, match=r"ts_icol_loc 5 is out of range"):
        I.linear(ts_icol_loc=5).fit_transform(df)


@pytest.mark.parametrize("loc, said", [
    (5, r"ts_icol_loc 5 is past the columns"),
    ([2], r"ts_icol_loc \[2\] is past the columns"),
    (np.int16(7), r"ts_icol_loc 7 is past the columns"),
    (0.0, r"ts_icol_loc must be -1 \(no time-stamp column\) or a column position .*got 0\.0"),
    ([1.0], r"ts_icol_loc must be -1 .*got \[1\.0\]"),
    (np.float32(1), r"ts_icol_loc must be -1 .*got np\.float32\(1\.0\)"),
])
@pytest.mark.parametrize("make", [lambda loc: GapBridger(ts_icol_loc=loc), lambda loc: I.previous(ts_icol_loc=loc)],
                         ids=["GapBridger", "previous"])
def test_a_time_column_position_is_checked_against_the_columns(make, loc, said, counts):
    y, hidden = counts
    frame = pd.DataFrame({"count": np.where(hidden, np.nan, y), "hour": np.arange(len(y), dtype=float)})
    with pytest.raises(ValueError, match=said + r".*X has 2 columns: 'count' \(position 0\), 'hour' \(position 1\)"):
        make(loc).fit_transform(frame)
    with pytest.raises(ValueError, match=said + r".*X has 2 columns \(positions 0 to 1\)"):
        make(loc).fit_transform(frame.to_numpy())
    # a position within the columns is read, alone or in a list
    np.testing.assert_array_equal(make([1]).fit_transform(frame), make(np.int64(1)).fit_transform(frame))


@pytest.mark.parametrize("loc", [[5], [0], (1,), [1.0]])
def test_a_list_as_an_imputer_s_time_column_names_no_column(loc, counts):
    y, hidden = counts
    frame = pd.DataFrame({"count": np.where(hidden, np.nan, y), "hour": np.arange(len(y), dtype=float)})
    with pytest.raises(ValueError, match=r"ts_icol_loc .* names no column of the input"):
        I.linear(ts_icol_loc=loc).fit_transform(frame)
