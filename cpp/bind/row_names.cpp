/*
 * Builds the words by which messages point at rows and columns of the caller's X, and scans tables
 * for cells that are not finite or not numbers. RowNames keeps a reference to X, or to a caller's
 * frame announced by a live CallerRows, and looks up a stamp, label or position when a name is
 * asked for. The scanning functions find the first bad cell, map its column back to X and let
 * RowNames word the place. CallerRows scopes share a per-thread list and must end in the reverse
 * order of their creation.
 */
#include "bind/row_names.hpp"
#include "bind/truth_values.hpp"

#include <algorithm>
#include <cmath>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {

// The callers' frames of the scopes alive on this thread, innermost last: a list in the
// thread's state dictionary, which every extension module of the process shares (each
// module holds its own copy of this library).
constexpr const char* kCallers = "velmora.caller_rows";

// Returns a borrowed list, or null when the thread has no state dictionary, or when no list exists
// yet and `create` is false. Needs the GIL, like the Python calls around it.
PyObject* callers(bool create) {
    PyObject* d = PyThreadState_GetDict();  // borrowed
    if (d == nullptr) return nullptr;
    PyObject* list = PyDict_GetItemString(d, kCallers);  // borrowed
    if (list == nullptr && create) {
        list = PyList_New(0);
        if (list == nullptr || PyDict_SetItemString(d, kCallers, list) != 0) {
            Py_XDECREF(list);
            throw py::error_already_set();
        }
        Py_DECREF(list);  // the dictionary holds it
    }
    return list;
}

bool is_pandas(py::handle X) {
    return py::isinstance(X, import_attr("pandas", "DataFrame")) || py::isinstance(X, import_attr("pandas", "Series"));
}

// The rows of X, or -1 for what has no length (None, a scalar; a sparse matrix, whose length
// is ambiguous): its rows are named by position, and the call's own checks refuse it.
long long row_count(py::handle X) {
    if (X.is_none()) return -1;
    const Py_ssize_t n = PyObject_Length(X.ptr());
    if (n < 0) {
        // A failed length call leaves a Python error set; it must be cleared, or a later call
        // would appear to have raised it.
        PyErr_Clear();
        return -1;
    }
    return static_cast<long long>(n);
}

// Gives 2 for 2 and for [2, 5], and -1 for None, an empty list or an entry that is no index. A
// negative position is passed on as it is, and stamp_of treats it as no time column.
long long time_position(py::handle tc) {
    if (tc.is_none()) return -1;
    py::object first = py::reinterpret_borrow<py::object>(tc);
    if (!py::isinstance<py::int_>(tc) && bind::hasattr(tc, "__len__")) {
        if (py::len(tc) == 0) return -1;
        first = py::list(py::reinterpret_borrow<py::object>(tc))[0];
    }
    long long at = -1;
    if (!try_index(first, at)) return -1;
    return at;
}

// A stamp or label as the caller wrote it: date-times as pandas shows them, text quoted,
// whole floats without their ".0"; empty for a missing value.  `number` tells a number
// apart, which a message must not let pass for a position.
std::string value_text(py::handle v, bool& number) {
    number = false;
    if (v.is_none()) return "";
    // Text leaves before the isna test, and its repr supplies the quotes that set the label '7'
    // apart from the number 7.
    if (py::isinstance<py::str>(v)) return py::repr(v).cast<std::string>();
    py::object missing = import_attr("pandas", "isna")(v);  // an array for a list-like cell
    if (py::isinstance<py::bool_>(missing) && truth(missing)) return "";
    // Python's datetime and pandas' Timestamp both derive from date, so this one test takes them
    // in with numpy's datetime64.
    if (py::isinstance(v, import_attr("numpy", "datetime64")) || py::isinstance(v, import_attr("datetime", "date")))
        return py::str(import_attr("pandas", "Timestamp")(v)).cast<std::string>();
    // Must come before the integer test: Python's bool is a kind of int, and True would be shown
    // as 1.
    if (is_bool(v)) return py::str(v).cast<std::string>();
    number = true;
    if (py::isinstance(v, import_attr("numpy", "floating")) || py::isinstance<py::float_>(v)) {
        const double d = v.cast<double>();
        // 17.0 reads "17" and 17.5 stays "17.5". The bound keeps the cast within long long, and
        // sends infinity, which equals its own floor, on to repr.
        if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
        return py::repr(py::float_(d)).cast<std::string>();
    }
    if (py::isinstance<py::int_>(v) || py::isinstance(v, import_attr("numpy", "integer")))
        return py::str(py::int_(py::reinterpret_borrow<py::object>(v))).cast<std::string>();
    number = false;
    return py::str(v).cast<std::string>();
}

}  // namespace

