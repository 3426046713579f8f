"""The row-wise anomaly detectors and their registered blocks on real rows (statsmodels'
quarterly macro series, an hourly count series laid out as lagged columns): what a fit
refuses (values that are NaN, infinite or beyond float32's range, a fault marker such as
1e300; fewer rows than a detector learns from), the one rule for rows a detector cannot
score (score NaN, label 1, the "could not be scored" warning naming them), and pandas'
pd.NA read as a missing value."""
import importlib
import pathlib
import re
import warnings

import numpy as np
import pandas as pd
import pytest

BLOCKS = "velmora.deps.marlo_ts.blocks.anomaly_detection."
# (block module, class, keywords)
DETECTORS = [
    ("zarn_covariance_mesh", "GraphPgscps", {}),
    ("zarn_mean_shift_stat", "HotellingT2", {}),
    ("zarn_spectral_split", "Mssa", {}),
    ("zarn_mixture_flag", "GMMOutlier", {"random_state": 0}),
    ("zarn_prior_mixture_flag", "BayesianGMMOutlier", {"random_state": 0}),
    ("zarn_leftover_sample", "OOB", {"random_state": 0}),
    ("zarn_component_stat", "AnomalyPCA_T2", {}),
    ("zarn_sturdy_component", "AnomalyRobustPCA", {"random_state": 0}),
]
IDS = [name for _, name, _ in DETECTORS]


def block(module, name, kw):
    return getattr(importlib.import_module(BLOCKS + module), name)(**kw)


def detector(module, name, kw):
    """The wrapped detector itself, as the modelling library offers it."""
    return type(block(module, name, kw))._WRAPPED_CLASS(**kw)


@pytest.fixture(scope="module")
def macro():
    """Quarterly growth (percent) of four macro series, 202 rows."""
    sm = pytest.importorskip("statsmodels.api")
    data = sm.datasets.macrodata.load_pandas().data
    levels = np.log(data[["realgdp", "realcons", "realinv", "cpi"]])
    return pd.DataFrame(np.diff(levels.to_numpy(), axis=0) * 100, columns=["gdp", "cons", "inv", "cpi"])


@pytest.fixture(scope="module")
def hourly():
    """The hourly counts as rows of (count, count an hour before, a day before)."""
    v = pd.read_csv(pathlib.Path(__file__).parents[3] / "tolmar" / "data" / "hourly_counts_h158.csv")["value"].to_numpy(float)
    return pd.DataFrame({"now": v[24:], "hour_before": v[23:-1], "day_before": v[:-24]})


# ---------------------------------------------------------------- training values


@pytest.mark.parametrize("value,what", [(1e300, "beyond float32's range"), (-1e300, "beyond float32's range"),
                                        (np.nan, "NaN"), (np.inf, "an infinite value")])
@pytest.mark.parametrize("make", [block, detector], ids=["block", "detector"])
@pytest.mark.parametrize("module,name,kw", DETECTORS, ids=IDS)
def test_fit_refuses_a_value_it_cannot_learn_from_naming_row_and_column(macro, module, name, kw, make, value, what):
    """HotellingT2 fitted on a 1e300 scored every later row 0.0; Mssa and AnomalyPCA_T2
    failed with LinAlgError, a NaN gave HotellingT2 "SVD did not converge", OOB learnt from
    a NaN or a float32 overflow in silence, and the others refused in scikit-learn's words,
    naming no row."""
    X = macro.copy()
    X.iloc[117, 2] = value
    with pytest.raises(ValueError, match=re.escape(what)) as err:
        make(module, name, kw).fit(X)
    assert "row 117" in str(err.value) and "column 'inv' (position 2)" in str(err.value)
    assert np.isfinite(macro.to_numpy()).all()  # the caller's frame unchanged


