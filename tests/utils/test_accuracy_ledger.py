"""compute_prediction_accuracy and prepare_ground_truth on the worked examples (averaged and
value-by-value scoring, several series, list form, verbose lines, refusals), and the
display names of Accuracy_ledger."""
import numpy as np
import pytest
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

import velmora.utils.accuracy_ledger as al
from velmora.utils.accuracy_ledger import Accuracy_ledger, compute_prediction_accuracy, prepare_ground_truth
from velmora.utils.messages.messages import Messages

Y = np.arange(1.0, 7.0).reshape(-1, 1)
Y_PRED = np.array([1.1, 2.1, 3.1, 2.2, 3.2, 4.2, 3.3, 4.3, 5.3, 4.4, 5.4, 6.4]).reshape(-1, 1)
AVG = [1.1, 2.15, 3.2, 4.3, 5.35, 6.4]


def smape(t, p):
    return 100.0 * np.mean(2.0 * np.abs(t - p) / (np.abs(t) + np.abs(p)))


def figures(t, p):
    t, p = np.ravel(t), np.ravel(p)
    return [mean_absolute_error(t, p), mean_squared_error(t, p), r2_score(t, p), smape(t, p)]


def test_worked_example_average():
    mae, mse, r2, sm, avg, mts = compute_prediction_accuracy(Y, Y_PRED, 3)
    assert avg.shape == (6, 1) and np.allclose(avg.ravel(), AVG) and mts == {}
    assert np.allclose([mae, mse, r2, sm], figures(Y, AVG))


def test_worked_example_original_scores_every_value():
    mae, mse, r2, sm, avg, mts = compute_prediction_accuracy(Y, Y_PRED, 3, ppy="original")
    truth = [1, 2, 3, 2, 3, 4, 3, 4, 5, 4, 5, 6]
    assert np.array_equal(avg, Y_PRED)
    assert np.allclose([mae, mse, r2, sm], figures(truth, Y_PRED))


def test_two_series_array_form_summary():
    y = np.array([[1, 10], [2, 20], [3, 30], [4, 40]], dtype=float)
    y_pred = np.array([[1.1, 10.1], [2.2, 20.2], [3.1, 30.1], [2.1, 20.1], [3.1, 30.1], [4.0, 40.0]])
    mae, mse, r2, sm, avg, mts = compute_prediction_accuracy(y, y_pred, 3)
    assert np.allclose(avg, [[1.1, 10.1], [2.15, 20.15], [3.1, 30.1], [4.0, 40.0]])
    assert list(mts) == ["maes", "mses", "r2s", "smapes", "y_truth", "y_pred", "prediction_horizon", "stepsize"]
    assert mts["maes"] is mae and mts["y_pred"] is avg and mts["y_truth"] is y
    assert mts["prediction_horizon"] == 3 and mts["stepsize"] == 1
    for k in range(2):
        assert np.allclose([mae[k], mse[k], r2[k], sm[k]], figures(y[:, k], avg[:, k]))


def test_list_form_series_of_different_lengths_cap_the_horizon():
    y = [np.array([1.0, 2.0, 3.0, 4.0]), np.array([5.0, 6.0])]
    # Series 0: horizon 3 (two forecasts); series 1: horizon capped at its 2 values (one forecast).
    y_pred = [np.array([1.0, 2.0, 3.0, 2.0, 3.0, 5.0]), np.array([5.5, 6.5])]
    mae, mse, r2, sm, avg, mts = compute_prediction_accuracy(y, y_pred, 3)
    assert isinstance(avg, list) and [a.ravel().tolist() for a in avg] == [[1.0, 2.0, 3.0, 5.0], [5.5, 6.5]]
    assert mae == [0.25, 0.5] and mts["prediction_horizon"] == 3
    one = compute_prediction_accuracy([Y.ravel()], [Y_PRED.ravel()], 3)
    assert isinstance(one[0], float) and isinstance(one[4], list) and len(one[4]) == 1 and one[5] == {}


def test_nan_values_are_left_out():
    y = Y.copy()
    y[0, 0] = np.nan
    y_pred = Y_PRED.copy()
    y_pred[[4, 6]] = np.nan  # 3.2 and 3.3: timestamp 2 keeps only 3.1
    mae, _, _, _, avg, _ = compute_prediction_accuracy(y, y_pred, 3)
    assert np.isclose(avg[2, 0], 3.1) and np.isclose(avg[0, 0], 1.1)
    assert np.isclose(mae, mean_absolute_error(Y[1:], avg[1:]))
    only_nan = np.full((12, 1), np.nan)
    only_nan[:3, 0] = [1.0, 2.0, 3.0]
    avg = compute_prediction_accuracy(Y, only_nan, 3)[4]
    assert np.isnan(avg[5, 0]) and avg[0, 0] == 1.0


