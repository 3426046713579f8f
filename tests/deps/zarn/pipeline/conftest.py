import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor


@pytest.fixture
def regression_data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(90, 4))
    y = X @ np.array([1.5, -2.0, 0.5, 0.0]) + 0.3 * rng.normal(size=90)
    return X, y


@pytest.fixture
def small_dag():
    """Two scalers times three regressors: six paths."""
    return [
        [("standardscaler", StandardScaler()), ("minmaxscaler", MinMaxScaler())],
        [("ridge", Ridge()), ("linearregression", LinearRegression()),
         ("tree", DecisionTreeRegressor(max_depth=3, random_state=0))],
    ]


@pytest.fixture(scope="session")
def spark_context():
    """One local Spark for the whole test run (its start-up takes seconds); the path
    search's Spark callers find it with get-or-create."""
    pyspark = pytest.importorskip("pyspark")
    import os
    import sys

    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    conf = (pyspark.SparkConf().setMaster("local[2]").setAppName("velmora-tests")
            .set("spark.ui.enabled", "false").set("spark.driver.memory", "1g")
            .set("spark.sql.shuffle.partitions", "2"))
    sc = pyspark.SparkContext.getOrCreate(conf=conf)
    sc.setLogLevel("ERROR")
    yield sc
    sc.stop()
