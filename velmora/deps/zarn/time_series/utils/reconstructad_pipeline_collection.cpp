// velmora.deps.zarn.time_series.utils.reconstructad_pipeline_collection: the
// reconstruction anomaly pipelines of the anomaly runner.  Each is a WindowAD pipeline over
// the windows of lookback_win rows (the Flatten window step) whose last step rebuilds a
// window; the score is the mean squared difference between a window and its rebuilt form.
//   "DNN_AutoEncoder": a dense autoencoder (scikit-learn's MLPRegressor fitted to give back
//     its standardised input through a narrower middle layer);
//   "Seq2seq_AutoEncoder" and "CNN_AutoEncoder": small dense networks in place of the
//     sequence and convolutional networks (scikit-learn has neither); the CNN stand-in
//     keeps the convolution's demand that a window hold at least kernel_size rows;
//   "DNN_VariationalAutoEncoder": covariate_rebuild, every value of a window rebuilt from
//     the window's other values.
#include <algorithm>
#include <string>

#include "bind/toolkit.hpp"
#include "bind/within.hpp"
#include "bind/windows.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::reconstructad_pipeline_collection {
vb::ModuleRef this_module;

namespace {

py::object np() { return vb::import("numpy"); }


py::tuple layers_of(const std::string& kind, long long d) {
    const long long half = std::max(2LL, d / 2), quarter = std::max(1LL, d / 4);
    if (kind == "dnn") return py::make_tuple(half, quarter, half);
    if (kind == "seq2seq") return py::make_tuple(half);
    if (kind == "cnn") return py::make_tuple(half, half);
    vb::raise(vb::exc_ValueError(), "kind must be 'dnn', 'seq2seq' or 'cnn', got '" + kind + "'");
}

py::object ae_fit(py::object self, py::object X, py::object) {
    vb::forget_attributes(self, {"network_", "mean_", "scale_"});
    const std::string kind = py::str(self.attr("kind")).cast<std::string>();
    py::object a = vb::as_doubles(vb::row_matrix(X));
    const long long d = py::tuple(a.attr("shape"))[1].cast<long long>();
    if (kind == "cnn") {
        const long long rows_per_window =
            self.attr("lookback_win").is_none() ? 1 : vb::to_index(self.attr("lookback_win"));
        const long long kernel = vb::to_index(self.attr("kernel_size"));
        if (rows_per_window < kernel)
            vb::raise(vb::exc_ValueError(), "a window of " + std::to_string(rows_per_window) +
                                                " rows is shorter than the convolution kernel of " +
                                                std::to_string(kernel) + " rows");
    }
    py::object mean = a.attr("mean")("axis"_a = 0);
    py::object scale = a.attr("std")("axis"_a = 0);
    scale = np().attr("where")(np().attr("greater")(scale, 0.0), scale, 1.0);
    py::object z = (a - mean) / scale;
    py::object net = vb::import_attr("sklearn.neural_network", "MLPRegressor")(
        "hidden_layer_sizes"_a = layers_of(kind, d), "activation"_a = kind == "seq2seq" ? "tanh" : "relu",
        "max_iter"_a = vb::plain_integer(self.attr("max_iter")), "random_state"_a = self.attr("random_state"));
    {
        py::object warnings = vb::import("warnings");
        vb::Within guard(warnings.attr("catch_warnings")());
        warnings.attr("simplefilter")("ignore", vb::import_attr("sklearn.exceptions", "ConvergenceWarning"));
        // A window of one value is one column: the network's target is then that vector (a
        // column would make it warn that it wants one).
        net.attr("fit")(z, d == 1 ? py::object(z.attr("ravel")()) : z);
    }
    self.attr("network_") = net;
    self.attr("mean_") = mean;
    self.attr("scale_") = scale;
    return self;
}

py::object ae_score(py::object self, py::object X) {
    if (!vb::hasattr(self, "network_")) vb::raise_not_fitted(self);
    py::object z = (vb::as_doubles(vb::row_matrix(X)) - self.attr("mean_")) / self.attr("scale_");
    py::object back = self.attr("network_").attr("predict")(z);
    py::object err = z - back.attr("reshape")(z.attr("shape"));
    return vb::as_doubles(np().attr("mean")(err * err, "axis"_a = 1));
}

py::object get_estimator(py::object feature_columns, py::object anomaly_estimator, py::object lookback_win,
                         py::object target_columns, py::object time_column, py::object scoring_method,
                         py::object observation_window, py::object scoring_threshold,
                         py::object store_lookback_history) {
    const std::string name = py::str(anomaly_estimator).cast<std::string>();
    py::object model;
    if (name == "DNN_AutoEncoder" || name == "Seq2seq_AutoEncoder" || name == "CNN_AutoEncoder") {
        const char* kind = name == "DNN_AutoEncoder" ? "dnn" : name == "Seq2seq_AutoEncoder" ? "seq2seq" : "cnn";
        model = this_module.get("WindowAutoEncoder")("kind"_a = kind, "lookback_win"_a = lookback_win);
    } else if (name == "DNN_VariationalAutoEncoder") {
        // Every value of a window is a target rebuilt from the others.
        const long long L = lookback_win.is_none() ? 1 : vb::to_index(lookback_win);
        const long long m = feature_columns.is_none() ? 1 : static_cast<long long>(py::len(feature_columns));
        py::list all;
        for (long long c = 0; c < L * m; ++c) all.append(c);
        model = this_module.get("covariate_rebuild")("feature_columns"_a = feature_columns, "target_columns"_a = all);
    } else {
        vb::raise(vb::exc_ValueError(),
                  "anomaly_estimator must be one of 'DNN_AutoEncoder', 'Seq2seq_AutoEncoder', 'CNN_AutoEncoder', "
                  "'DNN_VariationalAutoEncoder'; got '" +
                      name + "'");
    }
    py::list steps;
    steps.append(py::make_tuple("Flatten", this_module.get("Flatten")("pred_win"_a = 0)));
    steps.append(py::make_tuple(name, model));
    py::object pipeline = this_module.get("WindowAD")(
        "steps"_a = steps, "feature_columns"_a = feature_columns, "target_columns"_a = target_columns,
        "lookback_win"_a = lookback_win, "store_lookback_history"_a = store_lookback_history,
        "scoring_method"_a = scoring_method, "observation_window"_a = observation_window,
        "scoring_threshold"_a = scoring_threshold);
    pipeline.attr("source_time_column") = time_column;
    return pipeline;
}

}  // namespace
}  // namespace velmora::reconstructad_pipeline_collection

