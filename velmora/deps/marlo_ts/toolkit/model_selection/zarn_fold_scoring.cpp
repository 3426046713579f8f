// velmora.deps.marlo_ts.toolkit.model_selection.zarn_fold_scoring: the modelling library's
// anomaly cross-validation in the block library's toolkit; every setting is handed on by
// keyword to cross_validate_score, read from the module's namespace at each call.
#include <string>
#include <vector>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::zarn_fold_scoring {
vb::ModuleRef this_module;
}

PYBIND11_MODULE(zarn_fold_scoring, m) {
    using namespace velmora::zarn_fold_scoring;
    this_module.set(m);
    m.doc() = "\nBlock implementation that wraps zarn.anomaly_detection.cv_scores.cross_validate_anomaly\n";
    py::object target = vb::import_from("velmora.deps.zarn.anomaly_detection.cv_scores", "cross_validate_anomaly");
    m.attr("cross_validate_score") = target;
    // The same parameters as the modelling library's routine, with its very defaults.
    py::object empty = vb::import_attr("inspect", "Parameter").attr("empty");
    vb::Params params;
    std::vector<std::string> names;
    py::object it = vb::iter_of(vb::import_attr("inspect", "signature")(target).attr("parameters").attr("values")());
    py::object p;
    while (vb::next_item(it, p)) {
        names.push_back(py::str(p.attr("name")));
        py::object given = p.attr("default");
        params.push_back(given.is(empty) ? vb::arg(names.back().c_str()) : vb::arg(names.back().c_str(), given));
    }
    vb::def(m, "cross_validate_anomaly", params,
            [names](py::object a0, py::object a1, py::object a2, py::object a3, py::object a4, py::object a5,
                    py::object a6, py::object a7, py::object a8, py::object a9, py::object a10, py::object a11,
                    py::object a12, py::object a13) -> py::object {
                const py::object values[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
                py::dict kw;
                for (std::size_t i = 0; i < names.size(); ++i) kw[py::str(names[i])] = values[i];
                return this_module.get("cross_validate_score")(**kw);
            });
}
