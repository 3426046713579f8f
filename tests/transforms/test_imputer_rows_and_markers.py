"""What every imputer reads as a gap, which columns it refuses, and how a fitted one fills
new rows: the seventeen presets, the classes of velmora.zarn.imputers they are built on,
the imputation catalogue's steps and the iterative imputer, on scikit-learn's bundled
diabetes table and the repository's hourly counts."""
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

import velmora.transforms.imputers as I
from velmora.tolmar.gap_bridger import GapBridger
from velmora.deps.zarn.utils import gapfill_menu
from velmora.zarn.imputers.cyclic_gapfiller import CyclicGapfiller

PRESETS = ["previous", "fill", "next", "pca", "kernel_pca", "truncated_svd", "incremental_pca", "flatten_iterative",
           "flatten_knn", "predictive", "polynomial", "spline", "cubic", "quadratic", "akima", "linear", "barycentric"]
BRIDGED = {"previous", "fill", "next"}  # they learn nothing at fit: what is left takes default_value
MENU = [name for name, _ in gapfill_menu.get_timeseries_imputers_dag()[0]]
COUNTS = Path(__file__).parents[1] / "tolmar" / "data" / "hourly_counts_h158.csv"


def preset(name, **kw):
    return getattr(I, name)(**({"max_iter": 2} if name == "predictive" else {}), **kw)


def menu_step(name, **kw):
    step = dict(gapfill_menu.get_timeseries_imputers_dag()[0])[name]
    return step.set_params(**kw)


# Every imputer by one name each: (build with a marker, the marker's keyword).
MAKERS = {**{f"preset:{n}": (lambda m=None, n=n: preset(n, **({} if m is None else {"missing_val_identifier": m})))
             for n in PRESETS},
          **{f"menu:{n}": (lambda m=None, n=n: menu_step(n, **({} if m is None else {"missing_values": m})))
             for n in MENU},
          "CyclicGapfiller": (lambda m=None: CyclicGapfiller(random_state=0, max_iter=3,
                                                             **({} if m is None else {"missing_values": m})))}


@pytest.fixture(scope="module")
def diabetes():
    """Sixty patients of the bundled diabetes table, four columns, some values hidden."""
    frame = load_diabetes(as_frame=True).frame[["age", "bmi", "bp", "s5"]].iloc[:60].reset_index(drop=True)
    hidden = np.random.default_rng(111).random(frame.shape) < 0.12
    hidden[0] = hidden[-1] = False  # every column observed at both ends
    return frame.mask(hidden)


def served(key, frame):
    """The frame, or for barycentric (one polynomial through every observation, which
    serves a short stretch only) its first fourteen rows."""
    return frame.iloc[:14] if "barycentric" in key else frame


# ------------------------------------------------------------------ new rows
@pytest.mark.parametrize("name", PRESETS)
def test_a_fitted_preset_hands_no_gap_of_new_rows_on(name, diabetes):
    imp = preset(name).fit(diabetes)
    one = pd.DataFrame({"age": [0.02], "bmi": [np.nan], "bp": [0.01], "s5": [np.nan]})
    block = diabetes.iloc[:5].assign(bmi=np.nan)  # a column missing in every new row
    for new in (one, block):
        out = imp.transform(new)
        out = pd.DataFrame(np.asarray(out, dtype=float), columns=new.columns)
        assert not out.isna().any().any(), (name, out)
        if name not in BRIDGED:
            # the last value fit saw in the column
            assert (out["bmi"] == diabetes["bmi"].iloc[-1]).all()
    assert imp.transform(one.iloc[:, :].copy()).shape == (1, 4)


def test_the_search_pick_predicts_a_new_patient_without_a_bmi():
    data = load_diabetes(as_frame=True)
    X = data.frame[["age", "sex", "bmi", "bp", "s1", "s5"]].iloc[:200].copy()
    X.iloc[np.random.default_rng(5).choice(200, 30, replace=False), 2] = np.nan
    y = (data.target.iloc[:200] > 140).astype(int)
    best = Pipeline([("cubicimputer", menu_step("cubicimputer")), ("scale", StandardScaler()),
                     ("clf", LogisticRegression())]).fit(X, y)
    patient = X.iloc[[7]].copy()
    patient["bmi"] = np.nan
    assert best.predict(patient).shape == (1,)