PYBIND11_MODULE(reconstructad_pipeline_collection, m) {
    using namespace velmora::reconstructad_pipeline_collection;
    this_module.set(m);
    m.attr("Flatten") = vb::import_from("velmora.deps.zarn.preprocessing.ts_transformer", "Flatten");
    m.attr("WindowAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline", "WindowAD");
    m.attr("covariate_rebuild") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild", "covariate_rebuild");
    vb::ClassBuilder(m, "WindowAutoEncoder", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Dense autoencoder of standardised rows (kind 'dnn', 'seq2seq' or 'cnn'); the score is the\n"
            "mean squared reconstruction error of a row.")
        .init({vb::arg("kind", "dnn"), vb::arg("lookback_win", py::none()), vb::arg("kernel_size", 3),
               vb::arg("max_iter", 300), vb::arg("random_state", 42)})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &ae_fit, "Fit the network to rebuild X.")
        .method("anomaly_score", {vb::arg("X")}, &ae_score, "Mean squared reconstruction error per row.")
        .finish();
    vb::def(m, "get_reconstructad_anomaly_estimator",
            {vb::arg("feature_columns", py::none()), vb::arg("anomaly_estimator", "DNN_AutoEncoder"),
             vb::arg("lookback_win", 10), vb::arg("target_columns", py::none()), vb::arg("time_column", py::none()),
             vb::arg("scoring_method", "Chi-Square"), vb::arg("observation_window", 10),
             vb::arg("scoring_threshold", 10), vb::arg("store_lookback_history", true)},
            &get_estimator, "A reconstruction anomaly pipeline for the named estimator.");
}
