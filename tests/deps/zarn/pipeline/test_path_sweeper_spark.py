"""The Spark execution types on a real local Spark (one context for the whole run)."""
import logging
import math

import numpy as np
import pytest
from sklearn.decomposition import PCA
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from velmora.deps.zarn.pipeline import path_sweeper
from velmora.deps.zarn.pipeline.path_sweeper import PathSweeper


def test_spark_search_matches_cross_val_score(spark_context, small_dag, regression_data, capsys, caplog):
    X, y = regression_data
    p = PathSweeper()
    p.set_stages(small_dag)
    p.set_environment_config({"SparkConf": {"master": "local[2]", "spark.authenticate.secret": "hush-hush"}})
    with caplog.at_level(logging.DEBUG, logger=path_sweeper.LOGGER.name):
        best, score = p.execute(X, y, exectype="spark_node_complete_search", verbosity="high")
    ref = [cross_val_score(Pipeline(list(path)), X, y, cv=3).mean() for path in p.paths]
    assert np.allclose(p.best_scores, ref)
    assert score == pytest.approx(max(ref)) and p._is_execution_finished == "completed"
    assert len(p.best_fit_time) == len(p.best_score_time) == 6 and p.number_of_combinations == 6
    assert np.allclose(best.predict(X[:4]), p.best_estimators[int(np.argmax(ref))].predict(X[:4]))
    # The configuration may hold credentials: never printed, logged at debug level masked.
    assert "hush-hush" not in capsys.readouterr().out and "hush-hush" not in caplog.text
    assert "'spark.authenticate.secret', '****'" in caplog.text
    assert "zarn_spark_search being invoked" in caplog.text


def test_spark_functional_graph(spark_context):
    X = np.random.default_rng(1).normal(size=(40, 5))
    p = PathSweeper(graphtype=2)
    p.set_stages([[("standardscaler", StandardScaler())], [("pca2", PCA(2)), ("pca3", PCA(3))]])
    ests, scores = p.execute(X, exectype="spark_node")
    assert [e.transform(X).shape[1] for e in ests] == [2, 3]
    assert all(math.isnan(s) for s in scores) and p._is_execution_finished == "completed"
