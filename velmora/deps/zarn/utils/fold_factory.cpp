// velmora.deps.zarn.utils.fold_factory: cross-validation plans as finished lists of
// (training positions, test positions) pairs: stratified folds, folds grouped by asset,
// and time-based folds over the distinct time stamps (rows sharing a stamp stay
// together; every fold tests on stamps later than those it trains on).  The splitters
// are scikit-learn's, imported when a function runs; the module loads without them.

#include "bind/toolkit.hpp"

#include <string>

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::fold_factory {
namespace {

py::object splitter(const char* cls, py::object n_splits) {
    return py::module_::import("sklearn.model_selection").attr(cls)(py::arg("n_splits") = n_splits);
}

py::object as_list(py::object folds) { return py::list(folds); }

py::object get_stratified_KFold_CV(py::object X, py::object y, py::object n_splits) {
    return as_list(splitter("StratifiedKFold", n_splits).attr("split")(X, y));
}

py::object get_assets_based_CV(py::object X, py::object y, py::object groups, py::object n_splits) {
    return as_list(splitter("GroupKFold", n_splits).attr("split")(X, y, groups));
}

// Rows whose stamp lies in [first, last] (both inclusive), ascending.
py::object rows_between(py::object np, py::object time_index, py::object first, py::object last) {
    py::object from = np.attr("where")(vb::compare(time_index, first, Py_GE))[py::int_(0)];
    py::object to = np.attr("where")(vb::compare(time_index, last, Py_LE))[py::int_(0)];
    return np.attr("intersect1d")(from, to);
}

// A missing stamp (NaT, NaN, None) compares false with every bound: its row would drop out
// of every fold, and a NaT among the distinct stamps leaves the plan's blocks without rows.
void refuse_missing_stamps(py::object np, py::object time_index) {
    py::object missing = np.attr("asarray")(py::module_::import("pandas").attr("isna")(time_index));
    if (py::reinterpret_borrow<py::array>(missing).ndim() != 1) return;  // no column of stamps: left to the plan
    py::object at = np.attr("flatnonzero")(missing);
    const py::ssize_t count = py::len(at);
    if (count == 0) return;
    const std::string first = vb::str_of(at[py::int_(0)]).cast<std::string>();
    vb::raise(vb::exc_ValueError(),
              count == 1 ? "time_index holds a missing stamp (NaT or NaN) at position " + first +
                               ": every row needs its time stamp"
                         : "time_index holds " + std::to_string(count) +
                               " missing stamps (NaT or NaN), the first at position " + first +
                               ": every row needs its time stamp");
}

py::object get_time_based_CV(py::object, py::object, py::object time_index, py::object n_splits) {
    py::object np = py::module_::import("numpy");
    refuse_missing_stamps(np, time_index);
    py::object model_selection = py::module_::import("sklearn.model_selection");
    py::object stamps = np.attr("array")(py::list(py::set(time_index)));
    stamps.attr("sort")();
    py::object folds =
        py::list(model_selection.attr("TimeSeriesSplit")(py::arg("n_splits") = n_splits).attr("split")(stamps));
    py::list plan;
    for (py::handle fold : folds) {
        py::object train = fold[py::int_(0)], test = fold[py::int_(1)];
        py::object train_ind = rows_between(np, time_index, stamps[train.attr("min")()], stamps[train.attr("max")()]);
        py::object test_ind = rows_between(np, time_index, stamps[test.attr("min")()], stamps[test.attr("max")()]);
        plan.append(py::make_tuple(train_ind, test_ind));
    }
    return plan;
}

}  // namespace
}  // namespace velmora::fold_factory

PYBIND11_MODULE(fold_factory, m) {
    using namespace velmora::fold_factory;
    vb::def(m, "get_stratified_KFold_CV", {vb::arg("X"), vb::arg("y"), vb::arg("n_splits", 5)},
            &get_stratified_KFold_CV,
            "Stratified k-fold plan: a list of (train, test) position arrays keeping the class proportions of y.");
    vb::def(m, "get_assets_based_CV", {vb::arg("X"), vb::arg("y"), vb::arg("groups"), vb::arg("n_splits", 5)},
            &get_assets_based_CV,
            "Group k-fold plan: a list of (train, test) position arrays; an asset's rows stay on one side.");
    vb::def(m, "get_time_based_CV", {vb::arg("X"), vb::arg("y"), vb::arg("time_index"), vb::arg("n_splits", 5)},
            &get_time_based_CV,
            "Time-based plan over the distinct stamps of time_index: a list of (train_ind, test_ind) pairs,\n"
            "rows of one stamp always together, each test block later than its training block.");
}
