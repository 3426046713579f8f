"""Objects fitted and pickled by the earlier release (commit 60ff24e; see
previous_release/make_previous_release.py), loaded by today's code: they answer by today's
rules where their stored state allows it, and say what they cannot do where it does not."""
import json
import pickle
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import sklearn
from statsmodels.datasets import macrodata

from velmora.deps.zarn.time_series.utils.relationshipad_pipeline_collection import (
    get_relationshipad_anomaly_estimator)

STORED = Path(__file__).parent / "previous_release"
# The versions the objects were fitted and stored under (make_previous_release.py writes them)
STORED_UNDER = json.loads((STORED / "versions.json").read_text())


def stored_under_another_scikit_learn():
    """Whether today's scikit-learn is another than the one the objects were fitted under:
    its solvers may then fit other models from the same rows (its pickles are not promised
    to load across versions either)."""
    return sklearn.__version__ != STORED_UNDER["scikit-learn"]


def stored(name):
    with open(STORED / name, "rb") as f:
        return pickle.load(f)


def macro_rows():
    return macrodata.load_pandas().data[["realcons", "realinv", "unemp"]].to_numpy(dtype=float)


def fitted_now(name, rows):
    pipeline = get_relationshipad_anomaly_estimator(
        feature_columns=["realcons", "realinv", "unemp"], anomaly_estimator=name, lookback_win=1,
        target_columns=[0, 1, 2], scoring_method="iid", observation_window=10, scoring_threshold=10)
    pipeline.steps[0][1].feature_columns = [0, 1, 2]
    pipeline.feature_columns = [0, 1, 2]
    return pipeline.fit(rows)


# ---------------------------------------------------------------- relationship pipelines