def test_forecasts_that_do_not_match_the_holdout_give_none_figures():
    mae, mse, r2, sm, avg, _ = compute_prediction_accuracy(Y, Y_PRED[:9], 3)
    assert (mae, mse, r2, sm) == (None, None, None, None) and avg.shape == (5, 1)


def test_verbose_lines(capsys):
    compute_prediction_accuracy(Y, Y_PRED, 3, verbose=1)
    out = capsys.readouterr().out.splitlines()
    assert out[:6] == ["", "== y.shape, y_pred.shape:  (6, 1) (12, 1)", "", "== ppy:  average", "",
                       "== y1D.shape, y_pred1D.shape:  (6, 1) (12, 1)"]
    assert out[6:] == ["0 [1.1, 2.1, 3.1]", "1 [nan, 2.2, 3.2, 4.2]", "2 [nan, nan, 3.3, 4.3, 5.3]",
                       "3 [nan, nan, nan, 4.4, 5.4, 6.4]"]
    compute_prediction_accuracy([Y], [Y_PRED], 3, verbose=0)
    assert capsys.readouterr().out == ""


def test_unsupported_mode_after_the_opening_lines(capsys):
    with pytest.raises(Exception) as err:
        compute_prediction_accuracy(Y, Y_PRED, 3, ppy="Average", verbose=True)
    assert type(err.value) is Exception and str(err.value) == Messages.get_message(message_id="TRESKO0072E")
    assert "== ppy:  Average" in capsys.readouterr().out


@pytest.mark.parametrize("y, y_pred", [([], []), (np.zeros((4, 0)), np.zeros((6, 0)))])
def test_zero_series_are_refused(y, y_pred):
    with pytest.raises(ValueError, match="at least one series"):
        compute_prediction_accuracy(y, y_pred, 3)


@pytest.mark.parametrize("ph", [0, -1, 2.0, "3"])
def test_bad_horizon_is_refused(ph):
    with pytest.raises(ValueError, match="ph must be a whole number of at least 1"):
        compute_prediction_accuracy(Y, Y_PRED, ph)


def test_one_dimensional_y_and_uncut_forecasts():
    with pytest.raises(IndexError):
        compute_prediction_accuracy(Y.ravel(), Y_PRED, 3)
    with pytest.raises(ValueError, match="cannot cut 11 forecast values"):
        compute_prediction_accuracy(Y, Y_PRED[:11], 3)


def test_metrics_are_read_from_the_module(monkeypatch):
    calls = []

    class Kit:
        @classmethod
        def compute_metrics(cls, y_true, y_pred):
            calls.append((y_true.shape, y_pred.shape))
            return 1, 2, 3, 4

    monkeypatch.setattr(al, "CadenceKit", Kit)
    assert compute_prediction_accuracy(Y, Y_PRED, 3)[:4] == (1, 2, 3, 4) and calls == [((6, 1), (6, 1))]


A = np.array([[1, 2], [3, 4], [5, 6], [7, 8]])


@pytest.mark.parametrize("p, s, rows", [
    (4, 1, [[1, 2, 3, 4, 5, 6, 7, 8]]),
    (3, 1, [[1, 2, 3, 4, 5, 6], [3, 4, 5, 6, 7, 8]]),
    (2, 1, [[1, 2, 3, 4], [3, 4, 5, 6], [5, 6, 7, 8]]),
    (2, 2, [[1, 2, 3, 4], [5, 6, 7, 8]]),
    (1, 3, [[1, 2], [7, 8]]),
])
def test_prepare_ground_truth_windows(p, s, rows):
    out = prepare_ground_truth(A, s, p)
    assert out.tolist() == rows and out.dtype == A.dtype


def test_prepare_ground_truth_edges():
    empty = prepare_ground_truth(A, prediction_horizon=5)
    assert empty.shape == (0, 10)
    for kw in (dict(prediction_horizon=6), dict(prediction_horizon=0), dict(stepsize=0)):
        with pytest.raises(ValueError):
            prepare_ground_truth(A, **kw)
    with pytest.raises(ValueError, match="two-dimensional"):
        prepare_ground_truth(A.ravel())


