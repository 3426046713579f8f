// velmora.zarn.imputers.predictive_imputer: fills the window matrix of a series by
// regression.  After a first fill by a clone of `base_imputer`, each window column with
// gaps is predicted, up to `max_iter` rounds, by a fresh clone of `base_model` trained on
// the rows where that column is observed, from the other columns; the rounds stop when
// the relative change of the gap values falls below `tol`.
#include <algorithm>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::predictive_imputer {
namespace {

py::object np() { return vb::import("numpy"); }

py::object impute_windows(py::object self, py::object H) {
    py::object gap = np().attr("isnan")(H);
    if (!vb::truth(gap.attr("any")())) return H;
    py::object current = self.attr("_initial_fill")(H);
    py::object model_param = self.attr("base_model");
    const long long width = vb::to_index(H.attr("shape")[py::int_(1)]);
    if (model_param.is_none() || width < 2) return current;
    py::object fresh = vb::import_attr("velmora.zarn.imputers.imputer_base", "fresh_estimator");
    const long long max_iter = vb::to_index(self.attr("max_iter"));
    const double tol = vb::to_real(self.attr("tol"));
    py::object all = py::slice(py::none(), py::none(), py::none());
    std::vector<long long> targets;
    py::object gaps_per_column = gap.attr("sum")(py::arg("axis") = 0);
    for (long long j = 0; j < width; ++j)
        if (vb::to_index(gaps_per_column.attr("__getitem__")(j)) > 0) targets.push_back(j);
    for (long long it = 0; it < max_iter; ++it) {
        py::object before = current.attr("__getitem__")(gap).attr("copy")();
        for (long long j : targets) {
            py::object missing = gap.attr("__getitem__")(py::make_tuple(all, j));
            py::object seen = np().attr("logical_not")(missing);
            if (!vb::truth(seen.attr("any")())) continue;
            py::object others = np().attr("delete")(current, j, py::arg("axis") = 1);
            py::object model = fresh(model_param);
            model.attr("fit")(others.attr("__getitem__")(seen), H.attr("__getitem__")(py::make_tuple(seen, j)));
            py::object predicted = model.attr("predict")(others.attr("__getitem__")(missing));
            current.attr("__setitem__")(py::make_tuple(missing, j), np().attr("ravel")(predicted));
        }
        py::object after = current.attr("__getitem__")(gap);
        const double change = vb::to_real(np().attr("linalg").attr("norm")(after.attr("__sub__")(before)));
        const double scale = vb::to_real(np().attr("linalg").attr("norm")(before));
        if (change <= tol * std::max(scale, 1e-12)) break;
    }
    return current;
}

}  // namespace
}  // namespace velmora::predictive_imputer

PYBIND11_MODULE(predictive_imputer, m) {
    using namespace velmora::predictive_imputer;
    vb::ClassBuilder(m, "PredictiveImputer",
                     {vb::import_attr("velmora.zarn.imputers.imputer_base", "WindowedImputerBase")})
        .doc("Fills the windows of a series by regressing each column with gaps on the others.")
        .init({vb::arg("time_column", -1), vb::arg("missing_values", py::object(np().attr("nan"))),
               vb::arg("enable_fillna", true), vb::arg("order", 5), vb::arg("max_iter", 10), vb::arg("tol", 0.001),
               vb::arg("base_imputer", py::none()), vb::arg("base_model", py::none())})
        .method("_impute_windows", {vb::arg("windows")}, &impute_windows)
        .finish();
}
