// velmora.zarn.joint_optimizers.utils.fitter_menu: the regression DAGs of the automatic
// searches of the windowed forecasters.  Where they agree with the package's regression
// catalogue (velmora.deps.zarn.utils.fitter_menu) its builders are re-exported: the flat,
// chain-flat, MIMO and single-model DAGs.  The forecasters' tiny DAGs are shorter than
// the catalogue's five-stage ones, scaling then the four regressors (the catalogue's
// stages 2 and 5), and the optimised multi-output DAG is the forecasters' own.  The
// module variables hold one DAG of each, built at import and shared by every importer of
// this module; the two lightgbm DAGs are None when lightgbm cannot be used.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::fitter_menu {

vb::ModuleRef this_module;

namespace {

constexpr const char* kCatalogue = "velmora.deps.zarn.utils.fitter_menu";

// Scaling and regressor stages (2 and 5) of a five-stage catalogue DAG.
py::object short_form(py::object five_stages) {
    py::list d;
    d.append(five_stages[py::int_(1)]);
    d.append(five_stages[py::int_(4)]);
    return d;
}

py::object catalogue(const char* builder) { return vb::import_from(kCatalogue, builder); }

py::object get_tiny_dag() { return short_form(catalogue("get_tiny_dag")()); }
py::object get_multi_output_tiny_dag(py::object n_jobs) {
    return short_form(catalogue("get_multi_output_tiny_dag")(n_jobs));
}
py::object get_regression_chain_tiny_dag() { return short_form(catalogue("get_regression_chain_tiny_dag")()); }

// The multi-output flat DAG with the natively multi-output regressors left unwrapped:
// one model learns every output, and only SGD needs a copy per output.
py::object get_optimised_multi_output_flat_dag(py::object n_jobs) {
    py::object flat = catalogue("get_flat_dag")();
    py::object wrapped = catalogue("get_multi_output_flat_dag")(n_jobs);
    py::list regressors;
    for (py::handle step : flat[py::int_(1)]) {
        const std::string name = py::str(step[py::int_(0)]).cast<std::string>();
        py::object est = step[py::int_(1)];
        if (name == "linearregression" || name == "kneighborsregressor" || name == "xgbregressor") {
            est.attr("set_params")(py::arg("n_jobs") = n_jobs);
            regressors.append(py::make_tuple(name, est));
        }
    }
    // SGD learns one output at a time: keep the catalogue's wrapped one.
    for (py::handle step : wrapped[py::int_(1)])
        if (py::str(step[py::int_(0)]).cast<std::string>() == "mosgdregressor") regressors.insert(2, step);
    py::list d;
    d.append(flat[py::int_(0)]);
    d.append(regressors);
    return d;
}

}  // namespace
}  // namespace velmora::fitter_menu

PYBIND11_MODULE(fitter_menu, m) {
    using namespace velmora::fitter_menu;
    this_module.set(m);
    // The catalogue's builders under this module's names (functions pickled by reference
    // keep their path here), each calling the catalogue's builder of the same name.
    const vb::Params jobs = {vb::arg("n_jobs", -1)};
    for (const char* name : {"get_flat_dag", "get_regression_chain_flat_dag", "get_MIMO_flat_dag",
                             "get_MIMO_complete_flat_dag", "get_xgb_dag", "get_lgbm_dag"}) {
        py::object builder = catalogue(name);
        vb::def(m, name, {}, [builder]() -> py::object { return builder(); }, "The regression catalogue's DAG.");
    }
    for (const char* name : {"get_multi_output_flat_dag", "get_xgboost_multi_dag", "get_lgbm_multi_dag"}) {
        py::object builder = catalogue(name);
        vb::def(
            m, name, jobs, [builder](py::object n_jobs) -> py::object { return builder(n_jobs); },
            "The regression catalogue's DAG (n_jobs for the wrappers).");
    }

    vb::def(m, "get_tiny_dag", {}, &get_tiny_dag, "Scaling (none, standard, min-max), then four regressors.");
    vb::def(m, "get_multi_output_tiny_dag", jobs, &get_multi_output_tiny_dag,
            "The tiny DAG with its regressors wrapped per output (n_jobs for the wrappers).");
    vb::def(m, "get_optimised_multi_output_flat_dag", jobs, &get_optimised_multi_output_flat_dag,
            "Scaling, then natively multi-output regressors (n_jobs each) and SGD wrapped per output.");
    vb::def(m, "get_regression_chain_tiny_dag", {}, &get_regression_chain_tiny_dag,
            "The tiny DAG with its regressors in regressor chains.");

    // One DAG of each, built by this module's builders; the lightgbm ones only when the
    // catalogue could build them (None otherwise).
    py::module_ menu = py::module_::import(kCatalogue);
    const std::pair<const char*, const char*> dags[] = {
        {"tiny_reg_dag", "get_tiny_dag"},
        {"flat_reg_dag", "get_flat_dag"},
        {"multi_output_flat_dag", "get_multi_output_flat_dag"},
        {"multi_output_tiny_dag", "get_multi_output_tiny_dag"},
        {"regression_chain_flat_dag", "get_regression_chain_flat_dag"},
        {"regression_chain_tiny_dag", "get_regression_chain_tiny_dag"},
        {"mimo_flat_dag", "get_MIMO_flat_dag"},
        {"complete_mino_flat_dag", "get_MIMO_complete_flat_dag"},
        {"xgb_dag", "get_xgb_dag"},
        {"xgboost_multi_dag", "get_xgboost_multi_dag"},
        {"lgbm_multi_dag", "get_lgbm_multi_dag"},
        {"lgbm_dag", "get_lgbm_dag"},
    };
    for (const auto& [variable, builder] : dags)
        m.attr(variable) = menu.attr(variable).is_none() ? py::none() : m.attr(builder)();
}
