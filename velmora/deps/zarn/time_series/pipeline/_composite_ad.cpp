// velmora.deps.zarn.time_series.pipeline._composite_ad: composite anomaly pipelines.
//   DeepAD(steps)           an ensemble: steps is a plain list of anomaly models, each fitted
//                           (a copy) on X; the score of a row is the members' mean score, and
//                           a row is anomalous (-1) when most members label it so (a row
//                           a member gives no label, NaN: 1, with a warning naming it).
//   RelationshipAD(steps),  a chain of (name, step) pairs: the transformer steps (copies)
//   ReconstructAD(steps)    are fitted in turn, the last step scores and labels the
//                           transformed rows.
#include "bind/choices.hpp"
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/unscored.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::composite_ad {
namespace {

py::object np() { return vb::import("numpy"); }
py::object clone(py::handle est) { return vb::import_attr("sklearn.base", "clone")(est); }

py::list steps_of(py::handle self) {
    py::object steps = self.attr("steps");
    if (steps.is_none() || py::len(steps) == 0)
        vb::raise(vb::exc_ValueError(),
                  py::str(py::type::of(self).attr("__name__")).cast<std::string>() + " needs steps");
    return py::list(steps);
}

py::list fitted(py::handle self) {
    if (!vb::hasattr(self, "steps_")) vb::raise_not_fitted(self);
    return self.attr("steps_");
}

py::object ensemble_fit(py::object self, py::object X, py::object) {
    vb::record_feature_names(self, X);
    py::list members;
    for (py::handle s : steps_of(self)) {
        py::object c = clone(s);
        c.attr("fit")(X);
        members.append(c);
    }
    self.attr("steps_") = members;
    return self;
}

py::object ensemble_call(py::object self, py::object X, const char* what) {
    py::list outs;
    py::list members = fitted(self);
    vb::check_feature_names(self, X);
    // each member reads X as it was fitted (a frame or its values), warning nothing itself
    for (py::handle s : members)
        outs.append(np().attr("asarray")(s.attr(what)(vb::as_fitted_by(s, X)), "dtype"_a = "float64").attr("ravel")());
    return np().attr("vstack")(outs).attr("mean")("axis"_a = 0);
}

py::object chain_fit(py::object self, py::object X, py::object y) {
    vb::record_feature_names(self, X);
    py::list done;
    py::object x = X;
    py::list steps = steps_of(self);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::vector<py::object> pair = vb::unpack(steps[i], 2);
        py::object c = clone(pair[1]);
        if (i + 1 < steps.size()) {
            x = c.attr("fit")(x, y).attr("transform")(x);
        } else if (y.is_none()) {
            c.attr("fit")(x);
        } else {
            c.attr("fit")(x, y);
        }
        done.append(py::make_tuple(pair[0], c));
    }
    self.attr("steps_") = done;
    return self;
}

py::object chain_call(py::object self, py::object X, const char* what) {
    py::list steps = fitted(self);
    vb::check_feature_names(self, X);
    // the first step reads X as it was fitted (a frame or its values), warning nothing itself
    py::object x = vb::as_fitted_by(steps[0].cast<py::tuple>()[1], X);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) x = steps[i].cast<py::tuple>()[1].attr("transform")(x);
    return steps[steps.size() - 1].cast<py::tuple>()[1].attr(what)(x);
}

}  // namespace
}  // namespace velmora::composite_ad

PYBIND11_MODULE(_composite_ad, m) {
    using namespace velmora::composite_ad;
    const py::object base = vb::import_attr("sklearn.base", "BaseEstimator");
    vb::ClassBuilder(m, "DeepAD", {base})
        .doc("Ensemble of anomaly models (a plain list of steps): mean score, majority label.")
        .init({vb::arg("steps", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &ensemble_fit, "Fits a copy of every member on X.")
        .method(
            "anomaly_score", {vb::arg("X")},
            [](py::object self, py::object X) { return ensemble_call(self, X, "anomaly_score"); },
            "Mean anomaly score of the members.")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) {
                // -1 where the members' mean label is below 0; a row a member gave no label
                // (NaN) has none: 1, named in a warning
                vb::DoubleArray against = vb::as_doubles(ensemble_call(self, X, "predict").attr("__neg__")());
                return vb::labels_above(vb::shown_name(self), against.data(), static_cast<std::size_t>(against.size()),
                                        nullptr, 0.0, vb::RowNames(X),
                                        [](std::size_t) { return "a member gave it no label (NaN)"; });
            },
            "-1 where most members label the row anomalous, else 1 (a row a member gave no label: 1, named in a "
            "warning).")
        .finish();
    for (const char* name : {"RelationshipAD", "ReconstructAD"}) {
        vb::ClassBuilder(m, name, {base})
            .doc("Chain of (name, step) pairs: transformer steps, then an anomaly model.")
            .init({vb::arg("steps", py::none())})
            .method("fit", {vb::arg("X"), vb::arg("y", py::none())}, &chain_fit,
                    "Fits copies of the steps in turn, each on the previous steps' output.")
            .method(
                "anomaly_score", {vb::arg("X")},
                [](py::object self, py::object X) { return chain_call(self, X, "anomaly_score"); },
                "Anomaly scores of the last step for the transformed X.")
            .method(
                "predict", {vb::arg("X")}, [](py::object self, py::object X) { return chain_call(self, X, "predict"); },
                "Labels of the last step for the transformed X.")
            .finish();
    }
}
