// The dispatch table of execute and execute_async: the first row whose condition holds
// names the back-end caller, its argument form and its mode.
#include "common.hpp"

namespace velmora::path_sweeper {

bool halving_supported() {
    py::object parse = vb::import_attr("packaging.version", "parse");
    py::object sklearn_version = py::module_::import("sklearn").attr("__version__");
    return !vb::gt(parse("0.24.2"), parse(sklearn_version));
}

Dispatch dispatch(py::handle self, py::handle exectype) {
    struct Row {
        const char* exectype;
        Dispatch d;
    };
    // Rows 1 and 2 hold on a functional graph (graph type 2) only.
    static const Row functional[] = {
        {"single_node", {"_call_zarn_single_node_functional_dag", ArgsKind::Functional, ""}},
        {"spark_node", {"_call_zarn_spark_functional_dag", ArgsKind::Functional, ""}},
    };
    static const Row rows[] = {
        {"single_node_complete_search", {"_call_zarn_single_node_search", ArgsKind::Search, "exhaustive"}},
        {"single_node", {"_call_zarn_single_node_search", ArgsKind::Search, "exhaustive"}},
        {"single_node_random_search", {"_call_zarn_single_node_search", ArgsKind::Search, "random"}},
        {"single_node_halving_complete_search",
         {"_call_zarn_single_node_search", ArgsKind::Search, "halving_exhaustive"}},
        {"single_node_halving_random_search", {"_call_zarn_single_node_search", ArgsKind::Search, "halving_random"}},
        {"spark_node_random_search", {"_call_spark_node_search", ArgsKind::Search, "random"}},
        {"spark_node_complete_search", {"_call_spark_node_search", ArgsKind::Search, "exhaustive"}},
        {"evolutionary_search", {"_call_evolutionary_search", ArgsKind::Search, "evolutionary"}},
        {"rbfopt_search", {"_call_rbfopt_search", ArgsKind::Search, "rbfopt"}},
        {"hyperband_search", {"_call_hyperband_search", ArgsKind::Search, "hyperband"}},
        {"bayesian_search", {"_call_bayesian_search", ArgsKind::Search, "bayesian"}},
        {"serverless_search", {"_call_serverless_search", ArgsKind::Serverless, "serverless"}},
        {"ray_search", {"_call_ray_search", ArgsKind::Search, "ray"}},
        {"dummy_search", {"_call_dummy_search", ArgsKind::Search, "dummy"}},
    };
    for (const Row& r : functional)
        if (vb::eq(self.attr("_zarngraph").attr("graphtype"), py::int_(2)) && vb::is_text(exectype, r.exectype))
            return r.d;
    for (const Row& r : rows) {
        if (!vb::is_text(exectype, r.exectype)) continue;
        // The successive-halving searches need scikit-learn 0.24.2; with an older one the
        // run falls back to the complete search, as the pre-execution warning says.
        if (std::string(r.d.mode).rfind("halving_", 0) == 0 && !halving_supported())
            return Dispatch{r.d.caller, r.d.kind, "exhaustive"};
        return r.d;
    }
    // A user error: raised as ValueError so that ordinary handlers catch it, with the value
    // and the execution types there are.
    std::string accepted;
    for (const Row& r : rows) accepted += (accepted.empty() ? "'" : ", '") + std::string(r.exectype) + "'";
    vb::raise(vb::exc_ValueError(), "Execution method not supported: exectype " + py::repr(exectype).cast<std::string>() +
                                        "; it takes one of " + accepted +
                                        ", and 'spark_node' on a functional graph (graph type 2)");
}

}  // namespace velmora::path_sweeper
