"""The anomaly runner's vocabulary: enumerations, the lookback conversion and the argument
actions (whose refusals are usage errors of the parser)."""
import argparse

import pytest

from velmora.deps.zarn.time_series.utils import types as T
from velmora.deps.zarn.utils import timeseries_pred_dag as dags


def test_members_in_order_and_equal_only_to_themselves():
    assert [m.name for m in T.AnomalyScoringAlgorithmType] == [
        "IID", "CHISQUARE", "QSCORE", "SLIDING_WINDOW", "ADAPTIVE_SLIDING_WINDOW", "CONTEXTUAL_ANOMALY"]
    assert T.AnomalyAlgorithmType.DEEPAD.value == "DeepAD"
    assert T.AnomalyAlgorithmType.DEEPAD != "DeepAD" and T.AnomalyAlgorithmType.DEEPAD != "DEEPAD"
    assert T.AnomalyScoringPredictionType.BATCH.value == "batch" and T.AnomalyExecutionModeType.BATCH.value == "Batch"
    assert T.WindowADAlgorithmType.NSA.value == "SyntheticRandomForestTrainer"
    assert T.TSPDAGType.ML.value is dags.ML_FORECAST_DAG and T.ML_FORECAST_DAG is dags.ML_FORECAST_DAG
    assert len(list(T.TSPDAGType)) == 6  # the six DAGs differ, so none is an alias


@pytest.mark.parametrize(
    "given,wanted",
    [("auto", "auto"), ("12", 12), (" 12 ", 12), ("+7", 7), ("-3", -3), ("2_4", 24), (5, 5)],
)
def test_lookback_type_accepts(given, wanted):
    assert T.lookback_win_type(given) == wanted


@pytest.mark.parametrize("given", ["Auto", " auto", "0.7", "", None])
def test_lookback_type_refuses(given):
    with pytest.raises(argparse.ArgumentTypeError, match=r"^Lookback window should either be 'auto' or an integer\.$"):
        T.lookback_win_type(given)


def parser_with(action, **kw):
    p = argparse.ArgumentParser(exit_on_error=False)
    p.add_argument("-x", dest="x", action=action, **kw)
    return p


@pytest.mark.parametrize(
    "action,value,member",
    [
        (T.AnomalyExecutionModeAction, "STREAM", T.AnomalyExecutionModeType.STREAM),
        (T.PredTypeAction, "BATCH", T.AnomalyScoringPredictionType.BATCH),
        (T.AnomalyExecutionModeAction, "BATCH", T.AnomalyExecutionModeType.BATCH),
        (T.DagAction, "ML", T.TSPDAGType.ML),
        (T.AnomalyEstimatorAction, "NSA", T.WindowADAlgorithmType.NSA),
        (T.AnomalyAlgoAction, "RECONSTRUCTAD", T.AnomalyAlgorithmType.RECONSTRUCTAD),
        (T.AnomalyScoringAlgoAction, "IID", T.AnomalyScoringAlgorithmType.IID),
    ],
)
def test_actions_store_the_member(action, value, member):
    assert parser_with(action).parse_args(["-x", value]).x is member


@pytest.mark.parametrize("value", ["Stream", "stream"])
def test_actions_refuse_other_text_as_a_usage_error(value):
    with pytest.raises(argparse.ArgumentError, match=f"{value} is not allowed."):
        parser_with(T.AnomalyExecutionModeAction).parse_args(["-x", value])


def test_action_refusal_ends_the_parse_with_status_2(capsys):
    with pytest.raises(SystemExit) as stop:
        argparse.ArgumentParser().add_argument("-x", action=T.AnomalyAlgoAction) and None
        p = argparse.ArgumentParser()
        p.add_argument("-x", action=T.AnomalyAlgoAction, nargs="+")
        p.parse_args(["-x", "DEEPAD", "WINDOWAD"])
    assert stop.value.code == 2
    assert "['DEEPAD', 'WINDOWAD'] is not allowed." in capsys.readouterr().err
