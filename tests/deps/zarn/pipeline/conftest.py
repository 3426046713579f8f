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
def spark_context(spark_session):
    """The run's one local Spark (tests/conftest.py); the path search's Spark callers find
    it with get-or-create."""
    return spark_session.sparkContext