// An X without a usable length leaves X_ null, and rows are then named by plain position.
// Otherwise X_ holds its own reference, so X stays alive as long as the names do.
RowNames::RowNames(py::handle X, py::handle time_column) {
    const long long n = row_count(X);
    if (n < 0) return;
    count_ = n;
    time_ = time_position(time_column);
    X_ = py::reinterpret_borrow<py::object>(X);
    PyObject* scopes = callers(false);
    // Goes from the innermost scope outwards and takes the first caller with the same number of
    // rows. The row count is the whole test, so an X of another length keeps its own names. time_
    // is not changed, which is why the caller's columns must sit at the same positions.
    for (Py_ssize_t k = scopes == nullptr ? 0 : PyList_GET_SIZE(scopes); k > 0; --k) {
        py::handle caller = PyList_GET_ITEM(scopes, k - 1);
        if (row_count(caller) == count_) {
            X_ = py::reinterpret_borrow<py::object>(caller);
            break;
        }
    }
}

// With 100 rows and n = 90, first_ becomes 10 and position 0 names row 10. The shift is set from
// count_ and not added to an earlier one, so calling this on a shifted copy starts afresh.
RowNames RowNames::last(std::size_t n) const {
    RowNames out = *this;
    const auto k = static_cast<long long>(n);
    if (k > count_)
        out.shifted_out_ = true;
    else
        out.first_ = count_ - k;
    return out;
}

std::string RowNames::stamp_of(long long r, bool& number) const {
    number = false;
    if (time_ < 0) return "";
    try {
        py::object cell;
        if (is_pandas(X_)) {
            // A Series has no columns to hold a time stamp, so its rows go on to the index label.
            if (!py::isinstance(X_, import_attr("pandas", "DataFrame"))) return "";
            cell = X_.attr("iloc")[py::make_tuple(py::int_(r), py::int_(time_))];
        } else {
            cell = X_[py::int_(r)][py::int_(time_)];
        }
        return value_text(cell, number);
    } catch (py::error_already_set& e) {
        // Errors outside Exception, such as KeyboardInterrupt, are passed on, so that an interrupt
        // is not lost while a message is being built.
        if (!e.matches(PyExc_Exception)) throw;
        return "";  // no such column: the row keeps its other name
    }
}

// Tries the stamp, then the index label, then the position; an empty text from either lookup means
// "try the next". `lead` stays null for a plain position, which rows() uses to choose between
// "7-9" and "A to B".
RowNames::Name RowNames::named(std::size_t i) const {
    const long long r = first_ + static_cast<long long>(i);
    if (!X_ || shifted_out_) return {std::to_string(i), nullptr};
    bool number = false;
    if (std::string s = stamp_of(r, number); !s.empty()) return {s, number ? "at time " : ""};
    if (is_pandas(X_)) {
        py::object index = X_.attr("index");
        // Just a RangeIndex from 0 in steps of 1 equals the positions. A frame cut with df[10:]
        // starts at 10, so its first row reads "with index 10".
        const bool positions = py::isinstance(index, import_attr("pandas", "RangeIndex")) &&
                               eq(index.attr("start"), py::int_(0)) && eq(index.attr("step"), py::int_(1));
        if (!positions) {
            std::string label = value_text(index[py::int_(r)], number);
            if (!label.empty()) return {label, number ? "with index " : ""};
            // The index has labels but this one is missing, so the number is marked as a position
            // lest it be read as a label.
            return {std::to_string(r), "at position "};
        }
    }
    return {std::to_string(r), nullptr};
}

