import importlib
import re

import numpy as np
import pandas as pd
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


@pytest.fixture(scope="module")
def counts():
    """Hourly rental counts with three of their lags: a frame of sensors on which the
    graphical lasso itself succeeds."""
    import pathlib

    path = pathlib.Path(__file__).resolve().parents[2] / "tolmar" / "data" / "hourly_counts_h158.csv"
    value = pd.read_csv(path)["value"].astype(float)
    frame = pd.DataFrame({"now": value, "lag1": value.shift(1), "lag2": value.shift(2), "lag24": value.shift(24)})
    return frame.dropna().reset_index(drop=True)


@pytest.mark.parametrize("case", ["a stuck sensor", "a total", "more columns than rows"])
def test_graph_block_falls_back_on_a_singular_covariance_as_sparse_precision_fit_does(counts, case):
    """A constant column, a column that is the sum of two others, or fewer rows than columns
    made the graphical lasso fail ("Non SPD result"): GraphPgscps now fits on the shrunk
    covariance, as SparsePrecisionFit does, and says so."""
    import warnings

    from velmora.deps.zarn.anomaly_detection.algorithms import SparsePrecisionFit

    frame = {"a stuck sensor": counts.assign(stuck=3.0),
             "a total": counts.assign(total=counts["now"] + counts["lag1"]),
             "more columns than rows": counts[:3]}[case]
    detector = cls_of("zarn_covariance_mesh", "GraphPgscps")()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", category=Warning)  # the solver's convergence warnings
        warnings.filterwarnings("error", message=".*shrunk")
        with pytest.raises(UserWarning, match=r"GraphPgscps: the graphical lasso failed on the covariance of the "
                                              r"training rows .* shrunk by 0\.\d+ towards a multiple of the identity"):
            detector.fit(frame)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        detector.fit(frame)
        sibling = SparsePrecisionFit(alpha=0.1).fit(frame.to_numpy())
    said = [str(w.message) for w in caught if "shrunk" in str(w.message)]
    assert len(said) == 1
    if case == "a stuck sensor":
        assert "one value in every row of column 'stuck' (position 4)" in said[0]
    np.testing.assert_allclose(detector.precision_, sibling.precision_)
    np.testing.assert_allclose(detector.covariance_, sibling.covariance_)
    scores = detector.anomaly_score(frame)
    assert scores.shape == (len(frame),) and np.isfinite(scores).all()
    spike = frame.iloc[[0]].assign(now=3 * frame["now"].max())  # a count its lags do not explain
    assert detector.anomaly_score(spike)[0] > np.max(scores)


def test_graph_block_refuses_columns_no_shrinkage_can_mend():
    frame = pd.DataFrame({"a": [2.0] * 6, "b": [5.0] * 6})
    with pytest.raises(ValueError, match=r"GraphPgscps: the graphical lasso finds no solution .* column 'a' "
                                         r"\(position 0\), column 'b' \(position 1\)\); drop the constant columns"):
        cls_of("zarn_covariance_mesh", "GraphPgscps")().fit(frame)


@pytest.mark.parametrize("call", ["anomaly_score", "predict"])
def test_sparse_precision_block_refuses_scoring_pointing_to_the_graphical_model(data, call):
    """Its scoring raised AttributeError: 'SparsePrecisionFit' object has no attribute ..."""
    from velmora.deps.marlo_ts.blocks.anomaly_detection import GaussianGraphicalModel

    block_ = cls_of("zarn_sparse_precision_fit", "SparsePrecisionFit")(alpha=0.2).fit(data)
    with pytest.raises(TypeError, match=rf"SparsePrecisionFit does not score rows \({call}\): it is a base learner, "
                                        r"which learns the covariance and precision .* GaussianGraphicalModel"):
        getattr(block_, call)(data)
    # what the message offers works
    scores = GaussianGraphicalModel(base_learner=cls_of("zarn_sparse_precision_fit", "SparsePrecisionFit")(),
                                    sliding_window_size=0).fit(data).predict(data)
    assert np.isfinite(np.asarray(scores, dtype=float)).all()


def registered_classes():
    import pkgutil

    import velmora.deps.marlo_ts.blocks as blocks
    import velmora.deps.marlo_ts.workflows as workflows

    for package in (blocks, workflows):
        for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
            importlib.import_module(info.name)
    return sorted({e.cls for e in REGISTRY.values() if "_WRAPPED_CLASS" in vars(e.cls)}, key=lambda c: c.__name__)


def test_every_role_method_of_a_block_works_on_its_model_or_is_refused_in_words():
    """A role (mixin) method whose wrapped model lacks it is refused naming the block and
    its model, never as an AttributeError of the block itself."""
    roles = ("predict", "anomaly_score", "transform")
    lacking = []
    for cls in registered_classes():
        for role in roles:
            if callable(getattr(cls, role, None)) and not hasattr(cls._WRAPPED_CLASS, role):
                lacking.append((cls, role))
    assert lacking, "no block lacks a role method: the sweep checks nothing"
    for cls, role in lacking:
        block_ = cls()
        with pytest.raises(TypeError, match=rf"^{cls.__name__} (does not score rows|cannot {role})"):
            getattr(block_, role)(np.zeros((3, 2)))
