/*
 * Builds catalogue messages through this_module, to be raised or added to a caller's warning list,
 * and holds the argument and learning-type tests that the checks share.
 */
#include "common.hpp"

#include <string>

namespace velmora::frame_aide {

void raise_message(const char* message_id, py::tuple values) {
    py::object text = vb::get_message(this_module, message_id, std::move(values));
    vb::raise_with(vb::exc_Exception(), text);
}

void append_warning(py::handle warn_msg, const char* message_id, py::tuple values) {
    // Leaves before the lookup, so with None no message text is built.
    if (warn_msg.is_none()) return;
    py::object text = vb::get_message(this_module, message_id, std::move(values));
    warn_msg.attr("append")(text);
}

void expect_str(py::handle value, const char* param) {
    vb::check_exact_type(value, param, reinterpret_cast<PyObject*>(&PyUnicode_Type));
}

void expect_label(py::handle value, const char* param) {
    // An integer label such as 0 must skip expect_str, which would refuse it; str and None go on
    // to it.
    if (!vb::is_integer(value)) expect_str(value, param);
}

void expect_list(py::handle value, const char* param) {
    vb::check_exact_type(value, param, reinterpret_cast<PyObject*>(&PyList_Type));
}

// Not the complement of is_anomaly: a value equal to neither constant fails both, and get_cols_idx
// then returns an empty target list without raising.
bool is_forecasting(py::handle learning_type) {
    return vb::eq(learning_type, global("LEARNING_TYPE_TIMESERIES_FORECASTING"));
}

bool is_anomaly(py::handle learning_type) {
    return vb::eq(learning_type, global("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION"));
}

}  // namespace velmora::frame_aide