std::string RowNames::name(std::size_t i) const {
    const Name n = named(i);
    return (n.lead != nullptr ? n.lead : "") + n.text;
}

// Expects increasing positions: 3, 7, 8, 9, 12 gives the runs 3, 7-9 and 12. A position that does
// not follow its predecessor by exactly 1 starts a new run.
std::string RowNames::rows(const std::vector<std::size_t>& positions) const {
    constexpr std::size_t kShown = 6;
    std::string out;
    std::size_t runs = 0, i = 0, named_rows = 0;
    while (i < positions.size() && runs < kShown) {
        std::size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1) ++j;
        const Name a = named(positions[i]);
        out += (out.empty() ? "" : ", ") + name(positions[i]);
        if (j > i) {
            const Name b = named(positions[j]);
            // a run of positions reads "7-9"; of names, "A to B" (the rows from A to B)
            const bool same =
                (a.lead == nullptr) == (b.lead == nullptr) && (a.lead == nullptr || std::string(a.lead) == b.lead);
            if (a.lead == nullptr && b.lead == nullptr)
                out += "-" + b.text;
            else
                out += " to " + (same ? b.text : name(positions[j]));
        }
        named_rows += j - i + 1;
        ++runs;
        i = j + 1;
    }
    // Counts positions and not runs: if six runs cover 10 of 25 positions, the text ends in "and
    // 15 more".
    if (named_rows < positions.size()) out += " and " + std::to_string(positions.size() - named_rows) + " more";
    return (positions.size() == 1 ? "row " : "rows ") + out;
}

std::string RowNames::column(long long position) const {
    if (!X_) return "column " + std::to_string(position);
    return column_name(X_, position);
}

std::string column_name(py::handle X, long long position) {
    const std::string plain = "column " + std::to_string(position);
    if (!py::isinstance(X, import_attr("pandas", "DataFrame")) || position < 0) return plain;
    py::object columns = X.attr("columns");
    // The default labels 0, 1, 2, ... are the positions: nothing to add.
    if (py::isinstance(columns, import_attr("pandas", "RangeIndex")) && eq(columns.attr("start"), py::int_(0)) &&
        eq(columns.attr("step"), py::int_(1)))
        return plain;
    // Checked before the lookup, so a position past the last column gives the plain name instead
    // of an IndexError.
    if (position >= static_cast<long long>(py::len(columns))) return plain;
    py::object label = columns[py::int_(position)];
    bool number = false;
    std::string text = value_text(label, number);
    if (text.empty()) text = py::repr(label).cast<std::string>();  // a missing value as a label
    return "column " + text + " (position " + std::to_string(position) + ")";
}

