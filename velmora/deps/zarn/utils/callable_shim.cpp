// velmora.deps.zarn.utils.callable_shim: "Callable shim implementation".  Two small
// classes that stand where an estimator with `predict` is expected (a model-deployment
// service, for one): CallableShim calls a plain function with fixed keyword arguments,
// TransformerPipelineDeployer runs a transformer-only pipeline's fit_transform.  Lists
// and arrays become a data frame first (optionally with the caller's column labels); a
// data-frame result comes back as an array whose row 0 is the header.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::callable_shim {
namespace {

py::object pd() { return vb::import("pandas"); }

// A new empty dictionary unless `value` is truthy, then the object itself.
py::object keep_mapping(py::object value) { return vb::truth(value) ? value : py::dict(); }

py::object as_frame(py::object X, py::object column_names) {
    if (!py::isinstance<py::list>(X) && !py::isinstance(X, vb::import_attr("numpy", "ndarray"))) return X;
    py::object frame = pd().attr("DataFrame")(X);
    if (vb::truth(column_names)) {
        if (vb::ne(py::int_(py::len(column_names)), frame.attr("shape")[py::int_(1)]))
            vb::raise(vb::exc_Exception(), "Size of column_names must be equal to n_features in the input");
        frame.attr("columns") = column_names;
    }
    return frame;
}

// Calls fn(X, **kwargs) with a fresh dictionary made from the stored mapping.
py::object call_with(py::object fn, py::object X, py::object kwargs) {
    if (kwargs.is_none()) vb::raise(vb::exc_TypeError(), "argument after ** must be a mapping, not NoneType");
    py::dict kw(kwargs);
    return fn(X, **kw);
}

py::object frame_output(py::object prediction) {
    if (!py::isinstance(prediction, pd().attr("DataFrame"))) return prediction;
    py::list header = py::list(prediction.attr("columns"));
    py::list rows;
    rows.append(header);
    py::object head = pd().attr("DataFrame")(rows, py::arg("columns") = header);
    py::object joined = pd().attr("concat")(py::make_tuple(head, prediction), py::arg("ignore_index") = true);
    return joined.attr("values");
}

py::object shim_init(py::object self, py::object fn, py::object args, py::object column_names) {
    self.attr("custom_function") = fn;
    self.attr("custom_function_args") = keep_mapping(args);
    self.attr("column_names") = column_names;
    return py::none();
}

py::object shim_predict(py::object self, py::object X) {
    X = as_frame(X, self.attr("column_names"));
    return frame_output(call_with(self.attr("custom_function"), X, self.attr("custom_function_args")));
}

py::object deployer_init(py::object self, py::object pipeline, py::object params, py::object column_names) {
    self.attr("pipeline") = pipeline;
    self.attr("predict_params") = keep_mapping(params);
    self.attr("column_names") = column_names;
    return py::none();
}

py::object deployer_score(py::object self, py::object X) {
    try {
        X = as_frame(X, self.attr("column_names"));
        py::object prediction = call_with(self.attr("pipeline").attr("fit_transform"), X, self.attr("predict_params"));
        if (py::isinstance<py::tuple>(prediction)) return prediction[py::int_(0)];
        return frame_output(prediction);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::dict failure;
        failure[py::str(e.value())] = py::repr(e.value());
        return failure;
    }
}

py::object no_fit(py::object self, py::object) { return self; }

// Neither shim learns anything: it answers as built, and counts as fitted for
// scikit-learn's check_is_fitted (and a Pipeline ending in it) before and after fit.
py::object ready_as_built(py::object) { return py::bool_(true); }
const char* kReadyDoc = "True: the shim learns nothing and answers as built (scikit-learn's check_is_fitted asks it).";

}  // namespace
}  // namespace velmora::callable_shim

PYBIND11_MODULE(callable_shim, m) {
    using namespace velmora::callable_shim;
    m.doc() = "Callable shim implementation";
    py::object base = vb::import_attr("sklearn.base", "BaseEstimator");
    const char* predict_doc =
        "Calls function with the provided arguments\n\n"
        "X : pandas data frame\n\nReturns a numpy array.";
    vb::ClassBuilder(m, "CallableShim", {base})
        .doc(
            "Converts a custom function into an estimator.\n\n"
            "custom_function : the function to be called\n"
            "custom_function_args : dictionary from argument names to argument values\n"
            "column_names : column names for the data frame")
        .init({vb::arg("custom_function"), vb::arg("custom_function_args", py::none()),
               vb::arg("column_names", py::none())},
              &shim_init)
        .method("fit", {vb::arg("X")}, &no_fit, "Fit is no-op here.")
        .method("predict", {vb::arg("X")}, &shim_predict, predict_doc)
        .method("__sklearn_is_fitted__", {}, &ready_as_built, kReadyDoc)
        .finish();
    vb::ClassBuilder(m, "TransformerPipelineDeployer", {base})
        .doc(
            "Deploys a transformer-only pipeline on a model-deployment service as a model: a pipeline\n"
            "with no estimator has no predict method.\n\n"
            "sk_pipeline : the pipeline of transformers\n"
            "predict_params : dictionary from argument names to argument values\n"
            "column_names : column names for the data frame")
        .init({vb::arg("sk_pipeline"), vb::arg("predict_params", py::none()), vb::arg("column_names", py::none())},
              &deployer_init)
        // The constructor's `sk_pipeline` is kept as `pipeline`; the estimator protocol reads
        // parameters under their own names (get_params, clone, repr), so the name reads it.
        .property("sk_pipeline",
                  vb::implementation(
                      "TransformerPipelineDeployer.sk_pipeline",
                      [](py::object self) -> py::object { return self.attr("pipeline"); }, 1),
                  vb::implementation(
                      "TransformerPipelineDeployer.sk_pipeline",
                      [](py::object self, py::object value) -> py::object {
                          self.attr("pipeline") = value;
                          return py::none();
                      },
                      2))
        .method("fit", {vb::arg("X")}, &no_fit, "Fit is no-op here.")
        .method("score", {vb::arg("X")}, &deployer_score,
                "The pipeline's fit_transform output for X; on failure a dictionary {error text: repr}.")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) -> py::object { return self.attr("score")(X); }, predict_doc)
        .method("__sklearn_is_fitted__", {}, &ready_as_built, kReadyDoc)
        .finish();
}
