// The transformation schemes of the windowed forecaster: the forward map of the feature
// and target columns before windowing and its inverse on predictions.  The value maps
// and the mean scaling run in the core (core/numeric/schemes.hpp); the regrouping of
// per-target prediction rows is the toolkit's (bind/blocks.hpp).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bind/reading.hpp"
#include "bind/choices.hpp"
#include "bind/datetimes.hpp"
#include "bind/feature_names.hpp"
#include "bind/row_names.hpp"
#include "bind/values.hpp"
#include "bind/working.hpp"
#include "common.hpp"
#include "core/numeric/schemes.hpp"

namespace velmora::lagwise_models {

namespace cn = velmora::core::numeric;

vb::ModuleRef this_module;

void raise_message(const char* id, py::tuple values) {
    vb::raise_with(vb::exc_Exception(), vb::get_message(this_module, id, std::move(values)));
}

std::string message_text(const char* id) { return py::str(vb::get_message(this_module, id)).cast<std::string>(); }

std::size_t target_count(py::handle self) {
    py::object targets = self.attr("target_columns");
    // A forecast is laid out one column per target: without them it has no shape (Python's
    // len() of None would be all the caller heard).
    if (targets.is_none())
        vb::raise(vb::exc_ValueError(),
                  "target_columns is None: this " + vb::class_name(self) +
                      " lays out its predictions one column per target column; give the positions of the columns "
                      "to forecast (for example target_columns=[0]) and fit it again");
    return py::len(targets);
}

py::object window_length(py::handle self) {
    if (vb::ne(self.attr("look_ahead_fcolumns"), py::none())) return mod("get_max_lookback")(self.attr("lookback_win"));
    return self.attr("lookback_win");
}

bool assertions_enabled() { return vb::eq(vb::import("sys").attr("flags").attr("optimize"), py::int_(0)); }

py::object rows(py::handle X, py::handle start, py::handle stop) {
    py::object s = vb::steal_result(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    return py::reinterpret_borrow<py::object>(X)[s];
}

py::object as_numbers(py::object X) {
    py::object dtype = vb::getattr(X, "dtype", py::none());
    if (dtype.is_none() || !vb::eq(dtype.attr("kind"), py::str("O"))) return X;
    try {
        return X.attr("astype")(np().attr("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return X;  // values that are no numbers: refused where they are read
    }
}

py::object positional(py::object X) {
    if (vb::hasattr(X, "iloc") && vb::hasattr(X, "columns")) return as_numbers(vb::as_matrix(X));
    if (vb::hasattr(X, "ndim") && vb::eq(X.attr("ndim"), py::int_(1)))
        return np().attr("asarray")(X).attr("reshape")(-1, 1);
    if (PyList_Check(X.ptr()) || PyTuple_Check(X.ptr())) {
        // rows given as a list: the table they lay out, as every later step reads it
        try {
            return positional(as_numbers(np().attr("asarray")(X)));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            return X;  // rows numpy cannot lay out: refused where they are read
        }
    }
    return X;
}

namespace {

// Appends the column positions of a role (a list, tuple, range or array of positions, or
// one position), those counted from the end (-1: the last column) as the columns they
// count to where `width` is known (>= 0); false for any other value (None, text, a one-shot
// iterator, which the constructor reads into a list), or an entry that is no position.
bool append_positions(py::handle positions, long long width, std::vector<long long>& out) {
    long long one = 0;
    auto add = [&](long long k) { out.push_back(width >= 0 && k < 0 && k >= -width ? k + width : k); };
    if (positions.is_none() || py::isinstance<py::str>(positions) || py::isinstance<py::bytes>(positions)) return false;
    if (vb::try_index(positions, one)) {
        add(one);
        return true;
    }
    if (!vb::hasattr(positions, "__iter__") || vb::iter_of(positions).is(positions)) return false;
    for (py::handle c : positions) {
        long long k = 0;
        if (!vb::try_index(c, k)) return false;
        add(k);
    }
    return true;
}

void add_once(std::vector<long long>& to, const std::vector<long long>& from) {
    for (long long c : from)
        if (std::find(to.begin(), to.end(), c) == to.end()) to.push_back(c);
}

}  // namespace

std::vector<long long> ColumnsRead::transformed() const {
    std::vector<long long> out;
    add_once(out, features);
    add_once(out, targets);
    return out;
}

std::vector<long long> ColumnsRead::all() const {
    std::vector<long long> out = transformed();
    add_once(out, look_ahead);
    return out;
}

bool resolve_columns(py::handle self, long long width, ColumnsRead& out) {
    out = ColumnsRead();
    py::object features =
        window_feature_columns(self, width < 0 ? py::object(py::none()) : py::object(py::int_(width)), &out.source);
    py::object look_ahead = self.attr("look_ahead_fcolumns");
    return append_positions(features, width, out.features) &&
           append_positions(self.attr("target_columns"), width, out.targets) &&
           (look_ahead.is_none() || append_positions(look_ahead, width, out.look_ahead));
}

bool columns_read_of(py::handle self, py::handle X, std::vector<long long>& out) {
    ColumnsRead read;
    out.clear();
    if (!resolve_columns(self, vb::columns_of(X), read)) return false;
    out = read.all();
    return true;
}

py::object stamps_as_numbers(py::handle self, py::object X) {
    std::vector<long long> read;
    if (!columns_read_of(self, X, read)) return X;
    return vb::unread_dates_as_numbers(X, read);
}

namespace {

// What a value map cannot take: values outside [low, high], or one exact value.
struct SchemeDomain {
    const char* scheme;
    double low, high;
    bool single;  // the one value `low` is refused, every other taken
    const char* refused;  // the values refused, for the message
    const char* why;
};

constexpr SchemeDomain kDomains[] = {
    {"sqrt", 0.0, HUGE_VAL, false, "negative values", "their square root is NaN"},
    {"anscombe", -0.375, HUGE_VAL, false, "values below -0.375", "2 * sqrt(x + 0.375) of them is NaN"},
    {"reciprocal", -1.0, -1.0, true, "the value -1", "1 / (x + 1) is infinite there"},
    {"fisher", -1.0, 1.0, false, "values beyond -1 to 1",
     "it clips them to +-0.99999999, so that their forecasts could never leave that range"},
};

bool refused_by(const SchemeDomain& d, double x) {
    if (x != x) return false;
    if (d.single) return x == d.low;
    return x < d.low || x > d.high;
}

std::string value_text(double x) { return py::repr(py::float_(x)).cast<std::string>(); }

}  // namespace

namespace {

// The scheme's domain, or null for a scheme that takes every value (or none known).
const SchemeDomain* domain_of(py::handle self) {
    py::object scheme = self.attr("data_transformation_scheme");
    if (!py::isinstance<py::str>(scheme)) return nullptr;
    const std::string name = scheme.cast<std::string>();
    for (const SchemeDomain& d : kDomains)
        if (name == d.scheme) return &d;
    return nullptr;
}

// The first value of columns `cols` of a float64 table (row by row) that the domain
// refuses, and how many there are; false when none is.
struct Found {
    long long row = -1, col = -1, count = 0;
    double value = 0.0;
};
bool scan(const SchemeDomain& d, py::handle table, const std::vector<long long>& cols, Found& found) {
    py::object values;
    try {
        values = np().attr("asarray")(table, py::arg("dtype") = np().attr("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return false;  // values that are no numbers: refused where they are read
    }
    if (vb::to_index(values.attr("ndim")) != 2) return false;
    vb::DoubleArray a = vb::as_doubles(values);
    const long long n_rows = vb::to_index(values.attr("shape")[py::int_(0)]);
    const long long width = vb::to_index(values.attr("shape")[py::int_(1)]);
    const double* p = a.data();
    for (long long r = 0; r < n_rows; ++r)
        for (long long c : cols) {
            if (c < 0 || c >= width || !refused_by(d, p[r * width + c])) continue;
            if (found.count++ == 0) {
                found.row = r;
                found.col = c;
                found.value = p[r * width + c];
            }
        }
    return found.count > 0;
}

[[noreturn]] void refuse_found(py::handle self, const SchemeDomain& d, const std::string& where, const Found& found) {
    vb::raise(vb::exc_ValueError(),
              vb::class_name(self) + ": data_transformation_scheme='" + d.scheme + "' cannot take " + d.refused + " (" +
                  d.why + "), but " + where + " holds " + value_text(found.value) +
                  (found.count > 1 ? " (" + std::to_string(found.count) + " such values in all)" : std::string()) +
                  ": give a scheme that takes every value ('log', a logarithm signed to take negative values, "
                  "'mean_substraction', or None), or shift the column into the scheme's range first");
}

}  // namespace

void refuse_values_outside_scheme(py::handle self, py::handle given, py::handle table) {
    const SchemeDomain* domain = domain_of(self);
    if (domain == nullptr) return;
    ColumnsRead read;
    if (!resolve_columns(self, vb::columns_of(table), read)) return;  // left to the fit's own reading
    Found found;
    if (!scan(*domain, table, read.transformed(), found)) return;
    const vb::RowNames names(given, self.attr("time_column"));
    refuse_found(self, *domain, vb::column_name(given, found.col) + " at " +
                                    names.row(static_cast<std::size_t>(found.row)),
                 found);
}

void refuse_future_values_outside_scheme(py::handle self, py::handle future, py::handle width) {
    const SchemeDomain* domain = domain_of(self);
    if (domain == nullptr) return;
    // Only the look-ahead columns that the scheme transforms (the feature and target columns).
    ColumnsRead read;
    if (!resolve_columns(self, width.is_none() ? -1 : vb::to_index(width), read)) return;
    const std::vector<long long> transformed = read.transformed();
    std::vector<long long> cols;
    for (std::size_t j = 0; j < read.look_ahead.size(); ++j)
        if (std::find(transformed.begin(), transformed.end(), read.look_ahead[j]) != transformed.end())
            cols.push_back(static_cast<long long>(j));
    Found found;
    if (!scan(*domain, future, cols, found)) return;
    py::list given = py::list(self.attr("look_ahead_fcolumns"));
    refuse_found(self, *domain,
                 "supporting_features (look-ahead column " +
                     vb::message_text(given[static_cast<std::size_t>(found.col)]) + ") at row " +
                     std::to_string(found.row) + " of the future rows",
                 found);
}

py::object zeros(py::handle rows_count, py::handle cols) {
    return np().attr("full")(py::make_tuple(rows_count, cols), 0.0);
}

py::object fed_back_row(py::handle self, py::handle width, py::handle values) {
    py::object row = zeros(py::int_(1), width);
    np().attr("put")(row, self.attr("target_columns"), values);
    return row;
}

namespace {

bool is_numpy_value(py::handle v) {
    py::object npm = np();
    return py::isinstance(v, npm.attr("ndarray")) || py::isinstance(v, npm.attr("generic"));
}

// Column numbers of a two-dimensional array of `cols` columns (negative ones count from
// the end, as numpy's indexing does).
std::vector<std::size_t> column_positions(py::handle columns, std::size_t cols) {
    std::vector<std::size_t> out;
    for (py::handle c : columns) {
        const long long k = vb::to_index(c);
        const long long w = static_cast<long long>(cols);
        if (k < -w || k >= w)
            vb::raise(vb::exc_IndexError(),
                      "index " + std::to_string(k) + " is out of bounds for axis 1 with size " + std::to_string(cols));
        out.push_back(static_cast<std::size_t>(k < 0 ? k + w : k));
    }
    return out;
}

struct ForwardScheme {
    const char* name;
    bool mean;
    cn::MeanOp op;
    bool log;
    cn::ValueMap map;
    bool has_map;
};

constexpr ForwardScheme kForward[] = {
    {"log", false, cn::MeanOp::Division, false, cn::ValueMap::SignedLog, true},
    {"mean_division", true, cn::MeanOp::Division, false, cn::ValueMap::SignedLog, false},
    {"mean_substraction", true, cn::MeanOp::Substraction, false, cn::ValueMap::SignedLog, false},
    {"mean_division_log", true, cn::MeanOp::Division, true, cn::ValueMap::SignedLog, false},
    {"mean_substraction_log", true, cn::MeanOp::Substraction, true, cn::ValueMap::SignedLog, false},
    {"sqrt", false, cn::MeanOp::Division, false, cn::ValueMap::Sqrt, true},
    {"reciprocal", false, cn::MeanOp::Division, false, cn::ValueMap::Reciprocal, true},
    {"anscombe", false, cn::MeanOp::Division, false, cn::ValueMap::Anscombe, true},
    {"fisher", false, cn::MeanOp::Division, false, cn::ValueMap::Fisher, true},
};

py::object input_data_transformation(py::object self, py::object X) {
    py::object npm = np();
    if (vb::eq(self.attr("data_transformation_scheme"), py::str("auto"))) {
        // A row holding a value <= 0 anywhere (NaN is not <= 0) rules the logarithm out.
        py::object non_positive = vb::compare(npm.attr("asarray")(X), py::int_(0), Py_LE);
        self.attr("data_transformation_scheme") =
            vb::truth(npm.attr("any")(non_positive)) ? py::object(py::none()) : py::object(py::str("log"));
    }
    py::object scheme = self.attr("data_transformation_scheme");
    if (scheme.is_none() || !is_numpy_value(X)) return X;

    py::object copy = vb::owned_doubles(X);  // transformed in place below
    // the feature and target columns, as every check reads them
    ColumnsRead read;
    if (!resolve_columns(self, vb::columns_of(copy), read))
        vb::raise(vb::exc_ValueError(), vb::class_name(self) + ": data_transformation_scheme=" +
                                            py::repr(scheme).cast<std::string>() +
                                            " transforms the feature and target columns, but feature_columns " +
                                            py::repr(self.attr("feature_columns")).cast<std::string>() +
                                            " and target_columns " +
                                            py::repr(self.attr("target_columns")).cast<std::string>() +
                                            " name no column positions");
    std::vector<long long> transformed = read.transformed();
    std::sort(transformed.begin(), transformed.end());
    py::list clm_index;
    for (long long c : transformed) clm_index.append(c);

    const ForwardScheme* found = nullptr;
    for (const ForwardScheme& s : kForward)
        if (vb::eq(scheme, py::str(s.name))) found = &s;
    if (found == nullptr) raise_message("VELMORA0042E");

    auto a = py::reinterpret_borrow<py::array_t<double>>(copy);
    if (a.ndim() != 2) {
        // numpy's own error for indexing columns of an array that has none.
        copy[py::make_tuple(vb::steal_result(PySlice_New(nullptr, nullptr, nullptr)), clm_index)];
        vb::raise(vb::exc_IndexError(), "too many indices for array");
    }
    const std::size_t n_rows = static_cast<std::size_t>(a.shape(0)), n_cols = static_cast<std::size_t>(a.shape(1));
    const std::vector<std::size_t> cols = column_positions(clm_index, n_cols);
    double* data = a.mutable_data();
    const std::size_t work = n_rows * cols.size();
    if (found->mean) {
        // read back by the output's inverse: each thread its own (bind/working.hpp)
        vb::keep_working(self, "mean_clm_index", clm_index);
        vb::keep_working(self, "mean_clm_width", py::int_(n_cols));
        std::vector<double> means(cols.size());
        vb::without_gil(work, [&] {
            cn::column_means(data, n_rows, n_cols, cols.data(), cols.size(), means.data());
            cn::scale_columns(data, n_rows, n_cols, cols.data(), cols.size(), means.data(), found->op);
            if (found->log) cn::map_columns(cn::ValueMap::SignedLog, data, n_rows, n_cols, cols.data(), cols.size());
        });
        vb::keep_working(self, "mean_clm", vb::to_array(means.data(), means.size()));
    } else {
        vb::without_gil(work, [&] { cn::map_columns(found->map, data, n_rows, n_cols, cols.data(), cols.size()); });
    }
    return copy;
}

// The means of the targets, in target order: target j's mean is the stored mean of column
// target_columns[j], at that column's position in mean_clm_index.
std::vector<double> target_means(py::handle self) {
    vb::DoubleArray stored = vb::as_doubles(vb::working(self, "mean_clm"));
    py::list index(vb::working(self, "mean_clm_index"));
    // the target columns as the stored columns name them (from the end: by the width they
    // were counted in)
    py::object width = vb::working(self, "mean_clm_width", py::none());
    std::vector<long long> targets;
    if (!append_positions(self.attr("target_columns"), width.is_none() ? -1 : vb::to_index(width), targets))
        vb::raise(vb::exc_ValueError(), "the mean scheme's inverse needs target columns given as positions");
    std::vector<double> out;
    for (long long t : targets) {
        const long long pos = vb::to_index(index.attr("index")(py::int_(t)));
        if (pos < 0 || pos >= stored.size())
            vb::raise(vb::exc_IndexError(), "no stored mean for target column " + std::to_string(t));
        out.push_back(stored.data()[pos]);
    }
    return out;
}

py::object output_data_transformation(py::object self, py::object y) {
    py::object scheme = self.attr("data_transformation_scheme");
    if (scheme.is_none() || !is_numpy_value(y)) return y;
    struct Inverse {
        const char* name;
        bool exp_first;
        bool mean;
        cn::MeanOp op;
        cn::ValueMap map;
    };
    static const Inverse kInverse[] = {
        {"log", true, false, cn::MeanOp::Division, cn::ValueMap::SignedExp},
        {"mean_division", false, true, cn::MeanOp::Division, cn::ValueMap::SignedExp},
        {"mean_substraction", false, true, cn::MeanOp::Substraction, cn::ValueMap::SignedExp},
        {"mean_division_log", true, true, cn::MeanOp::Division, cn::ValueMap::SignedExp},
        {"mean_substraction_log", true, true, cn::MeanOp::Substraction, cn::ValueMap::SignedExp},
        {"sqrt", true, false, cn::MeanOp::Division, cn::ValueMap::Square},
        {"reciprocal", true, false, cn::MeanOp::Division, cn::ValueMap::ReciprocalInverse},
        {"anscombe", true, false, cn::MeanOp::Division, cn::ValueMap::AnscombeInverse},
        {"fisher", true, false, cn::MeanOp::Division, cn::ValueMap::Tanh},
    };
    const Inverse* found = nullptr;
    for (const Inverse& s : kInverse)
        if (vb::eq(scheme, py::str(s.name))) found = &s;
    if (found == nullptr) return y;

    vb::DoubleArray out = vb::owned_doubles(y);  // turned back in place below
    const std::size_t n = static_cast<std::size_t>(out.size());
    double* data = out.mutable_data();
    std::vector<double> means;
    std::size_t group = 1;
    if (found->mean) {
        means = target_means(self);
        const std::size_t T = means.size();
        if (T == 0) vb::raise(vb::exc_ValueError(), "the mean scheme's inverse needs at least one target column");
        if (T > 1) {
            if (n % T != 0)
                vb::raise(vb::exc_ValueError(), "cannot reshape array of size " + std::to_string(n) + " into rows of " +
                                                    std::to_string(T) + " target values");
            group = T;
        }
    }
    vb::without_gil(n, [&] {
        if (found->exp_first) cn::map_values(found->map, data, n);
        if (found->mean) cn::unscale_groups(data, n, group, means.data(), found->op);
    });
    return std::move(out);
}

}  // namespace

void add_scheme_methods(vb::ClassBuilder& b) {
    b.method("_input_data_transformation", {vb::arg("X")}, &input_data_transformation,
             "The input frame with its feature and target columns transformed by data_transformation_scheme "
             "(a float64 copy; X itself when the scheme is None or X is not a numpy array).")
        .method("_output_data_transformation", {vb::arg("y")}, &output_data_transformation,
                "Predictions mapped back to the scale of the series (the inverse of the scheme).");
}

}  // namespace velmora::lagwise_models