@pytest.mark.parametrize("name", [n for n in PRESETS if n not in BRIDGED])
def test_a_column_without_any_value_is_left_and_named(name, diabetes):
    frame = served(name, diabetes).assign(bp=np.nan)
    with pytest.warns(UserWarning, match=r"column 'bp' \(position 2\) has no value, neither in X nor in the rows "
                                         r"the imputer was fitted on: its gaps are left as they are"):
        out = preset(name).fit_transform(frame)
    assert out["bp"].isna().all() and not out.drop(columns="bp").isna().any().any()


WINDOWED = ["pca", "kernel_pca", "truncated_svd", "incremental_pca", "flatten_iterative", "flatten_knn", "predictive"]


@pytest.mark.parametrize("observed_at", [0, 3, 7])
@pytest.mark.parametrize("name", WINDOWED)
def test_a_column_with_values_is_filled_without_a_word_about_window_columns(name, observed_at, diabetes):
    """New rows whose 'bmi' is observed once: the windows of the rows hold window columns
    without a value, which the imputer's first fill (a copy of base_imputer) left to it, and
    its "column 3, column 5 ... has no value, neither in X nor in the rows the imputer was
    fitted on" reached the caller, who never had such columns, for a column that is filled."""
    imp = preset(name).fit(diabetes)
    rows = diabetes.iloc[20:28].reset_index(drop=True).assign(bmi=np.nan)
    rows.loc[observed_at, "bmi"] = 0.05
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = imp.transform(rows)
    said = [str(w.message) for w in caught if "has no value" in str(w.message)]
    assert not said, said
    assert not pd.DataFrame(out).isna().any().any()


# ------------------------------------------------------------------ barycentric
@pytest.fixture(scope="module")
def sparse_counts():
    """768 hourly counts with about half of them hidden (a sparse column)."""
    y = pd.read_csv(COUNTS)["value"].to_numpy(dtype=float)[:768]
    y[np.random.default_rng(9).random(len(y)) < 0.49] = np.nan
    y[0] = y[-1] = 1.0
    return pd.DataFrame({"count": y})


@pytest.mark.parametrize("make", [lambda: I.barycentric(), lambda: menu_step("barycentricimputer")])
def test_barycentric_refuses_fills_without_a_trustworthy_digit(make, sparse_counts):
    with np.errstate(all="ignore"), pytest.raises(
            ValueError, match=r"^(barycentric|BaryCentricImputer): no finite fill for the gap in column 'count' "
                              r"\(position 0\), row \d+ \(\d+ gaps in all\): one polynomial through every observation "
                              r".*fill longer series with cubic, akima or spline$"):
        make().fit_transform(sparse_counts)


def test_barycentric_keeps_filling_where_it_serves(sparse_counts):
    short = sparse_counts.iloc[:14].copy()
    short.iloc[1:13, 0] = pd.read_csv(COUNTS)["value"].to_numpy(dtype=float)[1:13]
    short.iloc[6, 0] = np.nan
    out = I.barycentric().fit_transform(short)["count"]
    assert np.isfinite(out).all()
    assert out[6] == pytest.approx(short["count"].interpolate(method="barycentric")[6], rel=1e-6)