@pytest.mark.parametrize("name", ["GMM_L1", "GMM_L0"])
def test_a_stored_relationship_pipeline_scores_a_row_whatever_rows_come_with_it(name):
    rows = macro_rows()
    pipeline = stored(f"relationship_{name.lower()}.pkl")
    whole = pipeline.raw_anomaly_score(rows[120:], prediction_type="batch")
    for start, stop in [(120, 140), (150, 153), (190, 203)]:
        part = pipeline.raw_anomaly_score(rows[start:stop], prediction_type="batch")
        np.testing.assert_allclose(part, whole[start - 120:stop - 120], rtol=1e-12, atol=1e-12)
    one = [pipeline.raw_anomaly_score(rows[i:i + 1], prediction_type="batch")[0] for i in range(160, 170)]
    np.testing.assert_allclose(one, whole[40:50], rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("name", ["GMM_L1", "GMM_L0"])
def test_a_stored_relationship_pipeline_gives_the_raw_scores_of_one_fitted_now(name):
    rows = macro_rows()
    pipeline, now = stored(f"relationship_{name.lower()}.pkl"), fitted_now(name, rows[:120])
    # the stored model against one fitted now, where the same scikit-learn fitted both
    if not stored_under_another_scikit_learn():
        np.testing.assert_allclose(pipeline.raw_anomaly_score(rows[120:], prediction_type="batch"),
                                   now.raw_anomaly_score(rows[120:], prediction_type="batch"), rtol=1e-9, atol=1e-12)
        np.testing.assert_allclose(pipeline.raw_anomaly_score(), now.raw_anomaly_score(), rtol=1e-9, atol=1e-12)
    # fitted again, it is the pipeline the collection builds now, held-out training scores included
    refit = pipeline.fit(rows[:120])
    assert refit.steps_[-1][1].scale is False
    np.testing.assert_allclose(refit.calibration_scores_, now.calibration_scores_, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(refit.anomaly_score(rows[120:], prediction_type="batch"),
                               now.anomaly_score(rows[120:], prediction_type="batch"), rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("name", ["GMM_L1", "GMM_L0"])
def test_a_stored_relationship_pipeline_flags_a_fault_that_fills_the_batch(name):
    rows = macro_rows()
    pipeline = stored(f"relationship_{name.lower()}.pkl")
    batch = rows[120:140].copy()
    batch[:, 2] += 6.0  # unemployment six points above what consumption and investment tell, every quarter
    # standardised by the batch's own means, the shifted batch would score as the true one
    faulty = pipeline.raw_anomaly_score(batch, prediction_type="batch")
    true = pipeline.raw_anomaly_score(rows[120:140], prediction_type="batch")
    assert faulty.mean() > 2 * true.mean()
    assert (pipeline.predict(rows[120:140], prediction_type="batch") == 1).all()
    if name == "GMM_L1":  # the strong penalty: every faulty quarter stands out
        assert (pipeline.predict(batch, prediction_type="batch") == -1).all()


@pytest.mark.parametrize("name", ["GMM_L1", "GMM_L0"])
def test_a_stored_relationship_pipeline_says_once_that_it_is_to_be_fitted_again(name):
    rows = macro_rows()
    pipeline = stored(f"relationship_{name.lower()}.pkl")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pipeline.anomaly_score()  # the training rows' own scores: the same by either rule
        assert not caught
        pipeline.predict(rows[120:140], prediction_type="batch")
        pipeline.predict(rows[140:150])
        pipeline.raw_anomaly_score(rows[150:])
    said = [str(w.message) for w in caught if "earlier release" in str(w.message)]
    assert len(said) == 1, said
    assert said[0].startswith(f"WindowAD: this {name} pipeline was fitted and stored by an earlier release, whose "
                              "model standardised every scored batch by the batch's own means")
    assert said[0].endswith("fit it again on its training rows")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pipeline.fit(rows[:120]).predict(rows[120:140])
    assert not [w for w in caught if "earlier release" in str(w.message)]


# ---------------------------------------------------------------- imputers


IMPUTERS = ["linear", "cubic", "akima", "barycentric", "polynomial", "quadratic", "spline", "flatten_iterative",
            "flatten_knn", "pca", "kernel_pca", "incremental_pca", "truncated_svd", "predictive"]


@pytest.fixture(scope="module")
def stored_imputers():
    return stored("imputers.pkl")


@pytest.mark.parametrize("name", IMPUTERS)
def test_a_stored_imputer_says_it_kept_no_last_observations(stored_imputers, name):
    imputer = stored_imputers[name]
    row = pd.DataFrame({"infl": [2.31], "unemp": [np.nan]})
    with pytest.warns(UserWarning) as caught:
        got = imputer.transform(row)
    said = [str(w.message) for w in caught]
    assert any(f"{type(imputer).__name__}: column 'unemp' (position 1) has no value in X, and the imputer was "
               "stored by an earlier release, which kept no last observations of the rows it was fitted on" in s
               and s.endswith("fit the imputer again to fill them") for s in said), said
    assert not any("neither in X nor in the rows the imputer was fitted on" in s for s in said), said
    assert np.isnan(got["unemp"].iloc[0]) and got["infl"].iloc[0] == 2.31
    # fitted again on the rows it was fitted on, it fills the row from their last observation
    data = macrodata.load_pandas().data
    frame = pd.DataFrame({"infl": data["infl"].to_numpy()[:48], "unemp": data["unemp"].to_numpy()[:48]})
    again = pickle.loads(pickle.dumps(imputer)).fit(frame)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert again.transform(row)["unemp"].iloc[0] == frame["unemp"].iloc[-1]


# ---------------------------------------------------------------- workflows with a replaced step


@pytest.mark.parametrize("name", ["RelationshipAD", "ReconstructAD", "DeepAD"])
def test_a_stored_workflow_whose_step_was_replaced_clones_once_loaded(name):
    # That release's set_params left the block given among the wrapped pipeline's steps
    # (workflows_with_a_replaced_step): loaded, the workflow is unwrapped as set_params
    # unwraps a step now, so that it clones, and it scores as before.
    from sklearn.base import clone

    rows = macro_rows()
    workflow = stored("workflows_replaced_step.pkl")[name]
    copy = clone(workflow)
    assert repr(copy) == repr(workflow)
    steps = workflow.get_params()["steps"]
    assert [type(s).__module__ for s in steps] == [type(s).__module__ for s in copy.get_params()["steps"]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        np.testing.assert_allclose(np.asarray(copy.fit(rows[:120]).anomaly_score(rows[120:])),
                                   np.asarray(workflow.anomaly_score(rows[120:])))