// `x_columns`, unless empty, needs an entry for each column of `table`, since it is indexed by the
// table's column. A table that is not two-dimensional gives an empty text, the same as one with no
// bad value.
std::string non_finite_found(py::handle table, const std::vector<long long>& x_columns, const RowNames& names,
                             bool infinite_too) {
    py::object np = import("numpy");
    py::object a = np.attr("asarray")(table, py::arg("dtype") = np.attr("float64"));
    if (a.attr("ndim").cast<int>() != 2) return "";
    py::object bad = infinite_too ? np.attr("logical_not")(np.attr("isfinite")(a)) : np.attr("isnan")(a);
    const long long count = np.attr("count_nonzero")(bad).cast<long long>();
    if (count == 0) return "";
    const long long at = np.attr("flatnonzero")(bad)[py::int_(0)].cast<long long>();
    const long long width = a.attr("shape")[py::int_(1)].cast<long long>();
    // The flat index runs row by row: with width 3, index 7 is row 2, column 1. The width cannot
    // be 0 here, because a bad value was found.
    const long long row = at / width, col = at % width;
    const double v = a[py::make_tuple(row, col)].cast<double>();
    const long long x_col = x_columns.empty() ? col : x_columns[static_cast<std::size_t>(col)];
    const std::string what = std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf";
    const std::string all =
        count > 1 ? " (" + std::to_string(count) + " values in all are " + (infinite_too ? "NaN or infinite" : "NaN") + ")"
                  : std::string();
    return "X holds " + what + " in " + names.column(x_col) + ", " + names.row(static_cast<std::size_t>(row)) + all;
}

void refuse_non_finite(py::handle table, const std::vector<long long>& x_columns, const RowNames& names,
                       const std::string& who, bool infinite_too) {
    const std::string found = non_finite_found(table, x_columns, names, infinite_too);
    if (found.empty()) return;
    raise(exc_ValueError(),
          who + ": " + found + ": " + who + " takes no NaN or infinite values; fill or leave out those rows first");
}

void refuse_non_finite_columns(py::handle X, const std::vector<long long>& positions, const RowNames& names,
                               const std::string& who) {
    if (positions.empty()) return;
    py::object table;
    std::vector<long long> cols;
    try {
        // A frame is read through iloc, so that just the wanted columns are converted and text in
        // another column does no harm.
        const bool frame = py::isinstance(X, import_attr("pandas", "DataFrame"));
        py::object m = frame ? py::reinterpret_borrow<py::object>(X) : as_matrix(X);
        py::object shape = m.attr("shape");
        if (py::len(shape) != 2) return;
        const long long width = to_index(shape[py::int_(1)]);
        py::list listed;
        for (long long c : positions) {
            if (c < -width || c >= width) return;
            // With 4 columns, -1 becomes 3. Repeats are dropped after this step, so that 3 and -1
            // do not count the same bad values twice in the message.
            const long long at = c < 0 ? c + width : c;
            if (std::find(cols.begin(), cols.end(), at) != cols.end()) continue;
            cols.push_back(at);
            listed.append(at);
        }
        const py::tuple where = py::make_tuple(py::slice(py::none(), py::none(), py::none()), listed);
        table = as_doubles(frame ? m.attr("iloc")[where] : m[where]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return;
    }
    // Stands outside the try block, whose handler would otherwise swallow the ValueError raised
    // here.
    refuse_non_finite(table, cols, names, who);
}

void refuse_non_numbers(py::handle table, const std::vector<long long>& x_columns, const RowNames& names,
                        const std::string& who, const std::string& takes) {
    py::object np = import("numpy");
    // The object type keeps each cell as the caller gave it, so the message can show the original
    // value.
    py::object a = np.attr("asarray")(table, py::arg("dtype") = "object");
    const int ndim = a.attr("ndim").cast<int>();
    // One dimension becomes a single column; `ndim` keeps the old value, so the next line still
    // lets it through.
    if (ndim == 1) a = a.attr("reshape")(-1, 1);
    if (ndim != 1 && ndim != 2) return;
    const long long rows = a.attr("shape")[py::int_(0)].cast<long long>();
    const long long width = a.attr("shape")[py::int_(1)].cast<long long>();
    py::object datetime = import("datetime");
    py::tuple stamps = py::make_tuple(datetime.attr("date"), datetime.attr("time"), datetime.attr("timedelta"),
                                      np.attr("datetime64"), np.attr("timedelta64"));
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::object na = import_attr("pandas", "NA");  // a missing value, read as NaN as None is
    // Columns form the outer loop, so a bad cell in column 0 at row 90 is reported before one in
    // column 1 at row 2.
    for (long long col = 0; col < width; ++col) {
        py::object cells = a[py::make_tuple(all, py::int_(col))];
        for (long long row = 0; row < rows; ++row) {
            py::object v = cells[py::int_(row)];
            const bool text = PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr());
            const bool stamp = !text && PyObject_IsInstance(v.ptr(), stamps.ptr()) == 1;
            double x = 0.0;
            // Dates and durations are refused before try_real is asked, so one that could be read
            // as a number does not pass for one.
            if (text ? text_reads_as_number(v) : (!stamp && (v.is_none() || v.is(na) || try_real(v, x)))) continue;
            const long long x_col = x_columns.empty() ? col : x_columns[static_cast<std::size_t>(col)];
            const std::string holds = text ? "holds text that is no number" : stamp ? "holds datetimes"
                                                                                   : "holds a value that is no number";
            raise(exc_ValueError(), who + ": " + names.column(x_col) + " " + holds + " (" +
                                        py::repr(v).cast<std::string>() + " at " +
                                        names.row(static_cast<std::size_t>(row)) + "): " + takes);
        }
    }
}

