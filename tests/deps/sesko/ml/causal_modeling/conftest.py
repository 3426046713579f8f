import numpy as np
import pytest
from scipy import stats


class LaggedRegressionTester:
    """Conditional-independence tester on lagged series: the F-test of whether lags
    1..tau_max of X improve the least-squares prediction of Y_t from lags 1..tau_max of Y
    and of every variable of Z (for tau_max 1, the test of the partial correlation of
    X_{t-1} and Y_t given the others); NaN where Y has no variance, which nothing explains."""

    measure = "par_corr"

    def __init__(self, alpha=0.05):
        self.alpha = alpha
        self.calls = 0

    def set_data(self, data):
        self.data = np.asarray(data, dtype=float)

    def set_params(self, **params):
        for k, v in params.items():
            setattr(self, k, v)

    def get_params(self, deep=True):
        return {"alpha": self.alpha}

    def _lags(self, var, tau):
        T = self.data.shape[0]
        return [self.data[tau - lag:T - lag, var] for lag in range(1, tau + 1)]

    def run_test(self, X, Y, Z, tau_max):
        self.calls += 1
        tau = int(tau_max)
        y = self.data[tau:, Y]
        if np.ptp(y) == 0:  # a target without variance (a stuck sensor): undecided
            return float("nan")
        base = [np.ones_like(y)] + self._lags(Y, tau)
        for z in Z:
            base += self._lags(z, tau)
        extra = self._lags(X, tau)
        A0 = np.column_stack(base)
        A1 = np.column_stack(base + extra)
        rss0 = np.sum((y - A0 @ np.linalg.lstsq(A0, y, rcond=None)[0]) ** 2)
        rss1 = np.sum((y - A1 @ np.linalg.lstsq(A1, y, rcond=None)[0]) ** 2)
        df1, df2 = len(extra), len(y) - A1.shape[1]
        f = ((rss0 - rss1) / df1) / (rss1 / df2)
        return float(stats.f.sf(f, df1, df2))


class PartialCorrelationTester:
    """Lagged partial correlation (lag 1), the p-value of Fisher's z test: NaN, not an
    error, where a series holds NaN."""

    measure = "partial correlation"

    def set_data(self, data):
        self.data = np.asarray(data, dtype=float)

    def set_params(self, **params):
        pass

    def run_test(self, parent, target, cond, tau_max):
        x, y = self.data[:-1, parent], self.data[1:, target]
        z = np.column_stack([np.ones(len(y)), self.data[:-1, [target, *cond]]])
        rx = x - z @ np.linalg.lstsq(z, x, rcond=None)[0] if np.isfinite(z).all() else x * np.nan
        ry = y - z @ np.linalg.lstsq(z, y, rcond=None)[0] if np.isfinite(z).all() else y * np.nan
        r = np.corrcoef(rx, ry)[0, 1]
        n = len(y) - z.shape[1]
        return float(2 * stats.norm.sf(abs(np.arctanh(r)) * np.sqrt(n - 1)))


class ScriptedTester:
    """Answers run_test from a function of (parent, target, cond) and records each call."""

    measure = "scripted"

    def __init__(self, answer=lambda x, y, z: 0.5):
        self.answer = answer
        self.calls = []
        self.data = None
        self.param_calls = []

    def set_data(self, data):
        self.data = data

    def set_params(self, **params):
        self.param_calls.append(params)

    def run_test(self, X, Y, Z, tau_max):
        self.calls.append((X, Y, Z, tau_max))
        return self.answer(X, Y, Z)


def simulate_var(T=600, seed=1):
    """A VAR(1) of four series with known lagged parents:
    0 -> 1, 1 -> 2, 0 -> 3, 2 -> 3 (and each series its own past)."""
    rng = np.random.default_rng(seed)
    x = np.zeros((T, 4))
    e = rng.standard_normal((T, 4))
    for t in range(1, T):
        x[t, 0] = 0.5 * x[t - 1, 0] + e[t, 0]
        x[t, 1] = 0.3 * x[t - 1, 1] + 0.6 * x[t - 1, 0] + e[t, 1]
        x[t, 2] = 0.2 * x[t - 1, 2] + 0.6 * x[t - 1, 1] + e[t, 2]
        x[t, 3] = 0.5 * x[t - 1, 0] - 0.5 * x[t - 1, 2] + e[t, 3]
    return x


TRUE_PARENTS = {0: set(), 1: {0}, 2: {1}, 3: {0, 2}}


@pytest.fixture
def scripted():
    return ScriptedTester


@pytest.fixture
def regression_tester():
    return LaggedRegressionTester


@pytest.fixture
def partial_correlation_tester():
    return PartialCorrelationTester


@pytest.fixture
def var_data():
    return simulate_var(), TRUE_PARENTS
