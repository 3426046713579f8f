/*
 * Serves the folds of the splitters' `split` generators as pairs of train and test row indices,
 * one pair per request. A split_* entry point wraps the splitter and its inputs in a run, and
 * nothing is computed until the first request. Then the index-array runs count the rows, read the
 * splitter's attributes, have the core plan the folds or refuse them, and cut each fold out of one
 * shared index array. The train-k-fold run draws on its base class's generator instead. The
 * anomaly run takes its test start from ad_train_test_split, which looks for the first label equal
 * to 1.
 */
#include "runs.hpp"

#include "bind/seeds.hpp"
#include "core/splits/folds.hpp"

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::split {

namespace sp = velmora::core::splits;

vb::ModuleRef this_module;
PyObject* train_kfold_class = nullptr;
PyObject* ad_split_class = nullptr;
PyObject* random_split_class = nullptr;

namespace {

// ---------------------------------------------------------------- helpers

// Parameters are read with vb::to_index (a 64-bit row count; values beyond 64 bits
// saturate, which keeps every comparison with a row count right) and vb::index_object.

py::object global(const char* name) { return this_module.get(name); }

// The text is a Python format string filled by str.format, so values appear as Python prints them
// and integers of any size stay exact. A literal brace in the text would have to be doubled.
template <class... Args>
[[noreturn]] void raise_value(const char* text, Args&&... values) {
    vb::raise(vb::exc_ValueError(), py::str(text).format(std::forward<Args>(values)...).template cast<std::string>());
}

using Named = std::vector<std::pair<const char*, py::object>>;

// Raises the error of a refused plan.  One too large for the rows says "Cannot have
// <subject> greater than the number of samples: <n_samples>.", {0} in the subject standing
// for size() (worked out only then); `named` maps parameter names to the values the
// caller gave.
void check(sp::Failure failure, const char* param, const char* subject, const std::function<py::object()>& size,
           py::handle n_samples, const Named& named) {
    switch (failure) {
        case sp::Failure::None: return;
        case sp::Failure::TooLarge:
            // Joining first and formatting afterwards lets the subject carry its own {0}: "size of
            // test data = {0}" with size 12 and 10 rows gives "Cannot have size of test data = 12
            // greater than the number of samples: 10."
            raise_value((std::string("Cannot have ") + subject + " greater than the number of samples: {1}.").c_str(),
                        size(), n_samples);
        case sp::Failure::ZeroStep:
            // The run of starts would advance by 0 rows.
            vb::raise(vb::exc_ValueError(), "range() arg 3 must not be zero");
        case sp::Failure::ZeroDivision: vb::raise(vb::exc_ZeroDivisionError(), "integer division or modulo by zero");
        // The core names the offending parameter in `param` and the value is looked up by that
        // name, so the names in `named` have to match the core's spelling. Without a match the
        // message shows None.
        case sp::Failure::Negative: {
            py::object value = py::none();
            for (const auto& [name, obj] : named)
                if (std::string(name) == param) value = obj;
            raise_value("Cannot have a negative {0}: {1}.", py::str(param), value);
        }
        // Failures with a wording of their own (StartsBeforeRow0, StartBeyondEnd, TooShort) are
        // raised by the runs before they call check; one that still gets here ends in the
        // logic_error below.
        default: break;
    }
    throw std::logic_error("unhandled splitter failure");
}

// The ranges are half-open: train 0 to 7 and test 7 to 10 give rows 0..6 and 7..9. Slices of a
// NumPy array are views, so the folds of a run share one buffer, and writing into one fold can
// change another.
py::object fold_tuple(const py::object& indices, const sp::Fold& f) {
    py::object train = indices[py::slice(f.train.begin, f.train.end, 1)];
    py::object test = indices[py::slice(f.test.begin, f.test.end, 1)];
    return py::make_tuple(train, test);
}

// ---------------------------------------------------------------- runs

// One run of a `split` generator: opens on the first request, then one fold per
// request; fold() gives None after the last.
class Run : public vb::GeneratorSource {
public:
    py::object next() override {
        // The flag is set before open(), so an open() that raises is not run a second time by a
        // further request.
        if (!started_) {
            started_ = true;
            open();
        }
        py::object f = fold();
        if (f.is_none()) return py::object();
        return f;
    }

protected:
    virtual void open() = 0;
    virtual py::object fold() = 0;

private:
    bool started_ = false;
};

py::object start(std::unique_ptr<Run> run) { return vb::generator_step(std::move(run)); }

// Runs that take their inputs through the common opening: indexable, then the row
// count, then the class's checks, then one index array for the whole run.
class IndexedRun : public Run {
public:
    IndexedRun(py::object splitter, py::object X, py::object y, py::object groups)
        : splitter_(std::move(splitter)), X_(std::move(X)), y_(std::move(y)), groups_(std::move(groups)) {}

protected:
    void open_inputs() {
        // The rows are counted on the X that indexable returned, not on the caller's. The count is
        // kept twice: n_obj_ as a Python object for messages and arange, n_ as an integer for the
        // core's arithmetic.
        py::object made = global("indexable")(X_, y_, groups_);
        X_ = made[py::int_(0)];
        y_ = made[py::int_(1)];
        groups_ = made[py::int_(2)];
        n_obj_ = global("_num_samples")(X_);
        n_ = vb::to_index(n_obj_);
    }
    void make_indices() { indices_ = global("np").attr("arange")(n_obj_); }
    // Lets go of the caller's data, so that a generator left half-consumed does not keep whole
    // tables alive through its run.
    void drop_inputs() {
        X_ = py::object();
        y_ = py::object();
        groups_ = py::object();
    }
    py::object attr(const char* name) const { return splitter_.attr(name); }

    py::object splitter_, X_, y_, groups_;
    py::object n_obj_;
    sp::Index n_ = 0;
    py::object indices_;
};

// Folds that follow a schedule of the core.
class ScheduledRun : public IndexedRun {
public:
    using IndexedRun::IndexedRun;

protected:
    // Reads the parameters, checks them and returns the schedule; raises on failure.
    virtual sp::Schedule plan() = 0;

    // The order matters: plan() may still need X_ and y_ (the anomaly run does), the index array
    // is built only for an accepted plan, and the inputs are released last.
    void open() override {
        open_inputs();
        schedule_ = plan();
        make_indices();
        drop_inputs();
    }
    py::object fold() override {
        // next_ stays at the count once the folds are used up, so further requests give None
        // again; the index array is released at that point.
        if (next_ >= schedule_.count) {
            indices_ = py::object();
            return py::none();
        }
        return fold_tuple(indices_, schedule_.fold(next_++));
    }

    sp::Schedule schedule_;
    sp::Index next_ = 0;
};

class HoldoutRun final : public ScheduledRun {
public:
    using ScheduledRun::ScheduledRun;

protected:
    sp::Schedule plan() override {
        py::object k = attr("n_test_size");
        sp::Plan p = sp::plan_holdout(n_, vb::to_index(k));
        check(p.failure, p.param, "size of test data = {0}", [&]() -> py::object { return k; }, n_obj_,
              {{"n_test_size", k}});
        if (p.few_training_rows)
            global("LOGGER").attr("warning")("method should use more training data than testing data");
        return p.schedule;
    }
};

class ForwardRun final : public ScheduledRun {
public:
    using ScheduledRun::ScheduledRun;

protected:
    sp::Schedule plan() override {
        py::object P = attr("n_prediction");
        py::object h = attr("prediction_step");
        sp::Plan p = sp::plan_forward(n_, vb::to_index(P), vb::to_index(h));
        // Dealt with before check, which has no case for this failure. The span is summed as
        // Python integers and cannot overflow: n_prediction 5 and prediction_step 3 give 5 + 3 - 1
        // = 7.
        if (p.failure == sp::Failure::StartsBeforeRow0) {
            // The first window would start before row 0: too few rows for P trials of h rows.
            py::object span = vb::index_object(P) + vb::index_object(h) - py::int_(1);
            raise_value("Cannot have (n_prediction + prediction_step - 1)={0} greater than the number of samples: {1}.",
                        span, n_obj_);
        }
        check(p.failure, p.param, "(n_prediction)={0}", [&]() -> py::object { return P; }, n_obj_,
              {{"n_prediction", P}, {"prediction_step", h}});
        return p.schedule;
    }
};

class TumblingRun final : public ScheduledRun {
public:
    using ScheduledRun::ScheduledRun;

protected:
    sp::Schedule plan() override {
        py::object K = attr("n_splits");
        py::object m = attr("split_size");
        sp::Plan p = sp::plan_tumbling(n_, vb::to_index(K), vb::to_index(m));
        // The product is taken on the Python objects rather than on 64-bit counts, so the message
        // stays exact however large it is: 4 splits of 30 rows are reported as 120.
        check(p.failure, p.param, "(n_splits*split_size)={0}", [&]() -> py::object { return K * m; }, n_obj_,
              {{"n_splits", K}, {"split_size", m}});
        return p.schedule;
    }
};

class SlidingRun final : public ScheduledRun {
public:
    using ScheduledRun::ScheduledRun;

protected:
    sp::Schedule plan() override {
        py::object L = attr("training_len");
        py::object t = attr("test_len");
        py::object g = attr("time_gap");
        sp::Plan p = sp::plan_sliding(n_, vb::to_index(L), vb::to_index(t), vb::to_index(g));
        check(p.failure, p.param, "(training_len + test_len + time_gap)={0}", [&]() -> py::object { return L + t + g; },
              n_obj_, {{"training_len", L}, {"test_len", t}, {"time_gap", g}});
        return p.schedule;
    }
};

class KFoldSlidingRun final : public ScheduledRun {
public:
    using ScheduledRun::ScheduledRun;

protected:
    sp::Schedule plan() override {
        py::object k = attr("n_splits");
        sp::Plan p = sp::plan_kfold_sliding(n_, vb::to_index(k));
        // The message counts one fold more than n_splits: n_splits = 5 is reported as 6.
        check(p.failure, p.param, "number of folds ={0}", [&]() -> py::object { return k + py::int_(1); }, n_obj_,
              {{"n_splits", k}});
        return p.schedule;
    }
};

class AnomalyRun final : public ScheduledRun {
public:
    AnomalyRun(py::object splitter, py::object X, py::object y, py::object groups, py::object prefailure_window)
        : ScheduledRun(std::move(splitter), std::move(X), std::move(y), std::move(groups)),
          prefailure_window_(std::move(prefailure_window)) {}

protected:
    sp::Schedule plan() override {
        py::object k = attr("n_splits");
        const sp::Index n_folds = vb::to_index(k);
        auto folds = [&]() -> py::object { return k; };
        // The fold count is checked before the labels are looked at, so a bad n_splits is reported
        // ahead of any complaint about y.
        sp::Plan first = sp::check_anomaly_folds(n_, n_folds);
        check(first.failure, first.param, "number of folds ={0}", folds, n_obj_, {});
        // Labels given as a plain sequence (indexable keeps lists as they are) become an
        // array, so that a list of labels splits like an array of them.
        if (!y_.is_none() && !vb::hasattr(y_, "astype")) y_ = global("np").attr("asarray")(y_);
        // Element 1 of the result is the first test row. A negative prefailure_window puts it
        // behind the first anomaly: an anomaly at row 8 with a window of -5 gives 13, which a
        // table of 10 rows does not have. That is why a start beyond the end has its own message
        // below.
        py::object bounds = global("ADTrainTestSplit")
                                .attr("ad_train_test_split")(X_, y_, py::arg("prefailure_window") = prefailure_window_);
        py::object test_start = bounds[py::int_(1)];
        sp::Plan p = sp::plan_anomaly(n_, n_folds, vb::to_index(test_start));
        if (p.failure == sp::Failure::StartBeyondEnd)
            raise_value("Cannot have a test start ({0}) after the last sample: the number of samples is {1}.",
                        test_start, n_obj_);
        check(p.failure, p.param, "number of folds ={0}", folds, n_obj_, {{"n_splits", k}, {"test start", test_start}});
        return p.schedule;
    }

private:
    py::object prefailure_window_;
};

class RandomRun final : public IndexedRun {
public:
    using IndexedRun::IndexedRun;

protected:
    void open() override {
        open_inputs();
        // The draw needs nothing but the row count, so the inputs go before the parameters are
        // read.
        drop_inputs();
        py::object k = attr("n_splits");
        py::object w = attr("pred_win");
        const sp::Index k_rows = vb::to_index(k);
        w_ = vb::to_index(w);
        sp::Draw d = sp::plan_random(n_, k_rows, w_);
        if (d.failure == sp::Failure::TooShort)
            vb::raise(vb::exc_ValueError(), "Time Series is too short for the given parameters");
        check(d.failure, d.param, "(pred_win)={0}", [&]() -> py::object { return w; }, n_obj_,
              {{"n_splits", k}, {"pred_win", w}});
        make_indices();
        // Seeding and drawing back to back, on the process-wide generator, so that equal
        // seeds give equal folds in equal order.
        py::object random = global("random");
        random.attr("seed")(vb::host_seed(attr("random_state")));
        // The range is half-open, so d.high itself is not drawn. sample draws without replacement,
        // so no start comes twice, and the folds follow the order of the draw rather than the
        // order of the rows.
        py::object admissible = vb::import_attr("builtins", "range")(py::int_(d.low), py::int_(d.high));
        py::object drawn = random.attr("sample")(admissible, py::int_(k_rows));
        starts_.clear();
        for (py::handle s : drawn) starts_.push_back(vb::to_index(s));
    }
    py::object fold() override {
        if (next_ >= starts_.size()) {
            indices_ = py::object();
            return py::none();
        }
        return fold_tuple(indices_, sp::random_fold(n_, starts_[next_++], w_));
    }

private:
    std::vector<sp::Index> starts_;
    std::size_t next_ = 0;
    sp::Index w_ = 0;
};

// Every fold tests on its own training rows.
class TrainKFoldRun final : public Run {
public:
    TrainKFoldRun(py::object splitter, py::object X, py::object y, py::object groups)
        : splitter_(std::move(splitter)), X_(std::move(X)), y_(std::move(y)), groups_(std::move(groups)) {}

protected:
    void open() override {
        py::object n_splits = splitter_.attr("n_splits");
        // Compared as Python values, so 1.0 and True take this branch too.
        if (n_splits.equal(py::int_(1))) {
            // One fold of every row, on the input as given.
            py::object indices = global("np").attr("arange")(global("_num_samples")(X_));
            single_ = py::make_tuple(indices, indices);
            single_pending_ = true;
        } else {
            // super() with the class object skips that class's own `split`, which would lead back
            // here, and reaches the base class's. train_kfold_class therefore has to be set before
            // the first request.
            py::object super = vb::import_attr("builtins", "super")(py::handle(train_kfold_class), splitter_);
            base_ = py::iter(super.attr("split")(X_, y_, groups_));
        }
        X_ = y_ = groups_ = py::object();
    }
    py::object fold() override {
        // After the single fold base_ is still null, so the next request falls through to None.
        if (single_pending_) {
            single_pending_ = false;
            py::object f = std::move(single_);
            single_ = py::object();
            return f;
        }
        if (!base_) return py::none();
        // PyIter_Next gives null both at the end and on an error; only PyErr_Occurred tells them
        // apart. The item is a new reference, hence the steal below: borrowing it would leak one
        // reference per fold.
        PyObject* item = PyIter_Next(base_.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            base_ = py::object();
            return py::none();
        }
        py::object pair = py::reinterpret_steal<py::object>(item);
        // The base's test rows are left out, and one train object fills both places of the pair.
        py::object train = pair[py::int_(0)];
        return py::make_tuple(train, train);
    }

private:
    py::object splitter_, X_, y_, groups_;
    py::object single_;  // the one fold of n_splits == 1
    bool single_pending_ = false;
    py::object base_;  // the base k-fold generator otherwise
};

}  // namespace

// ---------------------------------------------------------------- entry points

py::object split_holdout(py::object self, py::object X, py::object y, py::object groups) {
    // Building a run only stores the arguments, so a bad parameter raises on the first request for
    // a fold, not here. The same holds for the entry points below.
    return start(std::make_unique<HoldoutRun>(self, X, y, groups));
}
py::object split_forward(py::object self, py::object X, py::object y, py::object groups) {
    return start(std::make_unique<ForwardRun>(self, X, y, groups));
}
py::object split_tumbling(py::object self, py::object X, py::object y, py::object groups) {
    return start(std::make_unique<TumblingRun>(self, X, y, groups));
}
py::object split_sliding(py::object self, py::object X, py::object y, py::object groups) {
    return start(std::make_unique<SlidingRun>(self, X, y, groups));
}
py::object split_kfold_sliding(py::object self, py::object X, py::object y, py::object groups) {
    return start(std::make_unique<KFoldSlidingRun>(self, X, y, groups));
}
py::object split_random(py::object self, py::object X, py::object y, py::object groups) {
    return start(std::make_unique<RandomRun>(self, X, y, groups));
}
py::object split_train_kfold(py::object self, py::object X, py::object y, py::object groups) {
    return start(std::make_unique<TrainKFoldRun>(self, X, y, groups));
}
py::object split_anomaly(py::object self, py::object X, py::object y, py::object groups, py::object prefailure_window) {
    return start(std::make_unique<AnomalyRun>(self, X, y, groups, prefailure_window));
}

py::object ad_train_test_split(py::object /*cls*/, py::object /*X*/, py::object y, py::object prefailure_window) {
    // The cast lets boolean and float labels match 1: True becomes 1, and 1.7 is cut to 1. It
    // needs an astype method on y, which is why the anomaly run turns plain sequences into arrays
    // first.
    py::object labels = y.attr("astype")(vb::import_attr("builtins", "int"));
    if (py::isinstance(labels, global("pd").attr("Series"))) labels = labels.attr("values");

    sp::Index first = -1;
    // The direct scan needs one dimension of 64-bit integers and a byte stride that is a whole
    // number of elements, because the core steps by elements: every second label has a stride of
    // 16 bytes, a step of 2. Anything else takes the loop.
    if (py::isinstance<py::array_t<std::int64_t>>(labels) && py::reinterpret_borrow<py::array>(labels).ndim() == 1 &&
        py::reinterpret_borrow<py::array>(labels).strides(0) % static_cast<py::ssize_t>(sizeof(std::int64_t)) == 0) {
        auto a = py::reinterpret_borrow<py::array>(labels);
        first = sp::first_equal(static_cast<const std::int64_t*>(a.data()), a.shape(0),
                                a.strides(0) / static_cast<py::ssize_t>(sizeof(std::int64_t)), 1);
    } else {
        // Any other container: its elements in iteration order, compared with 1.
        py::int_ one(1);
        sp::Index i = 0;
        for (py::handle item : labels) {
            if (vb::eq(item, one)) {
                first = i;
                break;
            }
            ++i;
        }
    }
    if (first < 0)
        vb::raise(vb::exc_ValueError(),
                  "No anomalous label in y: no label equals 1, so there is no first anomaly "
                  "to split at.");
    // Subtracted in the wider type because the window may have saturated at the end of the 64-bit
    // range. With the first anomaly at row 40, a window of 10 gives 30, 40 gives 0 and is
    // accepted, and 41 gives -1 and is refused.
    const sp::Wide first_test = static_cast<sp::Wide>(first) - vb::to_index(prefailure_window);
    if (first_test < 0)
        vb::raise(
            vb::exc_ValueError(),
            "prefailure window is set to a value higher than             number of prefailure samples in the data");
    return py::make_tuple(py::int_(0), py::int_(first) - vb::index_object(prefailure_window));
}

}  // namespace velmora::split
