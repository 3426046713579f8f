// velmora.pavo.lean_lagger: the lag-window transformer LeanLagger as the composition
// library's transformer operator LeanLagger.  _LeanLaggerImpl builds one wrapped
// LeanLagger from its two hyperparameters and forwards fit and transform to it.
#include "bind/operator_frame.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::lean_lagger {
// impl_init is a free function without access to `m`, so it reaches the module's attributes
// through this reference. The module body sets it before the class is built.
vb::ModuleRef this_module;

namespace {

// The dictionary keys become keyword arguments of the wrapped class, so they must be spelled as
// its constructor spells them. An error raised by that constructor leaves through this one, and no
// `_wrapped_model` is set.
void impl_init(py::object self, py::object lookback_window, py::object cache_last_window_trainset) {
    py::dict hyperparams;
    hyperparams["lookback_window"] = lookback_window;
    hyperparams["cache_last_window_trainset"] = cache_last_window_trainset;
    self.attr("_hyperparams") = hyperparams;
    // The class is fetched by name at each construction instead of being kept in C++, so rebinding
    // `model_to_be_wrapped` on the module affects the instances made afterwards.
    self.attr("_wrapped_model") = this_module.get("model_to_be_wrapped")(**py::dict(self.attr("_hyperparams")));
}

}  // namespace
}  // namespace velmora::lean_lagger

PYBIND11_MODULE(lean_lagger, m) {
    using namespace velmora::lean_lagger;
    this_module.set(m);
    m.attr("model_to_be_wrapped") = vb::import_from("velmora.sklearn.lean_laggers", "LeanLagger");
    vb::bind_pavo(m);

    // The constructor defaults, None and False, are repeated in the property schemas below; a
    // change to one has to be made in both places.
    py::object impl =
        vb::ClassBuilder(m, "_LeanLaggerImpl")
            .init({vb::arg("lookback_window", py::none()), vb::arg("cache_last_window_trainset", py::bool_(false))},
                  &impl_init)
            .method("fit", {vb::arg("X"), vb::arg("y", py::none())},
                    [](py::object self, py::object X, py::object y) {
                        // y is forwarded even when it is None. The result of the wrapped fit is
                        // dropped and self is returned, so in fit(X).transform(X) the second call
                        // still goes through this class.
                        self.attr("_wrapped_model").attr("fit")(X, y);
                        return self;
                    })
            .method("transform", {vb::arg("X")},
                    [](py::object self, py::object X) { return self.attr("_wrapped_model").attr("transform")(X); })
            .finish();

    py::dict properties;
    // The schema admits None or an integer and sets no lower bound here, so a window of 0 is left
    // to the wrapped class to judge.
    properties["lookback_window"] =
        vb::described("The number of time points to include in each of the generated feature windows.",
                      vb::or_none(vb::typed("integer")), py::none());
    properties["cache_last_window_trainset"] = vb::described(
        "Cache the last window of train set to prepend the test set, if True", vb::typed("boolean"), py::bool_(false));
    // Both names are required in the schema although the constructor has defaults for them. Only
    // lookback_window is marked relevant for the optimizer; the caching switch is left out of that
    // list.
    py::list required, relevant;
    required.append("lookback_window");
    required.append("cache_last_window_trainset");
    relevant.append("lookback_window");
    m.attr("_hyperparams_schema") = vb::hyperparams_schema(required, relevant, properties);

    py::dict fit_props;
    fit_props["X"] = vb::data_schema();
    fit_props["y"] = vb::any_value();
    // y is described but not required, in line with its default of None in fit.
    m.attr("_input_fit_schema") = vb::input_schema({"X"}, fit_props);
    py::dict transform_props;
    transform_props["X"] = vb::data_schema();
    m.attr("_input_transform_schema") = vb::input_schema({"X"}, transform_props);
    // The output is an array of arrays: `rows` describes one sample, whose values may be anything.
    // [[1, 2], [2, 3]] is two samples of two features.
    py::dict rows = vb::typed("array");
    rows["items"] = vb::any_value();
    py::dict output;
    output["description"] = "Features; the outer array is over samples.";
    output["type"] = "array";
    output["items"] = rows;
    m.attr("_output_transform_schema") = output;

    // The third argument repeats the module path from which model_to_be_wrapped is imported above,
    // so moving that class means changing both.
    m.attr("_combined_schemas") =
        vb::combined_schemas("velmora.pavo.lean_lagger", 2, "velmora.sklearn.lean_laggers", {"transformer"},
                             {{"hyperparams", m.attr("_hyperparams_schema")},
                              {"input_fit", m.attr("_input_fit_schema")},
                              {"input_transform", m.attr("_input_transform_schema")},
                              {"output_transform", m.attr("_output_transform_schema")}});
    // The operator is made from the _LeanLaggerImpl class, not from the wrapped LeanLagger, so its
    // fit and transform are the forwarding methods above.
    vb::make_operator(m, impl, "LeanLagger");
}
