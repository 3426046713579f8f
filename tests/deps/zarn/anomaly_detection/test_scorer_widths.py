"""Rows of another width than the fit's are refused by every anomaly scorer in the caller's terms.

They met numpy's broadcast errors, an IndexError, an inner model's class ("NearestNeighbors is
expecting 6 features") or an internal variable ("test_covariance has 5 attributes"), and
covariate_rebuild read the leading columns of a wider X without a word.
"""
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from velmora.deps.zarn.anomaly_detection.algorithms import _detectors
from velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild import covariate_rebuild
from velmora.deps.zarn.anomaly_detection.algorithms.density_ratio_scorer import DensityRatioScorerAnomalyModel
from velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer import ProximityScorerAnomalyModel
from velmora.deps.zarn.anomaly_detection.algorithms.timeseries_isolation_forest import TSIsolationForest
from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel

COUNTS = Path(__file__).parents[3] / "tolmar" / "data" / "hourly_counts_h158.csv"
DETECTORS = ["GraphPgscps", "HotellingT2", "Mssa", "GMMOutlier", "BayesianGMMOutlier", "OOB", "AnomalyPCA_T2",
             "AnomalyRobustPCA", "ZeroRAnomalyDetector"]
SCORERS = {
    "GaussianGraphicalModel(sliding_window_size=0)": (
        lambda: GaussianGraphicalModel(sliding_window_size=0), ["predict", "score", "anomaly_score"]),
    "GaussianGraphicalModel()": (
        GaussianGraphicalModel, ["predict", "score", "anomaly_score", "attribute_wise_anomaly_score"]),
    "ProximityScorerAnomalyModel()": (ProximityScorerAnomalyModel, ["predict", "anomaly_score", "decision_function"]),
    "ProximityScorerAnomalyModel(mode='efficient')": (
        lambda: ProximityScorerAnomalyModel(mode="efficient"), ["predict", "anomaly_score", "decision_function"]),
    "DensityRatioScorerAnomalyModel()": (
        DensityRatioScorerAnomalyModel, ["predict", "anomaly_score", "decision_function"]),
    "covariate_rebuild()": (covariate_rebuild, ["predict", "anomaly_score"]),
    "TSIsolationForest()": (
        lambda: TSIsolationForest(n_extra_estimators=10, n_estimators=20),
        ["predict", "decision_function", "score_samples"]),
    **{f"{name}()": (getattr(_detectors, name), ["predict", "anomaly_score", "decision_function"])
       for name in DETECTORS},
}


@pytest.fixture(scope="module")
def growth():
    """macrodata's twelve series as quarterly growth: log differences, plain ones for rates."""
    data = sm.datasets.macrodata.load_pandas().data.drop(columns=["year", "quarter"])
    rates = ["tbilrate", "unemp", "infl", "realint"]
    out = np.log(data.drop(columns=rates)).diff().join(data[rates].diff()).dropna()
    return out.to_numpy(float)


@pytest.fixture(scope="module")
def fitted(growth):
    models = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the perceptrons' and mixtures' convergence notes
        for name, (make, _) in SCORERS.items():
            models[name] = make().fit(growth[:150])
    return models


def call(model, method, X):
    if method == "score":
        return model.score(X, np.ones(len(X)))
    return getattr(model, method)(X)


@pytest.mark.parametrize("name,method", [(n, m) for n, (_, methods) in SCORERS.items() for m in methods])
@pytest.mark.parametrize("width", [11, 13])
@pytest.mark.parametrize("form", ["array", "frame"])
def test_another_width_is_refused_saying_what_the_fit_saw(growth, fitted, name, method, width, form):
    model = fitted[name]
    rows = np.column_stack([growth, growth[:, :1]])[150:, :width]
    X = rows if form == "array" else pd.DataFrame(rows)  # a frame of positions is read by position
    what = "test_data" if method in ("anomaly_score", "attribute_wise_anomaly_score") and "Gaussian" in name else "X"
    shown = name.split("(")[0]
    with pytest.raises(ValueError, match=rf"^{shown}: fitted on 12 attributes, given {width}: {what} must hold "
                                         r"the 12 columns of the training data, in their order"):
        call(model, method, X)
    if method != "score":  # grading needs set_scoring first
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            call(model, method, growth[150:])  # the fitted width is read as before


@pytest.fixture(scope="module")
def six_lags():
    """Six hours of a real hourly count series side by side: six sensors of one rig."""
    counts = pd.read_csv(COUNTS)["value"].to_numpy(float)
    return np.column_stack([counts[i:len(counts) - 5 + i] for i in range(6)])


@pytest.mark.parametrize("window", [0, 50])
def test_graphical_model_fitted_on_six_given_five(six_lags, window):
    model = GaussianGraphicalModel(sliding_window_size=window).fit(six_lags[:400])
    for X, what in [(six_lags[400:, :5], "X"), (pd.DataFrame(six_lags[400:, 1:]), "X")]:
        with pytest.raises(ValueError, match=r"^GaussianGraphicalModel: fitted on 6 attributes, given 5: X must "
                                             r"hold the 6 columns of the training data, in their order$"):
            model.predict(X)
    with pytest.raises(ValueError, match=r"^GaussianGraphicalModel: fitted on 6 attributes, given 5: test_data"):
        model.anomaly_score(six_lags[400:, :5])
    assert model.predict(six_lags[400:]).shape == (len(six_lags) - 400, 6)


def test_rebuild_missing_a_sensor_names_the_columns(six_lags):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = covariate_rebuild(target_columns=[0, 1, 2, 3, 4, 5]).fit(six_lags[:300])
    with pytest.raises(ValueError, match=r"^covariate_rebuild: fitted on 6 attributes, given 5: X must hold the 6 "
                                         r"columns of the training data, in their order\. It rebuilds the columns at "
                                         r"positions \[0, 1, 2, 3, 4, 5\] \(target_columns\); X has columns 0 to 4$"):
        model.predict(six_lags[300:, :5])
    assert model.target_columns == [0, 1, 2, 3, 4, 5]
    # A model pickled before the fit kept its width: the positions it reads are checked.
    del model.n_features_in_
    with pytest.raises(ValueError, match=r"^covariate_rebuild: target_columns holds column position 5, but X has 5 "
                                         r"columns"):
        model.predict(six_lags[300:, :5])
    assert model.predict(six_lags[300:]).shape == (len(six_lags) - 300,)
