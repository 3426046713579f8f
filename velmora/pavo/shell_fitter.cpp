// velmora.pavo.shell_fitter: the windowed wrapped regressor ShellFitter as the composition
// library's regressor operator ShellFitter.  _ShellFitterImpl accepts a composition-library
// operator as `regressor` and hands the wrapped class a scikit-learn object made from it; a
// scikit-learn estimator (or pipeline) is used as it is.
#include "bind/operator_frame.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::shell_fitter {
// Gives converted and impl_init access to `pavo`, `make_pipeline` and `model_to_be_wrapped` by
// name. It must be set before the first instance is constructed.
vb::ModuleRef this_module;

namespace {

// The regressor as the wrapped class takes it.  The composition library's types are
// looked up through the module's `pavo` at every construction.
py::object converted(py::object regressor) {
    // None has to be let through first: it has neither fit nor predict and would otherwise end in
    // the TypeError below. The wrapped class receives it as None.
    if (regressor.is_none()) return regressor;
    py::object operators = this_module.get("pavo").attr("operators");
    // The operator types are tested before the fit/predict check, because an operator that also
    // has those two methods would otherwise be returned unconverted. A single operator is
    // unwrapped to its `impl` and put into a pipeline of one step.
    if (py::isinstance(regressor, operators.attr("TrainableIndividualOp")))
        return this_module.get("make_pipeline")(regressor.attr("impl"));
    // A composition-library pipeline has no single `impl` to take out here; it makes its own
    // scikit-learn counterpart.
    if (py::isinstance(regressor, operators.attr("BasePipeline")))
        return regressor.attr("export_to_sklearn_pipeline")();
    // A scikit-learn estimator or pipeline is what the wrapped class takes: it is used, never
    // dropped in favour of the default.
    if (vb::hasattr(regressor, "fit") && vb::hasattr(regressor, "predict")) return regressor;
    // The message names the type of the argument and not its value: passing 5 ends in "got int".
    vb::raise(vb::exc_TypeError(),
              "regressor must be None, a composition-library operator or a scikit-learn regressor (with fit and "
              "predict), got " +
                  py::str(py::type::of(regressor).attr("__name__")).cast<std::string>());
}

// Conversion happens before anything is stored on self, so a rejected regressor leaves neither
// attribute set.
void impl_init(py::object self, py::object regressor, py::object n_jobs) {
    py::dict hyperparams;
    // `_hyperparams` keeps the converted object, not the operator the caller passed, and this is
    // also what the wrapped class is built with.
    hyperparams["regressor"] = converted(regressor);
    hyperparams["n_jobs"] = n_jobs;
    self.attr("_hyperparams") = hyperparams;
    self.attr("_wrapped_model") = this_module.get("model_to_be_wrapped")(**py::dict(self.attr("_hyperparams")));
}

}  // namespace
}  // namespace velmora::shell_fitter

PYBIND11_MODULE(shell_fitter, m) {
    using namespace velmora::shell_fitter;
    this_module.set(m);
    m.attr("model_to_be_wrapped") = vb::import_from("velmora.sklearn.mvp_windowed_wrapped_regressor", "ShellFitter");
    // converted looks make_pipeline up on the module, so this attribute is needed at run time and
    // cannot be dropped as an unused import.
    m.attr("make_pipeline") = vb::import_from("sklearn.pipeline", "make_pipeline");
    vb::bind_pavo(m);

    py::object impl = vb::ClassBuilder(m, "_ShellFitterImpl")
                          .init({vb::arg("regressor", py::none()), vb::arg("n_jobs", py::none())}, &impl_init)
                          .method("fit", {vb::arg("X"), vb::arg("y")},
                                  [](py::object self, py::object X, py::object y) {
                                      // y has no default here, unlike in a transformer's fit.
                                      // Returning self instead of the wrapped model's result keeps
                                      // chained calls on this class.
                                      self.attr("_wrapped_model").attr("fit")(X, y);
                                      return self;
                                  })
                          .method("predict", {vb::arg("X"), vb::starstar("predict_params")},
                                  [](py::object self, py::object X, py::dict predict_params) {
                                      // Extra keywords are handed on unchecked, so the wrapped
                                      // predict decides which ones it knows. Without any, the
                                      // dictionary is empty and only X is passed.
                                      return self.attr("_wrapped_model").attr("predict")(X, **predict_params);
                                  })
                          .finish();

    py::dict operator_value;
    operator_value["pavoType"] = "operator";
    py::dict properties;
    properties["regressor"] = vb::described(
        "Regressor object.\nFor a multi-variate case, this is wrapped in sklearn.multioutput.MultiOutputRegressor.",
        vb::or_none(operator_value), py::none());
    // Three alternatives cover n_jobs: None, exactly -1, or an integer from 1 up. So 4 fits the
    // last one, while 0 and -2 fit none.
    py::list jobs;
    {
        py::dict none = vb::none_only();
        py::dict tmp;
        tmp["description"] = "1 unless in joblib.parallel_backend context.";
        // The entries of the None schema are copied in after the description, so that this
        // alternative carries its own text; a `description` among them would replace the one set
        // above.
        for (auto item : none) tmp[item.first] = item.second;
        jobs.append(tmp);
        py::dict all;
        all["description"] = "Use all processors.";
        py::list minus_one;
        // -1 needs an alternative of its own, since the minimum of 1 in the next one shuts it out.
        minus_one.append(-1);
        all["enum"] = minus_one;
        jobs.append(all);
        py::dict cores;
        cores["description"] = "Number of CPU cores.";
        cores["type"] = "integer";
        cores["minimum"] = 1;
        jobs.append(cores);
    }
    py::dict jobs_shape;
    jobs_shape["anyOf"] = jobs;
    properties["n_jobs"] =
        vb::described("Number of CPU cores when parallelizing over targets in the case of a  multivariate time series.",
                      jobs_shape, py::none());
    // Both hyperparameters are required, but the empty list passed as the second argument below
    // marks none of them as relevant for the optimizer.
    py::list required;
    required.append("regressor");
    required.append("n_jobs");
    m.attr("_hyperparams_schema") = vb::hyperparams_schema(required, py::list(), properties);

    py::dict fit_props;
    fit_props["X"] = vb::data_schema();
    fit_props["y"] = vb::any_value();
    m.attr("_input_fit_schema") = vb::input_schema({"X", "y"}, fit_props);
    // Only X is described for predict; the additional keywords that the method forwards do not
    // appear in this schema.
    py::dict predict_props;
    predict_props["X"] = vb::data_schema();
    m.attr("_input_predict_schema") = vb::input_schema({"X"}, predict_props);
    m.attr("_output_predict_schema") = vb::output_any_schema();

    // These entries are read back from the module, so this call has to stay below the assignments
    // of all four schemas.
    m.attr("_combined_schemas") = vb::combined_schemas(
        "velmora.pavo.shell_fitter", 2, "velmora.sklearn.mvp_windowed_wrapped_regressor", {"estimator", "regressor"},
        {{"hyperparams", m.attr("_hyperparams_schema")},
         {"input_fit", m.attr("_input_fit_schema")},
         {"input_predict", m.attr("_input_predict_schema")},
         {"output_predict", m.attr("_output_predict_schema")}});
    vb::make_operator(m, impl, "ShellFitter");
}
