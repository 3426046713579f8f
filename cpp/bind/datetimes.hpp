// Reading a user's time column as date-times.
//
// pandas.to_datetime refuses a column of date-times in several zones ("... unless
// utc=True") and, for text with several UTC offsets, warns that it will refuse it and
// returns an object column that cannot be compared or sorted as times.  A caller of ours
// cannot pass utc=True, so such a column is read as UTC instants here: the same instants,
// in one zone.  Every other column is read exactly as pandas.to_datetime reads it.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bind/chained.hpp"
#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace velmora::bind {

// Whether a pandas column holds pyarrow time stamps (`timestamp[unit, tz][pyarrow]`, as
// pandas reads a pyarrow-backed file): pandas' `is_datetime64_any_dtype` says no to them.
inline bool is_arrow_timestamps(pybind11::handle column) {
    namespace py = pybind11;
    py::object dtype = bind::getattr(column, "dtype", py::none());
    if (dtype.is_none() || !py::isinstance(dtype, import_attr("pandas", "ArrowDtype"))) return false;
    return truth(import_attr("pyarrow.types", "is_timestamp")(dtype.attr("pyarrow_dtype")));
}

// A column of pyarrow time stamps as the numpy-backed date-time column of the same unit
// and zone, which pandas' date-time checks and `.dt` methods take as they take any other;
// any other column is returned as it is.
inline pybind11::object numpy_datetimes(pybind11::handle column) {
    namespace py = pybind11;
    if (!is_arrow_timestamps(column)) return py::reinterpret_borrow<py::object>(column);
    py::object arrow_type = column.attr("dtype").attr("pyarrow_dtype");
    py::object unit = arrow_type.attr("unit"), zone = arrow_type.attr("tz");
    if (zone.is_none()) return column.attr("astype")(py::str("datetime64[{}]").format(unit));
    return column.attr("astype")(import_attr("pandas", "DatetimeTZDtype")(unit, zone));
}

// Whether a column holds date-times: numpy-backed (with or without a zone) or pyarrow time stamps.
inline bool is_datetime_column(pybind11::handle column) {
    return is_arrow_timestamps(column) || truth(import_attr("pandas.api.types", "is_datetime64_any_dtype")(column));
}

// pandas.to_datetime(values, **options), with several zones or offsets read as UTC.
inline pybind11::object to_datetime(pybind11::handle values, pybind11::dict options = pybind11::dict()) {
    namespace py = pybind11;
    py::object to_dt = import_attr("pandas", "to_datetime");
    py::object warnings = import("warnings");
    py::object parsed;
    try {
        Within quiet(warnings.attr("catch_warnings")());
        // The warning of mixed offsets is the signal to read the column as UTC.
        warnings.attr("filterwarnings")("error", py::arg("message") = ".*mixed time zones",
                                        py::arg("category") = import_attr("builtins", "FutureWarning"));
        parsed = to_dt(values, **options);
    } catch (py::error_already_set& e) {
        const bool several_zones = (e.matches(PyExc_FutureWarning) || e.matches(PyExc_ValueError)) &&
                                   py::str(e.value()).cast<std::string>().find("utc=True") != std::string::npos;
        if (!several_zones) throw;
        py::dict in_utc(options);
        in_utc["utc"] = py::bool_(true);
        return to_dt(values, **in_utc);
    }
    return parsed;
}

// to_datetime(values) in the caller's `format`, None meaning ISO 8601 ("2020-01-13",
// "2020-01-13 08:00:00"): never pandas' guess, which reads "05/01/2020" as the first of May
// without a word and fails on "13/01/2020".  When pandas cannot read the values (ValueError
// or TypeError), `refuse(caught, reason)` is called with pandas' own reason, its advice to
// try other formats cut off, and must raise the caller's error in its words.
template <class Refuse>
pybind11::object to_datetime_in_format(pybind11::handle values, pybind11::handle format, Refuse&& refuse) {
    namespace py = pybind11;
    py::dict options;
    options["format"] = format.is_none() ? py::object(py::str("ISO8601")) : py::reinterpret_borrow<py::object>(format);
    try {
        return to_datetime(values, options);
    } catch (py::error_already_set& e) {
        if (is_stop(e) || !(e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))) throw;
        std::string reason = cause_text(e);
        reason = reason.substr(0, std::min(reason.find('\n'), reason.find(" You might want to try")));
        refuse(e, reason);
        throw;  // refuse raises; this keeps pandas' error should it not
    }
}

// Whether a column (a pandas Series, or a one-dimensional array or list) holds
// date-times: a date-time dtype (numpy, pandas with or without a zone, pyarrow time
// stamps), date-time objects (datetime, pandas Timestamp, numpy datetime64), or text that
// is no number and that pandas.to_datetime reads as a date.  Missing values are passed
// over; the first value present decides.
bool holds_datetimes(pybind11::handle column);

// The position of the first column of the table X (a pandas frame, a two-dimensional
// array, a list of rows) among `positions` (None: every column but `skip`) that holds
// date-times, or -1 (also for an X that is no table).  Negative positions count from the end.
long long first_dated_column(pybind11::handle X, pybind11::handle positions, long long skip = -1);

// ValueError: `who` reads column `position` of X as numbers, but it holds date-times,
// which would be modelled as milliseconds since 1970.  The message names the column and
// says to give it as the time column: `how` is that setting with its value, for example
// "ts_icol_loc=[0]" (empty for an estimator without a time column: leave it out).
[[noreturn]] void refuse_dated_column(pybind11::handle X, long long position, const std::string& who,
                                      const std::string& how);

// The position of the first column of X among `positions` (None: every column) that holds
// time spans (a timedelta dtype, or timedelta objects), or -1; as first_dated_column.
long long first_time_span_column(pybind11::handle X, pybind11::handle positions);

// ValueError: `who` reads column `position` of X as numbers, but it holds time spans: the
// message names the column and says to give their seconds or leave it out.
[[noreturn]] void refuse_time_span_column(pybind11::handle X, long long position, const std::string& who);

// The table X (a pandas frame, a two-dimensional array, a list of rows) with each column
// that holds date-times (holds_datetimes) and is not among `read` as numbers: seconds since
// 1970-01-01 UTC (a stamp without a zone read as UTC), a missing stamp NaN.  For an
// estimator that models the columns `read` by position and carries the others along (the
// time column: the rows' stamps), so that its rows read as one table of numbers.  A frame
// comes back as a copy with its index and column labels, an array or a list of rows as an
// object array; X itself where no column changes, and a column pandas cannot read as
// date-times is left as it is.  Negative positions in `read` count from the end.
pybind11::object unread_dates_as_numbers(pybind11::handle X, const std::vector<long long>& read);

class RowNames;  // bind/row_names.hpp

// Refuses (ValueError) a missing value (None, NaN, NaT) in a column of the table X (a pandas
// frame, an array or a list of rows) that holds date-times, periods or time spans and is not
// among `read`: the time column, whose stamps an estimator carries beside the rows it
// models, where a missing stamp would leave a row no place in time (and predict, which takes
// no NaN in its rows, would refuse the very rows fit took).  The message names `who`, the
// column and the first such row as `names` names the rows:
//   "<who>: column 'at' (position 0) holds a missing stamp at row 17 (2 in all): the time
//    column gives each row its place in time; fill or leave out those rows first".
// Negative positions in `read` count from the end.
void refuse_missing_stamps(pybind11::handle X, const std::vector<long long>& read, const std::string& who,
                           const RowNames& names);

}  // namespace velmora::bind