void warn_non_finite(py::handle self, py::handle given, py::handle X, std::initializer_list<const char*> settings,
                     const std::string& consequence) {
    py::object np = import("numpy");
    py::object a;
    try {
        a = np.attr("asarray")(X, py::arg("dtype") = np.attr("float64"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // A table that cannot be converted brings no warning and no error from here.
        return;  // the estimator's own checks say what is wrong with it
    }
    if (a.attr("ndim").cast<int>() != 2) return;
    const long long width = a.attr("shape")[py::int_(1)].cast<long long>();
    std::vector<long long> cols;
    py::list listed;
    for (const char* setting : settings) {
        py::object positions = bind::getattr(self, setting, py::none());
        // A setting that the estimator lacks comes back as None and is skipped here, like any
        // value that is not a Python list.
        if (!PyList_Check(positions.ptr())) continue;
        for (py::handle c : positions) {
            long long k = -1;
            // Skips entries that are no index, negative or past the last column, and columns
            // already listed by another setting, so that no value is counted twice.
            if (!try_index(c, k) || k < 0 || k >= width || std::find(cols.begin(), cols.end(), k) != cols.end())
                continue;
            cols.push_back(k);
            listed.append(k);
        }
    }
    if (cols.empty()) return;
    // The picked columns are numbered afresh from 0, and `cols` leads back to X: with columns 2
    // and 5 picked, column 1 of the table is named as column 5. No time column is given, so rows
    // go by index label or position.
    const std::string found =
        non_finite_found(a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), listed)], cols, RowNames(given));
    if (found.empty()) return;
    const std::string who = py::str(py::type::handle_of(self).attr("__name__")).cast<std::string>();
    warn(import_attr("builtins", "UserWarning"), who + ": " + found + ": " + consequence);
}

// The list takes its own reference to `caller`, which keeps it alive for the scope. active_ is set
// last, after the append has succeeded, so the destructor removes an entry just when one was
// added.
CallerRows::CallerRows(py::handle caller) {
    if (row_count(caller) < 0) return;
    PyObject* scopes = callers(true);
    if (scopes == nullptr || PyList_Append(scopes, caller.ptr()) != 0) throw py::error_already_set();
    active_ = true;
}

CallerRows::~CallerRows() {
    if (!active_) return;
    PyObject* scopes = callers(false);
    const Py_ssize_t n = scopes == nullptr ? 0 : PyList_GET_SIZE(scopes);
    // Removes the last entry without checking whose it is, so scopes must close in reverse order
    // and on the thread that opened them. An error is cleared rather than thrown, because an
    // exception leaving a destructor would end the program.
    if (n > 0 && PyList_SetSlice(scopes, n - 1, n, nullptr) != 0) PyErr_Clear();
}

}  // namespace velmora::bind
