/*
 * Checks settings that hold column positions before an estimator uses them. Text is refused first,
 * with a message built by looking the names up among the frame's columns; integers are then
 * compared with the width of X. Both checks return silently for kinds of value they do not read,
 * so passing them does not mean that a value is a valid position. An iterator has to go through
 * positions_read_once beforehand, since the checks do not look inside one.
 */
#include "bind/column_args.hpp"

#include <vector>

#include "bind/choices.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {

// numpy's text scalars subclass str or bytes, so they count as text here too.
bool is_text(py::handle v) { return PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()); }

}  // namespace

void refuse_column_names(py::handle value, const std::string& who, const char* argument, py::handle X,
                         const char* data_name, const std::string& note) {
    std::vector<py::object> names;
    bool single = false;
    if (is_text(value)) {
        names.push_back(py::reinterpret_borrow<py::object>(value));
        single = true;
    } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) ||
               py::isinstance(value, import_attr("numpy", "ndarray")) ||
               py::isinstance(value, import_attr("pandas", "Index")) ||
               py::isinstance(value, import_attr("pandas", "Series"))) {
        // An array of no dimensions cannot be iterated, so it has to leave before the loop below.
        if (py::isinstance(value, import_attr("numpy", "ndarray")) && py::int_(value.attr("ndim")).cast<long>() == 0)
            return;
        bool any_text = false;
        for (py::handle item : value) {
            names.push_back(py::reinterpret_borrow<py::object>(item));
            any_text = any_text || is_text(item);
        }
        // One text item is enough to refuse the whole sequence, and by then `names` holds the
        // other items as well, integers included.
        if (!any_text) return;
    } else {
        return;
    }
    std::string shown;
    // numpy's text scalars are shown as the text they hold ('a', not np.str_('a')).
    auto repr_of = [](const py::object& n) {
        if (!PyUnicode_Check(n.ptr())) return py::repr(n).cast<std::string>();
        // Gives an exact str for an instance of a subclass, as a new reference that
        // reinterpret_steal takes over.
        PyObject* plain = PyUnicode_FromObject(n.ptr());
        if (plain == nullptr) throw py::error_already_set();
        return py::repr(py::reinterpret_steal<py::object>(plain)).cast<std::string>();
    };
    for (const auto& n : names) shown += (shown.empty() ? "" : ", ") + repr_of(n);
    std::string message = who + ": " + argument + " takes column positions, not names: got " + shown + ".";
    if (py::isinstance(X, import_attr("pandas", "DataFrame"))) {
        py::list columns = X.attr("columns").attr("tolist")();
        std::string positions, absent;
        for (const auto& n : names) {
            long long at = -1;
            // The first match wins, so a label that occurs twice is reported at its leftmost
            // position.
            for (std::size_t i = 0; i < py::len(columns); ++i)
                if (eq(columns[i], n)) {
                    at = static_cast<long long>(i);
                    break;
                }
            // An integer that matches no label is kept as a position in its own right: [0,
            // 'Voltage'] with Voltage at position 3 suggests [0, 3]. Other items without a match
            // are listed as absent.
            if (at < 0 && !PyLong_Check(n.ptr()) && !is_integer(n)) {
                absent += (absent.empty() ? "" : ", ") + repr_of(n);
            } else {
                if (at < 0) at = py::int_(n).cast<long long>();
                positions += (positions.empty() ? "" : ", ") + std::to_string(at);
            }
        }
        const std::string data = std::string(" ") + data_name;
        // One absent name drops the suggestion altogether, because a list of only the names found
        // would be shorter than the one given.
        if (!absent.empty())
            message += data + " has no column " + absent + ".";
        else
            message += data + (names.size() == 1 ? " has it at position " : " has them at positions ") + positions +
                       ": " + argument + "=" + (single ? positions : "[" + positions + "]") + ".";
    }
    if (!note.empty()) message += " " + note;
    raise(exc_ValueError(), message);
}

void refuse_column_names_of(py::handle self, std::initializer_list<const char*> arguments, py::handle X) {
    // An attribute that `self` lacks reads as None, which refuse_column_names passes over.
    for (const char* argument : arguments)
        refuse_column_names(bind::getattr(self, argument, py::none()), class_name(self), argument, X);
}

void refuse_positions_past_of(py::handle self, std::initializer_list<const char*> arguments, py::handle X) {
    if (X.is_none() || !py::hasattr(X, "shape")) return;
    py::tuple shape = py::tuple(X.attr("shape"));
    if (py::len(shape) != 2) return;
    const long long width = py::int_(shape[1]).cast<long long>();
    // X without columns is refused by the estimator's own input check, in scikit-learn's
    // words ("0 feature(s) (shape=(n, 0)) while a minimum of 1 is required").
    if (width == 0) return;
    for (const char* argument : arguments) {
        py::object value = bind::getattr(self, argument, py::none());
        // Stays empty for None, text and other kinds of value, so the loop over the items then
        // checks nothing.
        std::vector<py::object> items;
        long long single = 0;
        if (try_index(value, single)) {  // one position, of any integer type
            items.push_back(value);
        } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) ||
                   (py::isinstance(value, import_attr("numpy", "ndarray")) &&
                    py::int_(value.attr("ndim")).cast<long>() == 1)) {
            for (py::handle item : value) items.push_back(py::reinterpret_borrow<py::object>(item));
        }
        for (const auto& item : items) {
            long long at = 0;
            // Python's bool is registered as Integral, so it needs its own test; without it True
            // would be checked as position 1.
            if (PyBool_Check(item.ptr()) || !py::isinstance(item, import_attr("numbers", "Integral"))) continue;
            at = py::int_(item).cast<long long>();
            // With a width of 3, positions -3 to 2 pass, while 3 and -4 are refused.
            if (at < width && at >= -width) continue;
            std::string has = "X has " + std::to_string(width) + (width == 1 ? " column" : " columns");
            has += " (positions 0 to " + std::to_string(width - 1) + ", or " + std::to_string(-width) +
                   " to -1 from the end)";
            raise(exc_ValueError(),
                  class_name(self) + ": " + argument + " holds column position " + std::to_string(at) + ", but " + has);
        }
    }
}

py::object positions_read_once(py::handle value) {
    // An iterator returns itself from iter(), whereas a list or an array returns a new object.
    // Building the list drains the iterator, so the caller must use the returned value from here
    // on.
    if (PyIter_Check(value.ptr()) && iter_of(value).is(value))
        return py::list(py::reinterpret_borrow<py::object>(value));
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace velmora::bind
