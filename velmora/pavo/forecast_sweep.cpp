// velmora.pavo.forecast_sweep: the automatic regression search ForecastSweep as the
// composition library's forecaster operator ForecastSweep, made straight from the class
// (no implementation class): its hyperparameter schema is open.
#include "bind/operator_frame.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::forecast_sweep {

// {"type": "object", "additionalProperties": false, "required": ["X"],
//  "properties": {"X": None or the data alternatives}}: X of predict and predict_proba.
py::dict nullable_input() {
    // None is put first and the data alternatives are appended one by one, which gives a single
    // flat anyOf instead of one nested in another.
    py::list alternatives;
    alternatives.append(vb::none_only());
    for (py::handle a : vb::array_alternatives()) alternatives.append(a);
    py::dict x;
    x["anyOf"] = alternatives;
    py::dict props;
    props["X"] = x;
    // Required and nullable are separate rules: the key X must be present, but its value may be
    // None. So {"X": None} passes and {} fails.
    py::list required;
    required.append("X");
    py::dict d;
    d["type"] = "object";
    d["additionalProperties"] = py::bool_(false);
    d["required"] = required;
    d["properties"] = props;
    return d;
}

}  // namespace velmora::forecast_sweep

PYBIND11_MODULE(forecast_sweep, m) {
    using namespace velmora::forecast_sweep;
    m.attr("model_to_be_wrapped") =
        vb::import_from("velmora.zarn.joint_optimizers.auto.forecast_sweep", "ForecastSweep");
    vb::bind_pavo(m);

    // This is what makes the schema open: no property is described and additional ones are
    // allowed, so any keyword argument validates, and no hyperparameter is named as relevant to
    // the optimizer.
    py::dict first;
    first["description"] =
        "This first object lists all constructor arguments with their types, but omits constraints for "
        "conditional hyperparameters.";
    first["type"] = "object";
    first["additionalProperties"] = py::bool_(true);
    first["relevantToOptimizer"] = py::list();
    first["properties"] = py::dict();
    // With a single member, allOf accepts exactly what that member accepts. Constraints between
    // hyperparameters would be added as further members of this list.
    py::list all;
    all.append(first);
    py::dict hyperparams;
    hyperparams["allOf"] = all;
    m.attr("_hyperparams_schema") = hyperparams;

    // Unlike predict, fit needs both keys, and its X is the plain data schema without the None
    // alternative; y may hold any value.
    py::dict fit_props;
    fit_props["X"] = vb::data_schema();
    fit_props["y"] = vb::any_value();
    m.attr("_input_fit_schema") = vb::input_schema({"X", "y"}, fit_props);
    // nullable_input is called once for each method, so the predict and predict_proba schemas are
    // separate dictionaries and an edit to one leaves the other alone.
    m.attr("_input_predict_schema") = nullable_input();
    m.attr("_output_predict_schema") = vb::output_any_schema();
    m.attr("_input_predict_proba_schema") = nullable_input();
    m.attr("_output_predict_proba_schema") = vb::output_any_schema();

    // The schemas are read back from the module, so each attribute must be set above this call; a
    // missing one would raise AttributeError and make the import fail.
    m.attr("_combined_schemas") =
        vb::combined_schemas("velmora.pavo.forecast_sweep", 2, "velmora.zarn.joint_optimizers.auto.forecast_sweep",
                             {"estimator", "forecaster"},
                             {{"hyperparams", m.attr("_hyperparams_schema")},
                              {"input_fit", m.attr("_input_fit_schema")},
                              {"input_predict", m.attr("_input_predict_schema")},
                              {"output_predict", m.attr("_output_predict_schema")},
                              {"input_predict_proba", m.attr("_input_predict_proba_schema")},
                              {"output_predict_proba", m.attr("_output_predict_proba_schema")}});
    vb::make_operator(m, m.attr("model_to_be_wrapped"), "ForecastSweep");
}