# ------------------------------------------------------------------ markers
@pytest.mark.parametrize("key", list(MAKERS))
def test_a_text_marker_is_a_gap(key, diabetes):
    make = MAKERS[key]
    diabetes = served(key, diabetes)
    marked = diabetes.astype(object).where(diabetes.notna(), "?")
    marked["age"] = marked["age"].map(lambda v: v if v == "?" else f"{v:.6f}")  # numbers written as text
    before = marked.copy()
    numbers = diabetes.copy()
    numbers["age"] = numbers["age"].map(lambda v: float(f"{v:.6f}"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the iterative imputer's convergence
        got = np.asarray(make("?").fit_transform(marked), dtype=float)
        want = np.asarray(make().fit_transform(numbers), dtype=float)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12)
    assert not np.isnan(got).any()
    pd.testing.assert_frame_equal(marked, before)  # the caller's frame as it was


@pytest.mark.parametrize("name", ["linear", "previous"])
def test_a_text_marker_in_an_array_of_objects(name):
    y = pd.read_csv(COUNTS)["value"].to_numpy(dtype=float)[:12]
    cells = y.astype(object).reshape(-1, 1)
    cells[[3, 8], 0] = "?"
    out = np.asarray(preset(name, missing_val_identifier="?").fit_transform(cells), dtype=float)[:, 0]
    gaps = y.copy()
    gaps[[3, 8]] = np.nan
    np.testing.assert_array_equal(out, np.asarray(preset(name).fit_transform(gaps.reshape(-1, 1)))[:, 0])
    assert cells[3, 0] == "?"


# ------------------------------------------------------------------ category columns
@pytest.mark.parametrize("key", list(MAKERS))
def test_a_category_column_is_refused_by_name(key, diabetes):
    frame = diabetes.assign(grade=pd.Categorical(pd.cut(diabetes["s5"], 4, labels=[1, 2, 3, 4]).astype(float)))
    frame = frame[["age", "grade", "bmi"]]
    with pytest.raises(ValueError, match=r"column 'grade' \(position 1\) is a category column: .* fills numbers, "
                                         r"and its fills would be no category of it"):
        MAKERS[key]().fit_transform(frame)


@pytest.mark.parametrize("marker", [-1.0, "?"])
def test_new_rows_take_the_last_observation_not_the_marker(marker):
    y = pd.read_csv(COUNTS)["value"].to_numpy(dtype=float)[:30].astype(object)
    y[-3:] = marker  # the column ends in gaps written as the marker
    imp = I.akima(missing_val_identifier=marker).fit(pd.DataFrame({"count": y}))
    out = imp.transform(pd.DataFrame({"count": [marker, marker]}))
    assert out["count"].tolist() == [float(y[-4])] * 2


@pytest.mark.parametrize("make", [lambda: I.linear(missing_val_identifier="?"),
                                  lambda: GapBridger(missing_val_identifier="?")])
def test_a_category_column_holding_the_text_marker_is_refused_too(make):
    frame = pd.DataFrame({"grade": pd.Categorical(["1", "2", "?", "3"]), "b": [1.0, 2.0, 3.0, 4.0]})
    with pytest.raises(ValueError, match=r"column 'grade' \(position 0\) is a category column"):
        make().fit_transform(frame)


# ------------------------------------------------------------------ number markers in narrow floats
@pytest.mark.parametrize("key", list(MAKERS))
def test_a_number_marker_is_found_in_a_float32_column(key, diabetes):
    # -999.9 is -999.900024 in float32: the marker is compared at the column's own width
    gaps = served(key, diabetes).astype(np.float32)
    marked = gaps.fillna(np.float32(-999.9)).to_numpy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the iterative imputer's convergence
        want = np.asarray(MAKERS[key]().fit_transform(gaps.to_numpy()), dtype=float)
        got = np.asarray(MAKERS[key](-999.9).fit_transform(marked), dtype=float)
    np.testing.assert_allclose(got, want, rtol=1e-6)
    assert (marked == np.float32(-999.9)).sum() == diabetes.isna().to_numpy()[: len(marked)].sum()  # unchanged


def _narrow(frame, how):
    if how == "float16 array":
        return frame.astype(np.float16).to_numpy()
    if how == "Float32 frame":
        return frame.astype("Float32")
    if how == "float32 beside float64":
        return frame.astype({"age": np.float32, "bp": np.float32})
    return frame.astype(np.float32)


@pytest.mark.parametrize("how, marker", [
    (how, marker) for how in ["float16 array", "Float32 frame", "float32 beside float64", "float32 frame"]
    for marker in [-0.1, np.float64(-0.1), np.float32(-0.1)]
    if not (how == "float32 beside float64" and isinstance(marker, np.float32))  # no -0.1 in float64
], ids=str)
@pytest.mark.parametrize("make", [lambda m: I.linear(missing_val_identifier=m),
                                  lambda m: GapBridger(missing_val_identifier=m),
                                  lambda m: CyclicGapfiller(random_state=0, max_iter=3, missing_values=m)],
                         ids=["linear", "GapBridger", "CyclicGapfiller"])
def test_a_number_marker_in_narrow_columns_of_every_container(make, marker, how):
    counts = pd.read_csv(COUNTS)["value"].to_numpy(dtype=float)[:40] / 100.0
    frame = pd.DataFrame({"age": counts, "bmi": counts[::-1].copy(), "bp": np.sqrt(counts)})
    frame.iloc[[4, 17], 0] = frame.iloc[[9, 30], 1] = frame.iloc[[22], 2] = np.nan
    narrow = _narrow(frame, how)
    marked = _narrow(frame.fillna(-0.1), how)
    if how == "float16 array" and isinstance(marker, np.float32):
        marker = np.float16(marker)  # numpy compares a float32 scalar with float16 cells in float32
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = np.asarray(make(np.nan).fit_transform(narrow), dtype=float)
        got = np.asarray(make(marker).fit_transform(marked), dtype=float)
    np.testing.assert_allclose(got, want, rtol=1e-4)  # the iterative imputer may fit a frame in float64
