#include "common.hpp"

#include <string>

namespace velmora::frame_aide {

void raise_message(const char* message_id, py::tuple values) {
    py::object text = vb::get_message(module_ref, message_id, std::move(values));
    vb::raise_with(vb::exc_Exception(), text);
}

void append_warning(py::handle warn_msg, const char* message_id, py::tuple values) {
    if (warn_msg.is_none()) return;
    py::object text = vb::get_message(module_ref, message_id, std::move(values));
    warn_msg.attr("append")(text);
}

void expect_str(py::handle value, const char* param) {
    vb::check_exact_type(value, param, reinterpret_cast<PyObject*>(&PyUnicode_Type));
}

void expect_list(py::handle value, const char* param) {
    vb::check_exact_type(value, param, reinterpret_cast<PyObject*>(&PyList_Type));
}

namespace {

bool compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (r == nullptr) throw py::error_already_set();
    const int truth = PyObject_IsTrue(r);
    Py_DECREF(r);
    if (truth < 0) throw py::error_already_set();
    return truth == 1;
}

py::object steal_or_throw(PyObject* r) {
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

}  // namespace

bool py_eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
bool py_ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }
bool py_lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
bool py_le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
bool py_gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }

bool py_contains(py::handle container, py::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object py_int(py::handle v) { return steal_or_throw(PyNumber_Long(v.ptr())); }
py::object py_float(py::handle v) { return steal_or_throw(PyNumber_Float(v.ptr())); }
py::object py_str(py::handle v) { return steal_or_throw(PyObject_Str(v.ptr())); }

std::vector<py::object> unpack(py::handle value, std::size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            vb::raise(vb::exc_TypeError(),
                      std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> items;
    while (items.size() <= count) {
        PyObject* next = PyIter_Next(iterator.ptr());
        if (next == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        items.push_back(py::reinterpret_steal<py::object>(next));
    }
    if (items.size() > count)
        vb::raise(vb::exc_ValueError(), "too many values to unpack (expected " + std::to_string(count) + ")");
    if (items.size() < count)
        vb::raise(vb::exc_ValueError(), "not enough values to unpack (expected " + std::to_string(count) +
                                            ", got " + std::to_string(items.size()) + ")");
    return items;
}

bool is_forecasting(py::handle learning_type) {
    return py_eq(learning_type, global("LEARNING_TYPE_TIMESERIES_FORECASTING"));
}

bool is_anomaly(py::handle learning_type) {
    return py_eq(learning_type, global("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION"));
}

}  // namespace velmora::frame_aide
