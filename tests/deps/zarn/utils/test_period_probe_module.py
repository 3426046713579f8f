"""The module's functions: names, order, signatures and pickling."""
import inspect
import pickle

import pytest

from velmora.deps.zarn.utils import period_probe as pp

SIGNATURES = [
    ("get_optimized_n_jobs", "(n_jobs=-1, no_outputs=1)"),
    ("kpss_stationarity_test", "(series, alpha)"),
    ("adf_stationarity_test", "(series, alpha)"),
    ("stationarity_test", "(series, alpha, test_name='kpss')"),
    ("is_constant", "(x)"),
    ("diff", "(x)"),
    ("seasonality_test", "(original_ts, ppy)"),
    ("acf", "(x, k)"),
    ("recommend_ndiffs", "(x, alpha=0.05, test_name='kpss', max_d=5)"),
    ("smape", "(A, F)"),
    ("update_best_score", "(best_score, score)"),
    ("check_duplicate", "(rSet, p, d, q)"),
    ("check_duplicate_all", "(rSet, p, d, q, P, D, Q, s)"),
    ("find", "(condition)"),
    ("get_frequency", "(ts)"),
    ("freq_zero_crossing", "(sig)"),
    ("frequency_spectrum", "(sig, fs)"),
    ("lookback_feature_importance", "(ts, lookback=1, step_ahead=1)"),
    ("order_lookback", "(X, data_column, rec_lookback, n_jobs=-1)"),
    ("recommend_seasonal_period", "(ts)"),
    ("recommend_lookback", "(X, value_column, time_column=None, user_lookback=-1, default_val=8, opt_order=True, max_lookback=200, n_jobs=-1)"),
    ("recommend_lookback_MTS", "(X, value_columns, time_col=None, user_lookback=-1, default_val=8, opt_order=True, max_lookback=200, option=1, n_jobs=-1)"),
    ("get_max_lookback", "(lookback_win)"),
]


def test_functions_in_module_order():
    functions = [name for name, value in vars(pp).items() if inspect.isfunction(value) and value.__module__ == pp.__name__]
    assert functions == [name for name, _ in SIGNATURES]


@pytest.mark.parametrize("name, signature", SIGNATURES)
def test_signature_and_pickling(name, signature):
    fn = getattr(pp, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__module__ == "velmora.deps.zarn.utils.period_probe"
    assert pickle.loads(pickle.dumps(fn)) is fn


def test_wrong_arguments_are_type_errors():
    with pytest.raises(TypeError):
        pp.acf([1.0, 2.0])
    with pytest.raises(TypeError):
        pp.smape([1.0], [1.0], [1.0])
    with pytest.raises(TypeError):
        pp.diff(x=[1.0], y=2)


def test_imported_names():
    for name in ("np", "pd", "Parallel", "delayed", "signal", "RandomForestRegressor", "f_regression",
                 "mutual_info_regression", "cross_val_score", "column_or_1d", "adfuller", "kpss", "cpu_count"):
        assert hasattr(pp, name)
