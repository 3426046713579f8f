import importlib
import re

import numpy as np
import pytest

from velmora.deps.marlo_core.block_registry import REGISTRY, block, get_registered
from velmora.deps.marlo_ts.blocks.sklearn_mixins import SKLearnEstimatorMixin

PKG = "velmora.deps.marlo_ts.blocks.anomaly_detection."
# module, class, wrapped path below velmora.deps, whether fit hands y on, has matrices
FAMILY = [
    ("zarn_sparse_precision_fit", "SparsePrecisionFit", "zarn.anomaly_detection.algorithms.SparsePrecisionFit", False, True),
    ("zarn_covariance_mesh", "GraphPgscps", "zarn.anomaly_detection.algorithms.GraphPgscps", False, True),
    ("zarn_spectral_split", "Mssa", "zarn.anomaly_detection.algorithms.mSSA.Mssa", False, False),
    ("zarn_baseline_flag", "ZeroRAnomalyDetector",
     "zarn.time_series.models.zero_r_anomaly_detector.ZeroRAnomalyDetector", False, False),
    ("zarn_mixture_flag", "GMMOutlier", "zarn.anomaly_detection.algorithms.gmm_outlier.GMMOutlier", True, False),
    ("zarn_mean_shift_stat", "HotellingT2", "zarn.anomaly_detection.algorithms.HotellingT2", True, False),
    ("zarn_leftover_sample", "OOB", "zarn.anomaly_detection.algorithms.oob.OOB", True, False),
    ("zarn_component_stat", "AnomalyPCA_T2", "zarn.anomaly_detection.algorithms.pca_t2.AnomalyPCA_T2", True, False),
    ("zarn_prior_mixture_flag", "BayesianGMMOutlier",
     "zarn.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier", True, False),
    ("zarn_sturdy_component", "AnomalyRobustPCA",
     "zarn.anomaly_detection.algorithms.anomaly_robust_pca.AnomalyRobustPCA", True, False),
]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(80, 3))
    X[:, 1] += 0.8 * X[:, 0]
    return X


def cls_of(module, name):
    return getattr(importlib.import_module(PKG + module), name)


@pytest.mark.parametrize("module,name,path,with_y,matrices", FAMILY)
def test_shape_registration_and_docstring(module, name, path, with_y, matrices):
    mod = importlib.import_module(PKG + module)
    cls = getattr(mod, name)
    assert cls.__doc__ == mod.__doc__ == f"\nBlock implementation that wraps {path}\n"
    assert cls._WRAPPED_CLASS is mod.WrappedEstimator and cls._WRAPPED_CLASS is not cls
    assert [b.__name__ for b in cls.__bases__] == ["ZARNAnomalyDetectorMixin", "SKLearnEstimatorMixin",
                                                   "SKLearnPredictorMixin"]
    entry = [e for e in REGISTRY.values() if e.cls is cls]
    assert len(entry) == 1 and entry[0].kind == "block" and entry[0].version == "0.0.1"
    assert entry[0].description == f"Block wrapper for {path}"
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", entry[0].identifier)
    assert get_registered(entry[0].identifier) is cls
    assert not any(hasattr(cls, a) for a in ("_TS_COL_PARAM", "_VAL_COLS_PARAM", "_INTERNAL_TIMESERIES_TYPE"))
    assert hasattr(cls, "precision_") == matrices


@pytest.mark.parametrize("module,name,path,with_y,matrices", FAMILY)
def test_fit_hands_on_x_or_x_and_y_and_returns_the_bases_result(monkeypatch, module, name, path, with_y, matrices):
    calls = []
    sentinel = object()

    def recording_fit(self, *args):
        calls.append(args)
        return sentinel

    monkeypatch.setattr(SKLearnEstimatorMixin, "fit", recording_fit)
    block_ = cls_of(module, name)()
    X, y = np.zeros((4, 2)), np.ones(4)
    assert block_.fit(X, y) is sentinel
    assert block_.fit(X=X) is sentinel and block_.fit(X, y=None) is sentinel
    assert calls[0] == ((X, y) if with_y else (X,))
    assert calls[1] == calls[2] == ((X, None) if with_y else (X,))
    with pytest.raises(TypeError):
        block_.fit()


@pytest.mark.parametrize("module,name,path,with_y,matrices", FAMILY)
def test_fit_and_run_through_the_registered_wrapper(data, module, name, path, with_y, matrices):
    entry = [e for e in REGISTRY.values() if e.cls.__name__ == name and e.cls.__module__ == PKG + module][0]
    block_ = get_registered(entry.identifier)()
    assert block_.fit(data) is block_
    assert isinstance(block_._wrapped_model, entry.cls._WRAPPED_CLASS)
    if name == "SparsePrecisionFit":  # the sparse-precision model itself has no scores
        assert block_.precision_.shape == (3, 3)
        return
    scores = np.asarray(block_.anomaly_score(data))
    labels = np.asarray(block_.predict(data))
    assert scores.shape == labels.shape == (80,)
    assert set(np.unique(labels)) <= {-1, 1}
    outlier = np.array([[8.0, -8.0, 8.0]])
    if name != "ZeroRAnomalyDetector":
        assert block_.anomaly_score(outlier)[0] > np.median(scores)


@pytest.mark.parametrize("name,module", [("SparsePrecisionFit", "zarn_sparse_precision_fit"),
                                         ("GraphPgscps", "zarn_covariance_mesh")])
def test_matrices_read_the_fitted_model_and_are_read_only(data, name, module):
    b = cls_of(module, name)()
    with pytest.raises(AttributeError):
        b.precision_
    with pytest.raises(AttributeError):
        b.covariance_
    b.fit(data)
    np.testing.assert_array_equal(b.precision_, b._wrapped_model.precision_)
    np.testing.assert_allclose(b.covariance_ @ b.precision_, np.eye(3), atol=0.2)
    with pytest.raises(AttributeError):
        b.precision_ = np.eye(3)


def test_graph_block_as_base_learner_of_the_graphical_model(data):
    from sklearn.base import clone

    from velmora.deps.marlo_ts.blocks.anomaly_detection import GaussianGraphicalModel, GraphPgscps

    learner = GraphPgscps(sparsity=1, reg=0.1)
    assert clone(learner).get_params()["reg"] == 0.1
    model = GaussianGraphicalModel(base_learner=learner).fit(data)
    assert np.asarray(model.anomaly_score(data[:60])).size > 0


def test_registry_refuses_a_second_class_under_one_identifier():
    ident = "00000000-0000-4000-8000-0000000000zz"
    first = block(ident, "first", "0.0.1")(type("First", (), {}))
    assert get_registered(ident) is first
    with pytest.raises(ValueError, match="already registered"):
        block(ident, "second", "0.0.1")(type("Second", (), {}))
    assert block(ident, "again", "0.0.1")(first) is first
    with pytest.raises(KeyError):
        get_registered("no-such-id")
    del REGISTRY[ident]