# ------------------------------------------------------------------ display names
def named(name, **attrs):
    return type(name, (), attrs)()


@pytest.mark.parametrize("cls, flag, expected", [
    ("LocalizedFlattenAutoEnsembler", False, "LocalizedFlattenEnsembler"),
    ("LocalizedFlattenAutoEnsembler", True, "ExogenousLocalizedFlattenEnsembler"),
    ("DifferenceFlattenAutoEnsembler", True, "ExogenousDifferenceFlattenEnsembler"),
    ("FlattenAutoEnsembler", False, "FlattenEnsembler"),
    ("DriftFanPredictor", True, "ExogenousDriftFanPredictor"),
    ("Other", True, ""),
])
def test_names_from_zarn_estimator(cls, flag, expected):
    assert Accuracy_ledger.get_names_from_zarn_estimator(named(cls, is_exogenous_pipeline_=flag)) == expected


def test_names_from_zarn_estimator_reads_the_flag_first():
    with pytest.raises(AttributeError):
        Accuracy_ledger.get_names_from_zarn_estimator(named("Other"))


def test_names_of_real_forecasters():
    from velmora.zarn.estimators.time_series.models.lagwise_models import LocalizedFlattenAutoEnsembler
    from velmora.tolmar.cadence_models import CadenceModel
    est = LocalizedFlattenAutoEnsembler([0, 1], [0], 3, 1)
    assert Accuracy_ledger.get_names_from_zarn_estimator(est) == "ExogenousLocalizedFlattenEnsembler"
    assert Accuracy_ledger.get_names_from_tolmar_estimator(CadenceModel()) == "HoltWinterAdditive"


@pytest.mark.parametrize("algorithm, kind, expected", [
    ("hw", "additive", "HoltWinterAdditive"), ("hw", "multiplicative", "HoltWinterMultiplicative"),
    ("hw", None, ""), ("arima", None, "ARIMA"), ("bats", "x", "Bats"), ("arimax_dmlr", None, "ARIMAX_DMLR"),
    ("arimax", None, "ARIMAX"), ("arimax_palr", None, "ARIMAX_PALR"), ("arimax_rsar", None, "ARIMAX_RSAR"),
    ("arimax_rar", None, "ARIMAX_RAR"), ("arma", None, ""), ("auto", None, ""),
])
def test_names_from_tolmar_estimator(algorithm, kind, expected):
    est = named("CadenceModel", algorithm=algorithm, algorithm_type=kind)
    assert Accuracy_ledger.get_names_from_tolmar_estimator(est) == expected


def ozmo_pipeline(est_name, flag, wrapped=False):
    est = named("Est", _name=est_name)
    if wrapped:
        est = named("Wrapper", regressor=est, _name="ignored")
    regressor = named("Inner", named_steps={"est": est})
    return named("Pipe", named_steps={"windowedttr": named("W", regressor=regressor, is_exogenous_pipeline_=flag)})


@pytest.mark.parametrize("est, expected", [
    (ozmo_pipeline("RandomForestRegressor", False), ("RandomForestRegressor", "RandomForest")),
    (ozmo_pipeline("SVR_RandomForest", True), ("ExogenousRandomForestRegressor", "RandomForest")),
    (ozmo_pipeline("LinearSVR", True, wrapped=True), ("ExogenousSVM", "SVM")),
    (named("Est", short_name="SVM", is_exogenous_pipeline_=0), ("SVM", "SVM")),
    (named("Est", short_name="Ridge", is_exogenous_pipeline_=0), ("", "")),
])
def test_names_from_ozmo_estimator(est, expected):
    assert Accuracy_ledger.get_names_from_ozmo_estimator(est) == expected


@pytest.mark.parametrize("name, expected", [
    ("ExogenousSVM", "exogenous"), ("ARIMAX_RAR", "exogenous"), ("exogenous", "non-exogenous"),
    ("HoltWinterAdditive", "non-exogenous"), ("", "non-exogenous"),
])
def test_ts_model_type(name, expected):
    assert Accuracy_ledger.get_ts_model_type(name) == expected
    assert Accuracy_ledger.get_ts_model_type(pipeline_name=name) == expected


def test_display_name_calls_take_one_argument():
    with pytest.raises(TypeError):
        Accuracy_ledger.get_ts_model_type()
    with pytest.raises(TypeError):
        Accuracy_ledger.get_ts_model_type("a", "b")
