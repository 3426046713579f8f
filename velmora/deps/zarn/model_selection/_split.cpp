// velmora.deps.zarn.model_selection._split: cross-validation splitters for time-ordered
// rows.  Each splitter stores a few row counts; its `split` is a generator of folds
// (training positions, test positions), lazy like a generator written in Python: calling
// `split` checks nothing, the checks and the first fold come with the first request.
// The fold arithmetic lives in core/splits; the runs that hand the folds out are in
// _split_parts/.
#include "bind/toolkit.hpp"

#include "_split_parts/runs.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace sm = velmora::split;

namespace {

// Assigns through Python's attribute protocol, so a property or __setattr__ of a subclass takes
// part. The constructor bodies below use it to keep each argument under its own name, unchanged
// and without conversion.
void set(py::object& self, const char* name, py::handle value) { self.attr(name) = value; }

// super(cls, self).__init__(n_splits, shuffle=False, random_state=None)
void base_init(PyObject* cls, py::object self, py::object n_splits) {
    // The two-argument form is needed because the bare super() of Python finds its class and
    // instance in the calling Python frame, which a C++ function does not have. The class must be
    // the one whose constructor is running, not type(self): for an instance of a subclass,
    // type(self) would lead back to the same constructor and recurse without end.
    py::object super = vb::import_attr("builtins", "super")(py::handle(cls), self);
    // The k-fold base takes shuffle and random_state by keyword only and gives them no defaults,
    // so both are spelled out. It raises ValueError when n_splits is not an integer or is below 2,
    // and also when a random_state comes without shuffling. It stores None as random_state, so a
    // constructor that keeps a seed has to assign it after this call.
    super.attr("__init__")(n_splits, py::arg("shuffle") = false, py::arg("random_state") = py::none());
}

// The argument list of scikit-learn's own split, so that a search or cross_val_score can pass y
// and groups by position. TimeSeriesADSplit spells out a list of its own because its y is
// required.
vb::Params xy_params() { return {vb::arg("X"), vb::arg("y", py::none()), vb::arg("groups", py::none())}; }

}  // namespace

