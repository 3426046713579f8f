// velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit: scikit-learn's
// graphical lasso whose fit does not give up when the solver fails numerically: it solves
// again on shrunk copies of the empirical covariance, shrinking further after each
// failure, and keeps the first solution.
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::sparse_precision_fit {
vb::ModuleRef this_module;

namespace {

constexpr const char* kTrainingError = "Error while training SparsePrecisionFit";
constexpr int kShrinkageTries = 10;

bool is_floating_point_error(const py::error_already_set& e) { return e.matches(PyExc_FloatingPointError); }

// The fallback of a graphical lasso `model` whose own fit failed numerically on X: the
// solver runs again on the empirical covariance of X shrunk by 0.1, 0.2, ... (ten tries);
// the first solution sets covariance_, precision_ and n_iter_ on `model` (location_ is the
// one its failed fit set).  Returns the shrinkage that gave it; when every try fails, the
// last FloatingPointError propagates and `model` keeps no estimate of these tries.
double fit_on_shrunk_covariance(py::object model, py::object X) {
    // Globals read on each call, so that a replaced solver is the one used.
    py::object emp_cov = this_module.get("empirical_covariance")(X);
    double shrinkage_th = 0.1;  // accumulated by addition, as the tries go
    for (int attempt = 0;; ++attempt) {
        try {
            py::object shrunk = this_module.get("shrunk_covariance")(emp_cov, py::arg("shrinkage") = shrinkage_th);
            py::object result = this_module.get("graphical_lasso")(shrunk, py::arg("alpha") = model.attr("alpha"),
                                                                   py::arg("return_n_iter") = true);
            py::object covariance = result[py::int_(0)], precision = result[py::int_(1)];
            py::object n_iter = result[py::int_(2)];
            model.attr("covariance_") = covariance.attr("copy")();
            model.attr("precision_") = precision.attr("copy")();
            model.attr("n_iter_") = n_iter;
            return shrinkage_th;
        } catch (py::error_already_set& e) {
            if (!is_floating_point_error(e) || attempt + 1 == kShrinkageTries) throw;
            shrinkage_th += 0.1;
        }
    }
}

py::object fit(py::object self, py::object X) {
    py::object base_fit = vb::import_attr("sklearn.covariance", "GraphicalLasso").attr("fit");
    // Estimates of an earlier fit never outlive a new fit that fails: they would describe
    // other data.
    vb::forget_attributes(self, {"covariance_", "precision_", "n_iter_", "location_"});
    // Refused before the solver runs (whose failure would be logged with a traceback and
    // replaced by a plain Exception): a graph needs at least two columns.
    py::object shape = vb::import("numpy").attr("shape")(X);
    if (py::len(shape) == 2 && vb::to_index(py::tuple(shape)[1]) < 2)
        vb::raise(vb::exc_ValueError(), "SparsePrecisionFit: a graph needs at least two columns, got " +
                                            py::str(py::tuple(shape)[1]).cast<std::string>() +
                                            ": the graphical lasso learns the links between columns");
    try {
        base_fit(self, X);
        return self;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        if (!is_floating_point_error(e)) {
            this_module.get("LOGGER").attr("exception")(e.value(), py::arg("exc_info") = e.value());
            vb::raise_during(e, vb::exc_Exception(), py::str(kTrainingError));
        }
    }
    try {
        fit_on_shrunk_covariance(self, X);
    } catch (py::error_already_set& e) {
        if (!is_floating_point_error(e)) throw;
        // Every shrinkage failed: the model has no estimate, and says so.
        vb::raise_during(e, vb::exc_Exception(), py::str(kTrainingError));
    }
    return self;
}

}  // namespace
}  // namespace velmora::sparse_precision_fit

PYBIND11_MODULE(sparse_precision_fit, m) {
    using namespace velmora::sparse_precision_fit;
    this_module.set(m);
    m.attr("LOGGER") = vb::import("logging").attr("getLogger")(m.attr("__name__"));
    py::object covariance = vb::import("sklearn.covariance");
    m.attr("SKLGraphLasso") = covariance.attr("GraphicalLasso");
    m.attr("empirical_covariance") = covariance.attr("empirical_covariance");
    m.attr("shrunk_covariance") = covariance.attr("shrunk_covariance");
    m.attr("graphical_lasso") = covariance.attr("graphical_lasso");
    m.def("_fit_on_shrunk_covariance", &fit_on_shrunk_covariance, py::arg("model"), py::arg("X"),
          "The shrunk-covariance fallback of a graphical lasso whose fit failed numerically on X: sets\n"
          "the model's covariance_, precision_ and n_iter_ from the first of ten solutions on the\n"
          "empirical covariance shrunk by 0.1, 0.2, ...; returns that shrinkage.  Raises the last\n"
          "FloatingPointError when every try fails.");
    vb::ClassBuilder(m, "SparsePrecisionFit", {covariance.attr("GraphicalLasso")})
        .doc(
            "Graphical lasso (scikit-learn's GraphicalLasso, whose parameters it takes) whose fit\n"
            "falls back to shrunk empirical covariances when the solver fails numerically.")
        .method("fit", {vb::arg("X")}, &fit,
                "Fits the sparse precision of X (rows x attributes); returns the model.  When the\n"
                "solver fails numerically, solves again on the empirical covariance shrunk by 0.1,\n"
                "0.2, ... up to ten times; raises Exception(\"Error while training SparsePrecisionFit\")\n"
                "when every try fails or the data are refused.")
        .finish();
}
