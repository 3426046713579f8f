"""Distances between Gaussian models (the sliding-window metrics)."""
import numpy as np
import pytest
from scipy import stats
from sklearn.covariance import log_likelihood

from velmora.deps.zarn.utils import distance_metric_utils as dmu


def spd(d, seed):
    a = np.random.default_rng(seed).normal(size=(d, d))
    return a @ a.T + d * np.eye(d)


@pytest.fixture(scope="module")
def models():
    Sa, Sb = spd(4, 1), spd(4, 2)
    return Sa, np.linalg.inv(Sa), Sb, np.linalg.inv(Sb)


def conditional(S, i):
    """Regression of x_i on the others and the residual variance, from a covariance."""
    rest = [k for k in range(len(S)) if k != i]
    beta = np.linalg.solve(S[np.ix_(rest, rest)], S[rest, i])
    return rest, beta, S[i, i] - S[i, rest] @ beta


def test_conditional_kl_by_monte_carlo(models):
    Sa, Pa, Sb, Pb = models
    rng = np.random.default_rng(0)
    for i in range(4):
        rest, ba, va = conditional(Sa, i)
        _, bb, vb = conditional(Sb, i)
        z = rng.multivariate_normal(np.zeros(3), Sa[np.ix_(rest, rest)], size=60_000)
        kl = np.log(np.sqrt(vb / va)) + (va + (z @ (ba - bb)) ** 2) / (2 * vb) - 0.5
        assert dmu.compute_KL_divergence(Sa, Pa, Sb, Pb, i) == pytest.approx(kl.mean(), rel=2e-2)
    assert dmu.compute_KL_divergence(Sa, Pa, Sa, Pa, 2) == pytest.approx(0.0, abs=1e-12)


def test_stochastic_proximity_is_symmetric_mean(models):
    Sa, Pa, Sb, Pb = models
    forward = dmu.compute_KL_divergence(Sa, Pa, Sb, Pb, 1)
    backward = dmu.compute_KL_divergence(Sb, Pb, Sa, Pa, 1)
    assert dmu.compute_stochstic_proximity_scorers(Sa, Pa, Sb, Pb, 1, Sa, Sb) == pytest.approx(
        0.5 * (forward + backward))
    one = np.array([[2.0]])
    assert dmu.compute_stochstic_proximity_scorers(one, 1 / one, one, 1 / one, 0, np.array(2.0), np.array(3.0)) == 0.0


def test_distribution_kl_and_norms(models):
    Sa, Pa, Sb, Pb = models
    ma, mb = np.arange(4.0), np.ones(4)
    expected = 0.5 * (np.trace(Pb @ Sa) + (mb - ma) @ Pb @ (mb - ma) - 4 + np.log(np.linalg.det(Sb) / np.linalg.det(Sa)))
    assert dmu.compute_KL_divergence_between_distribution(Sa, Pa, Sb, Pb, ma, mb) == pytest.approx(expected)
    assert dmu.compute_error_norm(Sb, Sa) == pytest.approx(np.linalg.norm(Sb - Sa))
    assert dmu.compute_error_norm(Sb, Sa, norm="spectral") == pytest.approx(np.linalg.norm(Sb - Sa, ord=2))
    with pytest.raises(NotImplementedError):
        dmu.compute_error_norm(Sb, Sa, norm="nuclear")


def test_likelihood_and_mahalanobis(models):
    Sa, Pa, _, _ = models
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 4))
    loc = np.array([0.5, 0.0, -0.5, 1.0])
    emp = (X - loc).T @ (X - loc) / len(X)
    assert dmu.compute_score(X, Pa, loc) == pytest.approx(-log_likelihood(emp, Pa))
    assert dmu.compute_score(X, Pa, loc) == pytest.approx(
        -stats.multivariate_normal(loc, Sa).logpdf(X).mean())
    x = np.array([[2.0]])
    assert dmu.compute_mahalanobis(x, Pa, loc) == pytest.approx((2.0 - loc) @ Pa @ (2.0 - loc))
    assert dmu.compute_mahalanobis(loc + 1, Pa, loc) == pytest.approx(np.ones(4) @ Pa @ np.ones(4))


@pytest.mark.parametrize("call", [
    lambda S, P: dmu.compute_KL_divergence(S, P, S[:3, :3], P, 0),
    lambda S, P: dmu.compute_KL_divergence(S, P, S, P, 4),
    lambda S, P: dmu.compute_error_norm(S, np.ones(4)),
    lambda S, P: dmu.compute_mahalanobis(np.ones(3), P, np.zeros(4)),
    lambda S, P: dmu.compute_score(np.ones((0, 4)), P, np.zeros(4)),
])
def test_mismatched_shapes_are_refused(call, models):
    Sa, Pa, _, _ = models
    with pytest.raises((ValueError, IndexError)):
        call(Sa, Pa)