def test_a_column_in_other_units_does_not_blind_hotelling(macro):
    """The pseudo-inverse of the covariance dropped every column whose variance is below
    1e-15 of the largest: one column in bytes beside others in units scored by that column
    alone, and a row far out on every other column went unflagged."""
    from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2

    X = macro.copy()
    X["inv"] *= 1e9
    model = HotellingT2().fit(X)
    row = X.mean() + 8 * X.std()
    row["inv"] = X["inv"].mean()  # ordinary on the large column, far out on the others
    assert model.predict(row.to_frame().T).tolist() == [-1]
    plain = HotellingT2().fit(macro)
    np.testing.assert_allclose(model.anomaly_score(X), plain.anomaly_score(macro), rtol=1e-8)


GAUSSIAN = [d for d in DETECTORS if d[1] in ("GraphPgscps", "HotellingT2", "AnomalyRobustPCA")]


def quadratic_form(X, location, precision):
    """The squared Mahalanobis distance of each row, term by term."""
    d = np.asarray(X, dtype=float) - location
    return np.einsum("ij,jk,ik->i", d, precision, d)


@pytest.mark.parametrize("module,name,kw", GAUSSIAN, ids=[d[1] for d in GAUSSIAN])
@pytest.mark.parametrize("data", ["macro", "hourly"])
def test_covariance_scores_are_the_squared_distances_under_the_fit(request, module, name, kw, data):
    """The covariance detectors score a row by its squared Mahalanobis distance under the
    fitted location_ and precision_, and set the threshold from those of the training rows."""
    X = request.getfixturevalue(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scikit-learn's convergence notes
        model = detector(module, name, kw).fit(X)
    want = quadratic_form(X, model.location_, model.precision_)
    np.testing.assert_allclose(model.anomaly_score(X), want, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(model.threshold_, want.mean() + 3 * want.std(), rtol=1e-10)


def test_hotelling_scores_many_rows_as_it_scores_few():
    """Rows beyond the block the scores are computed on (a million values) score as each
    row alone does, a far row among them included."""
    from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2

    rng = np.random.default_rng(3)
    X = rng.normal(size=(2 ** 20 // 4 + 7, 4)) @ rng.normal(size=(4, 4))
    X[-3] = 40.0
    model = HotellingT2().fit(X)
    got = model.anomaly_score(X)
    np.testing.assert_allclose(got, quadratic_form(X, model.location_, model.precision_), rtol=1e-10)
    picked = [0, 2 ** 18 - 1, 2 ** 18, len(X) - 3, len(X) - 1]
    np.testing.assert_allclose(got[picked], model.anomaly_score(X[picked]), rtol=1e-12)


@pytest.mark.parametrize("module,name,kw", DETECTORS, ids=IDS)
def test_clean_rows_flag_few_and_a_training_spike_is_still_flagged(hourly, module, name, kw):
    """A detector fitted on rows with one isolated spike flags that spike among its own
    training rows, and few others."""
    X = hourly.copy()
    spike = 300
    X.iloc[spike] += 12 * X.std()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scikit-learn's convergence notes
        labels = block(module, name, kw).fit(X).predict(X)
    assert labels[spike] == -1
    assert (labels == -1).mean() < 0.05


# ---------------------------------------------------------------- too few rows


@pytest.mark.parametrize("make", [block, detector], ids=["block", "detector"])
@pytest.mark.parametrize("module,name,kw", DETECTORS, ids=IDS)
def test_fit_on_one_row_is_refused_naming_rows_given_and_needed(macro, module, name, kw, make):
    """HotellingT2 fitted on one row scored every later row 0.0, AnomalyPCA_T2 scored them
    NaN and labelled them normal, OOB scored every row 0.5, all without a word."""
    with pytest.raises(ValueError, match=re.escape(f"{name}: fit needs at least 2 rows to learn from, given 1")):
        make(module, name, kw).fit(macro.iloc[:1])


@pytest.mark.parametrize("module,name", [("zarn_mixture_flag", "GMMOutlier"), ("zarn_component_stat", "AnomalyPCA_T2")])
def test_one_row_per_component_asked_for(macro, module, name):
    with pytest.raises(ValueError, match=re.escape("fit needs at least 3 rows to learn from, given 2")):
        block(module, name, {"n_components": 3}).fit(macro.iloc[:2])
    assert block(module, name, {"n_components": 3}).fit(macro.iloc[:5]).predict(macro.iloc[:5]).shape == (5,)


# ---------------------------------------------------------------- rows without a score


def unscored_of(name, bad, n):
    """The rows left without a score when rows `bad` hold NaN: Mssa scores the window of
    window_size (5) rows ending at each row."""
    if name != "Mssa":
        return sorted(bad)
    return sorted({r for b in bad for r in range(b, min(b + 5, n))})


@pytest.mark.parametrize("module,name,kw", DETECTORS, ids=IDS)
def test_rows_with_nan_follow_the_one_rule_and_infinite_rows_are_anomalous(macro, module, name, kw):
    """OOB gave such rows ordinary scores and the label 1 without a word; GMMOutlier,
    BayesianGMMOutlier, AnomalyPCA_T2 and Mssa refused the whole X.  A row holding -inf
    was left unscored and labelled 1 (normal), while one holding 1e300 was labelled -1."""
    model = block(module, name, kw).fit(macro.iloc[:150])
    new = macro.iloc[150:].reset_index(drop=True)
    new.iloc[4, 1] = np.nan
    new.iloc[20, 3] = -np.inf
    new.iloc[30, 0] = 1e300  # a fault marker at scoring is scored: far out, or NaN, never normal in silence
    unscored = unscored_of(name, [4], len(new))
    infinite = unscored_of(name, [20], len(new))  # Mssa: the windows that hold the -inf
    scores = model.anomaly_score(new)
    assert np.isnan(scores[unscored]).all()
    assert (scores[infinite] == np.inf).all()
    scored = np.setdiff1d(np.arange(len(new)), unscored + infinite + unscored_of(name, [30], len(new)))
    assert np.isfinite(scores[scored]).all()
    # the other rows score as they do without the unreadable rows beside them
    clean = macro.iloc[150:].reset_index(drop=True)
    np.testing.assert_allclose(scores[scored], model.anomaly_score(clean)[scored], rtol=1e-9)
    with pytest.warns(UserWarning, match="could not be scored") as record:
        labels = model.predict(new)
    message = " ".join(str(w.message) for w in record)
    assert (labels[unscored] == 1).all() and (labels[infinite] == -1).all()
    assert f"{len(unscored)} of {len(new)} rows could not be scored" in message
    if name == "Mssa":
        assert "its window of 5 rows holds NaN" in message
    else:
        assert "row 4 (X holds NaN in it)" in message and "row 20" not in message
    if name != "OOB":  # a forest isolates a row far out on one column of four no faster than others
        assert labels[30] == -1 or np.isnan(scores[30])


@pytest.mark.parametrize("value", [np.inf, -np.inf], ids=["+inf", "-inf"])
@pytest.mark.parametrize("make", [block, detector], ids=["block", "detector"])
@pytest.mark.parametrize("module,name,kw", DETECTORS, ids=IDS)
def test_an_infinite_reading_is_judged_anomalous(hourly, module, name, kw, make, value):
    """HotellingT2().fit(rows).predict(later) labelled a later row holding +inf or -inf 1
    (normal), warning that it "could not be scored"; the same row holding 1e300 was labelled
    -1.  An infinite reading is infinitely far from normal behaviour: score inf, label -1,
    and no word of rows without a score (the rows beside it score as without it)."""
    model = make(module, name, kw).fit(hourly.iloc[:400])
    new = hourly.iloc[400:440].reset_index(drop=True)
    faulty = new.copy()
    faulty.iloc[17, 2] = value
    hit = unscored_of(name, [17], len(new))  # Mssa: the windows that hold it
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        labels = model.predict(faulty)
        scores = model.anomaly_score(faulty)
    assert (labels[hit] == -1).all() and (scores[hit] == np.inf).all()
    others = np.setdiff1d(np.arange(len(new)), hit)
    np.testing.assert_allclose(scores[others], model.anomaly_score(new)[others], rtol=1e-9)
    np.testing.assert_array_equal(labels[others], model.predict(new)[others])


def test_oob_reads_a_fault_marker_at_scoring_as_far_out(hourly):
    """The forest computes in float32, where 1e300 is infinite: such a row is scored as the
    largest float32, beyond every split."""
    model = block("zarn_leftover_sample", "OOB", {"random_state": 0}).fit(hourly.iloc[:500])
    new = hourly.iloc[500:520].reset_index(drop=True)
    new.iloc[7, 0] = 1e300
    scores = model.anomaly_score(new)
    assert np.isfinite(scores).all() and scores[7] == scores.max()


# ---------------------------------------------------------------- pd.NA


def nullable(frame, cells):
    out = frame.astype("Float64")
    for r, c in cells:
        out.iloc[r, c] = pd.NA
    return out


@pytest.mark.parametrize("module,name,kw", DETECTORS + [("zarn_baseline_flag", "ZeroRAnomalyDetector", {})],
                         ids=IDS + ["ZeroRAnomalyDetector"])
def test_pd_na_reads_as_a_missing_value(hourly, module, name, kw):
    """A Float64 frame holding pd.NA failed in every detector block with "float() argument
    must be ... not 'NAType'" from inside pandas."""
    train, new = hourly.iloc[:400], hourly.iloc[400:440]
    if name != "ZeroRAnomalyDetector":
        with pytest.raises(ValueError, match=re.escape("NaN (first at row 9, column 'hour_before' (position 1))")):
            block(module, name, kw).fit(nullable(train, [(9, 1)]))
    model = block(module, name, kw).fit(train.astype("Float64"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        plain = new.copy()
        plain.iloc[6, 0] = np.nan
        expected = model.anomaly_score(plain)
        got = model.anomaly_score(nullable(new, [(6, 0)]))
    np.testing.assert_array_equal(np.isnan(got), np.isnan(expected))
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    if name != "ZeroRAnomalyDetector":
        with pytest.warns(UserWarning, match=re.escape("row with index 406 (X holds NaN in it)") if name != "Mssa"
                          else "could not be scored"):
            model.predict(nullable(new, [(6, 0)]))


def test_pd_na_in_the_bounded_blocks(hourly):
    """The engine-backed blocks read pd.NA as they read NaN: a missing reading."""
    from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother

    series = hourly[["now", "hour_before"]].iloc[:300]  # the first column watched
    plain = series.copy()
    plain.iloc[[40, 250], 0] = np.nan
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = BandGuardSmoother(algorithm="hw").fit(plain).anomaly_score(plain)
        model = BandGuardSmoother(algorithm="hw").fit(nullable(series, [(40, 0), (250, 0)]))
        got = model.anomaly_score(nullable(series, [(40, 0), (250, 0)]))
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    assert np.isnan(got[250])


@pytest.mark.parametrize("value", [pd.NA, np.nan, np.inf])
def test_the_bounded_blocks_score_a_row_whose_unread_column_is_missing(hourly, value):
    """A NaN, infinite or pd.NA value in a column the detector does not watch made the
    forecaster refuse the whole X ("Input contains infinity ...", "The input data holds
    missing values"), though the row's own reading can be scored."""
    from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother

    frame = hourly[["now", "hour_before"]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = BandGuardSmoother().fit(frame.iloc[:300])
    new = frame.iloc[300:340].astype("Float64")
    expected = model.anomaly_score(new)
    new.iloc[[3, 17], 1] = value
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # every row scored: no "could not be scored"
        got = model.anomaly_score(new)
        labels = model.predict(new)
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    assert len(labels) == len(new)
