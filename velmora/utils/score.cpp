// velmora.utils.score: prediction-type names shared by the forecasters, and the column
// roles and horizon of a fitted forecasting pipeline.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::score {
namespace {

// The object itself, then (for pipelines) its steps from the last one back: the final
// forecaster holds the column roles, and windowing steps hold them too.
std::vector<py::object> candidates(py::handle pipeline) {
    std::vector<py::object> out{py::reinterpret_borrow<py::object>(pipeline)};
    py::object steps = vb::getattr(pipeline, "steps", py::none());
    if (!steps.is_none() && vb::hasattr(steps, "__iter__")) {
        py::list items(steps);
        for (std::size_t k = items.size(); k-- > 0;) {
            py::object step = items[k];
            if (py::isinstance<py::tuple>(step) || py::isinstance<py::list>(step)) {
                if (py::len(step) < 2) continue;
                step = step[py::int_(1)];
            }
            for (py::object inner : candidates(step)) out.push_back(inner);
        }
    }
    return out;
}

// The first of `names` that one of the candidates holds with a value other than None.
py::object find(py::handle pipeline, std::initializer_list<const char*> names, const char* what) {
    for (const py::object& c : candidates(pipeline)) {
        for (const char* name : names) {
            py::object v = vb::getattr(c, name, py::none());
            if (!v.is_none()) return v;
        }
    }
    vb::raise(vb::exc_ValueError(), std::string("cannot find the ") + what + " of " +
                                        py::str(py::type::of(pipeline).attr("__name__")).cast<std::string>());
}

}  // namespace
}  // namespace velmora::score

PYBIND11_MODULE(score, m) {
    using namespace velmora::score;
    vb::ClassBuilder(m, "Score")
        .doc(
            "Prediction types of the forecasters (PREDICT_SLIDING_WINDOW, PREDICT_FORECAST) and\n"
            "the column roles and horizon of a forecasting pipeline.")
        .attr("PREDICT_SLIDING_WINDOW", py::str("sliding_window"))
        .attr("PREDICT_FORECAST", py::str("forecast"))
        .staticmethod(
            "get_target_columns", {vb::arg("pipeline")},
            [](py::object pipeline) -> py::object {
                py::object v =
                    find(pipeline, {"target_columns", "target_column_indices", "target_col_index"}, "target columns");
                if (!py::isinstance<py::list>(v)) {
                    long long k = 0;
                    if (vb::try_index(v, k)) return py::list(py::make_tuple(v));
                    return py::list(v);
                }
                return v;
            },
            "The target column indices of a forecaster or of the final forecaster of a pipeline.")
        .staticmethod(
            "get_prediction_win", {vb::arg("pipeline")},
            [](py::object pipeline) -> py::object {
                py::object v = find(pipeline, {"pred_win", "prediction_horizon"}, "prediction window");
                long long k = 0;
                if (!vb::try_index(v, k))
                    vb::raise(vb::exc_TypeError(), "the prediction window must be an integer, got " +
                                                       py::str(py::type::of(v).attr("__name__")).cast<std::string>());
                return vb::index_object(v);
            },
            "The prediction window (horizon) of a forecaster or of a pipeline's forecasters.")
        .finish();
}
