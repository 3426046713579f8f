"""Windowed forecasters that keep their last training rows (store_lookback_history=True)
put them above the X a prediction is given: X of another width than the fit's is refused
naming both widths, not in numpy's words for a concatenation."""
import numpy as np
import pytest
import statsmodels.api as sm
from sklearn.linear_model import Ridge

from velmora.deps.zarn.time_series.pipeline._forecaster import Forecaster
from velmora.utils.horizon_chain import HorizonChain
from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten


def macro(columns):
    """Quarterly US macro series that statsmodels ships (growth rates, so that they are level)."""
    frame = sm.datasets.macrodata.load_pandas().data[["realgdp", "realcons", "realinv"][:columns]]
    return np.diff(np.log(frame.to_numpy()), axis=0) * 100


def windows(columns):
    cols = list(range(columns))
    return Flatten(feature_col_index=cols, target_col_index=[0], lookback_win=8, pred_win=1)


def forecaster(columns):
    cols = list(range(columns))
    return Forecaster([("window", windows(columns)), ("ridge", Ridge())], feature_columns=cols, target_columns=[0],
                      lookback_win=8, pred_win=1, store_lookback_history=True)


def zarn(columns):
    cols = list(range(columns))
    return ZARNTimeSeriesEstimator([("window", windows(columns)), ("ridge", Ridge())], cols, [0], lookback_win=8,
                                   pred_win=1, store_lookback_history=True)


def chain(columns):
    return HorizonChain([("f", zarn(columns))], feature_columns=list(range(columns)), target_columns=[0],
                        prediction_horizon=2)


CASES = {"Forecaster": forecaster, "ZARNTimeSeriesEstimator": zarn, "HorizonChain": chain}


@pytest.mark.parametrize("fitted, given", [(1, 3), (3, 2), (2, 5)])
@pytest.mark.parametrize("name", CASES)
def test_rows_of_another_width_than_the_fit_kept_are_refused_naming_both(name, fitted, given):
    X = macro(3)
    est = CASES[name](fitted).fit(X[:150, :fitted])
    new = np.column_stack([X[150:180]] * 2)[:, :given]
    before = new.copy()
    # (ZARNTimeSeriesEstimator says it in its message for a history that cannot be joined)
    with pytest.raises(Exception) as err:
        est.predict(new)
    unit = "attribute" if fitted == 1 else "attributes"
    text = str(err.value)
    assert f": fitted on {fitted} {unit}, given {given}: X must hold the " in text, text
    assert "concatenation axis" not in text and "go on above X" in text
    assert np.array_equal(new, before)
    # the fit's own width is read as before
    assert np.isfinite(np.asarray(est.predict(X[150:180, :fitted]), dtype=float)).all()
