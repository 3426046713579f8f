// velmora.deps.zarn.time_series.utils.relationshipad_pipeline_collection: the
// relationship anomaly pipelines of the anomaly runner.  Each scores a row by how it
// breaks the relations between the columns learnt from the training rows, after a
// standardising step (TSStandardScaler: the training rows' means and deviations).  A row's
// score depends on the row and the training rows only, never on the rows scored with it:
//   "Covariance": the Mahalanobis distance of a robust covariance (EllipticEnvelope);
//   "GMM_L0" / "GMM_L1": the Gaussian graphical model over a sparse precision estimate,
//     with a light (alpha 0.01) or a strong (alpha 0.5) L1 penalty, of the rows as the
//     scaler standardised them (scale False); per-attribute scores averaged;
//   "MachineTranslation": covariate_rebuild, every column rebuilt from the others.
// The runner sets the feature positions on the pipeline and on its first step before
// fitting; the names it hands in are kept until then.
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::relationshipad_pipeline_collection {
vb::ModuleRef this_module;

namespace {

py::object get_estimator(py::object feature_columns, py::object anomaly_estimator, py::object lookback_win,
                         py::object target_columns, py::object time_column, py::object scoring_method,
                         py::object observation_window, py::object scoring_threshold) {
    const std::string name = py::str(anomaly_estimator).cast<std::string>();
    py::object model;
    if (name == "Covariance") {
        model = vb::import_attr("sklearn.covariance", "EllipticEnvelope")("random_state"_a = 42);
    } else if (name == "GMM_L0" || name == "GMM_L1") {
        py::object learner = this_module.get("SparsePrecisionFit")("alpha"_a = name == "GMM_L0" ? 0.01 : 0.5);
        // The scaler step standardises by the training rows' means and deviations; the model
        // standardises no further (its own scale would standardise every scored batch by the
        // batch's means, making a row's score depend on the rows scored with it and hiding a
        // fault that fills the batch).
        model = this_module.get("GaussianGraphicalModel")("base_learner"_a = learner, "sliding_window_size"_a = 0,
                                                          "scale"_a = false);
    } else if (name == "MachineTranslation") {
        const long long m = feature_columns.is_none() ? 1 : static_cast<long long>(py::len(feature_columns));
        py::list all;
        for (long long c = 0; c < m; ++c) all.append(c);
        model = this_module.get("covariate_rebuild")("target_columns"_a = all);
    } else {
        vb::raise(vb::exc_ValueError(),
                  "anomaly_estimator must be one of 'Covariance', 'GMM_L0', 'GMM_L1', 'MachineTranslation'; got '" +
                      name + "'");
    }
    py::list steps;
    steps.append(py::make_tuple("scaler", this_module.get("TSStandardScaler")()));
    steps.append(py::make_tuple(name, model));
    py::object pipeline = this_module.get("WindowAD")(
        "steps"_a = steps, "target_columns"_a = target_columns, "lookback_win"_a = lookback_win,
        "scoring_method"_a = scoring_method, "observation_window"_a = observation_window,
        "scoring_threshold"_a = scoring_threshold);
    pipeline.attr("feature_names") = feature_columns;
    pipeline.attr("source_time_column") = time_column;
    return pipeline;
}

}  // namespace
}  // namespace velmora::relationshipad_pipeline_collection

PYBIND11_MODULE(relationshipad_pipeline_collection, m) {
    using namespace velmora::relationshipad_pipeline_collection;
    this_module.set(m);
    m.attr("WindowAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline", "WindowAD");
    m.attr("TSStandardScaler") = vb::import_from("velmora.deps.marlo_ts.blocks.transformers", "TSStandardScaler");
    m.attr("GaussianGraphicalModel") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.covariance_shift_scorer", "GaussianGraphicalModel");
    m.attr("SparsePrecisionFit") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit", "SparsePrecisionFit");
    m.attr("covariate_rebuild") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild", "covariate_rebuild");
    vb::def(
        m, "get_relationshipad_anomaly_estimator",
        {vb::arg("feature_columns", py::none()), vb::arg("anomaly_estimator", "GMM_L1"),
         vb::arg("lookback_win", py::none()), vb::arg("target_columns", py::none()), vb::arg("time_column", py::none()),
         vb::arg("scoring_method", "iid"), vb::arg("observation_window", 10), vb::arg("scoring_threshold", 10)},
        &get_estimator, "A relationship anomaly pipeline for the named estimator.");
}
