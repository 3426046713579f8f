"""The evaluator behind GaussianGraphicalModel's grading."""
import numpy as np
import pytest
from sklearn.metrics import average_precision_score, roc_auc_score

from velmora.deps.zarn.anomaly_detection.anomaly_score_evaluation import AnomalyScoreEvaluator


@pytest.fixture
def graded():
    rng = np.random.default_rng(0)
    scores = rng.normal(size=(40, 3))
    labels = np.ones(40)
    labels[[3, 11, 25, 33]] = -1
    scores[labels == -1] += 3.0
    scores[0] = np.nan  # an unscored row is left out
    return scores, labels


@pytest.mark.parametrize("metric, reference", [("roc_auc", roc_auc_score), ("pr_auc", average_precision_score)])
def test_auc_metrics_on_the_rows_after_validation(graded, metric, reference):
    scores, labels = graded
    ev = AnomalyScoreEvaluator("average", metric, 5, 0.5)
    rows = scores[1:].mean(axis=1)
    truth = (labels[1:] == -1).astype(int)
    assert ev.score(scores, labels) == pytest.approx(reference(truth[20:], rows[20:]))


def test_threshold_from_validation_rows(graded):
    scores, labels = graded
    ev = AnomalyScoreEvaluator("topk", "anomaly_f1", 1, 0.5)
    assert ev.get_best_thresholds() is None
    f1 = ev.score(scores, labels)
    top = scores[1:].max(axis=1)
    val, val_truth = top[:20], labels[1:21] == -1
    thr = ev.get_best_thresholds()
    assert thr in val and ((val >= thr) == val_truth).all()
    assert f1 == 1.0
    acc = AnomalyScoreEvaluator("average", "anomaly_acc", 5, 0.25)
    assert 0.9 <= acc.score(scores, labels) <= 1.0


@pytest.mark.parametrize("k", [np.int64(2), np.int32(2), np.uint8(2)], ids=["int64", "int32", "uint8"])
def test_a_top_k_count_of_any_integer_type_acts_as_the_int(graded, k):
    scores, labels = graded
    assert AnomalyScoreEvaluator("topk", "roc_auc", k, 0.5).score(scores, labels) == \
        AnomalyScoreEvaluator("topk", "roc_auc", 2, 0.5).score(scores, labels)


@pytest.mark.parametrize("args", [("median", "roc_auc", 5, 0.5), ("average", "f2", 5, 0.5),
                                  ("topk", "roc_auc", 0, 0.5), ("topk", "roc_auc", np.int64(0), 0.5),
                                  ("topk", "roc_auc", 2.0, 0.5), ("average", "roc_auc", 5, 1.0)])
def test_bad_set_up_is_refused(args):
    with pytest.raises(ValueError):
        AnomalyScoreEvaluator(*args)


def test_bad_labels_are_refused(graded):
    scores, labels = graded
    ev = AnomalyScoreEvaluator()
    with pytest.raises(ValueError, match="1 \\(normal\\) or -1"):
        ev.score(scores, np.where(labels == -1, 1, 0))
    with pytest.raises(ValueError):
        ev.score(scores, labels[:10])
    with pytest.raises(ValueError):
        ev.score(scores, None)