// Runs once, at import. Classes are registered one after another, and three of them are also
// published as raw class pointers in velmora::split. The constructors that need such a pointer
// read it when an instance is made, not when the class is built, which is why it can be filled in
// after finish().
PYBIND11_MODULE(_split, m) {
    sm::this_module.set(m);
    py::object kfold = vb::import_attr("sklearn.model_selection", "KFold");
    // scikit-learn's private base class, taken from its private module. Its get_n_splits returns
    // self.n_splits, so a splitter derived from it must have that attribute even when its fold
    // count is fixed or comes from the data.
    py::object base_kfold = vb::import_attr("sklearn.model_selection._split", "_BaseKFold");
    // From here to LOGGER, the names become attributes of the module, as imports at the top of a
    // Python module would, and can be reached or replaced from Python.
    m.attr("KFold") = kfold;
    m.attr("_BaseKFold") = base_kfold;
    m.attr("indexable") = vb::import_attr("sklearn.utils", "indexable");
    m.attr("_num_samples") = vb::import_attr("sklearn.utils.validation", "_num_samples");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    // The standard library module itself, whose module-level functions share one generator across
    // the process: seeding it here is felt by every other user of those functions.
    m.attr("random") = vb::import("random");
    m.attr("logging") = vb::import("logging");
    // Named after the module's own __name__, so the logging settings of its parent packages apply
    // to it.
    m.attr("LOGGER") = vb::import("logging").attr("getLogger")(m.attr("__name__"));

    // ------------------------------------------------------------ anomaly detection

    py::object train_kfold =
        vb::ClassBuilder(m, "TrainKFold", {kfold})
            .doc(
                "K-fold splitter whose every fold hands its training rows out as both the training and\n"
                "the test set (one and the same array), so that each fold trains and tests on the same\n"
                "rows.  With n_splits == 1 the single fold is every row.  The parameters are stored as\n"
                "given; the k-fold split checks them when it runs.")
            .init({vb::arg("n_splits"), vb::kwonly("shuffle", false), vb::kwonly("random_state", py::none())})
            .generator("split", xy_params(), &sm::split_train_kfold,
                       "Generate (rows, rows) pairs: the training rows of each k-fold fold, twice.")
            .finish();
    // The pointer owns nothing, and the local object gives up its reference when this function
    // returns. The extra reference, never released here, keeps the class alive even if its name is
    // deleted from the module.
    sm::train_kfold_class = train_kfold.inc_ref().ptr();

    py::object ad_split =
        vb::ClassBuilder(m, "TimeSeriesADSplit", {base_kfold})
            .doc(
                "Splitter for anomaly detectors that must be fitted on normal rows only.  The rows before\n"
                "the test start (a prefailure window before the first row labelled 1) are cut into\n"
                "n_splits training chunks from the first row on; the rows from the test start on are cut\n"
                "into n_splits test chunks ending at the last row; fold i pairs chunk i with chunk i.")
            .init({vb::arg("n_splits", 3)},
                  [](py::object self, py::object n_splits) { base_init(sm::ad_split_class, self, n_splits); })
            .generator(
                "split", {vb::arg("X"), vb::arg("y"), vb::arg("groups", py::none()), vb::arg("prefailure_window", 0)},
                &sm::split_anomaly, "Generate (train, test) folds; y holds one label per row, 1 marking an anomaly.")
            .finish();
    // Must be set before the first instance is made, since the constructor above passes this
    // pointer to super().
    sm::ad_split_class = ad_split.inc_ref().ptr();

    vb::ClassBuilder(m, "ADTrainTestSplit")
        .doc(
            "Finds where the test data of an anomaly detector starts: prefailure_window rows before\n"
            "the first row labelled 1.")
        .init({})
        .classmethod("ad_train_test_split", {vb::arg("X"), vb::arg("y"), vb::arg("prefailure_window", 0)},
                     &sm::ad_train_test_split,
                     "Return (0, first_test_index).  y must offer astype (an array or a Series); labels are\n"
                     "cast to integers and 1 marks an anomaly.  Raises ValueError when no label is 1 or\n"
                     "when the window reaches before the first row.")
        .finish();

    // ------------------------------------------------------------ sliding

    vb::ClassBuilder(m, "TimeSeriesSlidingSplit", {base_kfold})
        .doc(
            "Sliding-window splitter: training windows of training_len rows, then time_gap rows that\n"
            "belong to no set, then test windows of test_len rows; the windows advance by test_len.\n"
            "The last test window may be shorter.  n_splits is only what get_n_splits reports (-1\n"
            "unless given); pass the true fold count when a search checks it, as GridSearchCV does.")
        .init({vb::arg("training_len", 10), vb::arg("test_len", 4), vb::arg("time_gap", 0), vb::arg("n_splits", -1)},
              [](py::object self, py::object training_len, py::object test_len, py::object time_gap,
                 py::object n_splits) {
                  set(self, "n_splits", n_splits);
                  set(self, "training_len", training_len);
                  set(self, "test_len", test_len);
                  set(self, "time_gap", time_gap);
                  // Equal lengths pass: 4 and 4 are accepted, 3 and 4 are refused. The check runs
                  // only at construction, so lengths assigned later do not go through it. The base
                  // constructor is not called here; it would refuse the default n_splits of -1.
                  if (vb::lt(training_len, test_len))
                      vb::raise(vb::exc_ValueError(), py::str("Cannot have training_len={0} smaller than test_len={1}.")
                                                          .format(training_len, test_len)
                                                          .cast<std::string>());
              })
        .generator("split", xy_params(), &sm::split_sliding, "Generate (train, test) folds in time order.")
        .finish();

    // By the rule below, 23 rows with n_splits = 3 make four blocks of 5 rows, and the 3 left over
    // make the first block rows 0 to 7. Fold 0 then tests rows 8 to 12 and trains on rows 3 to 7,
    // not on the whole first block.
    vb::ClassBuilder(m, "TimeSeriesKFoldSlidingSplit", {base_kfold})
        .doc(
            "Cuts the rows into n_splits + 1 equal blocks (leftover rows join the first); fold k\n"
            "tests on block k + 1 and trains on the block-sized window just before it.")
        .init({vb::arg("n_splits", 3)})
        .generator("split", xy_params(), &sm::split_kfold_sliding, "Generate (train, test) folds in time order.")
        .finish();

    // ------------------------------------------------------------ holdout, forward, tumbling

    vb::ClassBuilder(m, "TimeSeriesTrainTestSplit", {base_kfold})
        .doc(
            "One fold: the last n_test_size rows are the test set, every row before them the\n"
            "training set.  Logs a warning when the test set is larger than the training set.")
        .init({vb::arg("n_test_size", 10)},
              [](py::object self, py::object n_test_size) {
                  set(self, "n_splits", py::int_(1));
                  set(self, "n_test_size", n_test_size);
              })
        .generator("split", xy_params(), &sm::split_holdout, "Generate the one (train, test) fold.")
        .finish();

    // The constructor bypasses the base's check of n_splits, so a single trial is accepted. By the
    // rule below, 20 rows with the defaults give test starts 12, 13, 14 and 15; neighbouring
    // windows share 4 of their 5 rows, so the fold scores are not independent.
    vb::ClassBuilder(m, "ForwardTrialSplit", {base_kfold})
        .doc(
            "n_splits forward trials: test windows of prediction_step rows whose starts are one row\n"
            "apart, the last ending at the last row; each trains on every row before its window.\n"
            "The fold count is fixed at construction (n_prediction); changing n_splits afterwards\n"
            "changes only what get_n_splits reports.")
        .init({vb::arg("n_splits", 4), vb::arg("prediction_step", 5)},
              [](py::object self, py::object n_splits, py::object prediction_step) {
                  set(self, "n_splits", n_splits);
                  set(self, "n_prediction", n_splits);
                  set(self, "prediction_step", prediction_step);
              })
        .generator("split", xy_params(), &sm::split_forward, "Generate (train, test) folds in time order.")
        .finish();

    // With the defaults the test windows take 4 * 5 = 20 rows, so at least 21 are needed. For 23
    // rows they start at 3, 8, 13 and 18, and the first fold trains on 3 rows only.
    vb::ClassBuilder(m, "TimeSeriesTumblingWindowSplit", {base_kfold})
        .doc(
            "n_splits adjacent test windows of split_size rows covering the end of the series; each\n"
            "trains on every row before its window.  At least one training row is required.")
        .init({vb::arg("n_splits", 4), vb::arg("split_size", 5)})
        .generator("split", xy_params(), &sm::split_tumbling, "Generate (train, test) folds in time order.")
        .finish();

    // ------------------------------------------------------------ random

    py::object random_split =
        vb::ClassBuilder(m, "RandomTimeSeriesForecastSplit", {base_kfold})
            .doc(
                "n_splits one-shot forecasts at test starts drawn without replacement from the second\n"
                "half of the series (the last row is never tested); each fold trains on every row before\n"
                "its start and tests the pred_win rows from it.  Every run seeds the process-wide\n"
                "`random` generator with random_state first, so equal seeds give equal folds.")
            .init({vb::arg("n_splits", 10), vb::arg("pred_win", 1), vb::arg("random_state", 42)},
                  [](py::object self, py::object n_splits, py::object pred_win, py::object random_state) {
                      // The k-fold base refuses a random_state without shuffling, although this
                      // splitter draws with it: its checks of n_splits apply, then the seed is
                      // stored as given.
                      base_init(sm::random_split_class, self, n_splits);
                      set(self, "random_state", random_state);
                      set(self, "pred_win", pred_win);
                  })
            .generator("split", xy_params(), &sm::split_random, "Generate (train, test) folds in draw order.")
            .finish();
    // As with TimeSeriesADSplit, the constructor hands this pointer to super(), so it has to be in
    // place before an instance is made, and the added reference keeps it valid.
    sm::random_split_class = random_split.inc_ref().ptr();
}
