// Request validation and column resolution: learning type, required column arguments,
// size class; column labels and positions of one role turned into positions.
#include "common.hpp"
#include "bind/reading.hpp"

namespace velmora::frame_aide {

py::object validate_input_params(py::object /*self*/, py::object learning_type, py::object target_columns,
                                 py::object feature_columns, py::object user_holdout_df, py::object tshirt_size) {
    expect_str(learning_type, "learning_type");
    expect_str(tshirt_size, "tshirt_size");

    py::object forecasting = global("LEARNING_TYPE_TIMESERIES_FORECASTING");
    py::object anomaly = global("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION");
    const bool is_fc = vb::eq(learning_type, forecasting);
    const bool is_ad = !is_fc && vb::eq(learning_type, anomaly);
    if (!is_fc && !is_ad) {
        py::object supported = vb::str_of(forecasting) + py::str("  or ") + vb::str_of(anomaly);
        raise_message("VELMORA0068E", py::make_tuple(supported, learning_type));
    }
    // Only None counts as missing; an empty list is left to the role rules of get_cols_idx.
    if (is_fc && target_columns.is_none()) {
        py::object role = global("COLUMN_ROLE_TARGET");
        raise_message("VELMORA0092E", py::make_tuple(role, role));
    }
    if (is_ad && feature_columns.is_none()) {
        py::object role = global("COLUMN_ROLE_FEATURE");
        raise_message("VELMORA0092E", py::make_tuple(role, role));
    }
    if (is_ad && !user_holdout_df.is_none()) raise_message("VELMORA0094E");

    py::tuple sizes = py::make_tuple(global("TSHIRT_SIZE_SMALL"), global("TSHIRT_SIZE_MEDIUM"),
                                     global("TSHIRT_SIZE_LARGE"), global("TSHIRT_SIZE_EXTRA_LARGE"));
    bool supported_size = false;
    for (py::handle s : sizes) {
        if (vb::eq(tshirt_size, s)) {
            supported_size = true;
            break;
        }
    }
    if (!supported_size) {
        py::list names;
        for (py::handle s : sizes) names.append(vb::str_of(s));
        py::object size_list = py::str("[") + py::str(", ").attr("join")(names) + py::str("]");
        raise_message("VELMORA0103E", py::make_tuple(tshirt_size, size_list));
    }
    return py::none();
}

py::object get_cols_idx(py::object /*self*/, py::object df, py::object cols, py::object col_role,
                        py::object learning_type, py::object warn_msg) {
    expect_list(cols, "cols");
    expect_str(col_role, "col_role");
    expect_str(learning_type, "learning_type");
    expect_list(warn_msg, "warn_msg");

    py::list df_columns(df.attr("columns"));
    const Py_ssize_t ncols = static_cast<Py_ssize_t>(df_columns.size());
    py::int_ zero(0);
    py::int_ count(ncols);
    py::list col_idx;

    // `cols` of None fails here, as iterating over None does.
    py::iterator it = py::iter(cols);
    for (py::handle entry : it) {
        py::object col = py::reinterpret_borrow<py::object>(entry);
        bool resolved = false;
        if (PyLong_Check(col.ptr()) || vb::is_integer(col)) {  // bool is an int: False is 0, True is 1
            if (vb::le(zero, col) && vb::lt(col, count)) {
                col_idx.append(vb::plain_integer(col));  // numpy's integers too, as an int
                resolved = true;
            }
        } else if (PyUnicode_Check(col.ptr())) {
            if (vb::contains(df_columns, col)) {
                col_idx.append(df_columns.attr("index")(col));
                resolved = true;
            }
        } else if (PyFloat_Check(col.ptr())) {
            // A float is a position truncated toward zero; NaN and infinities fail in int().
            py::object pos = vb::int_of(col);
            if (vb::le(zero, pos) && vb::lt(pos, count)) {
                col_idx.append(pos);
                resolved = true;
            }
        }
        if (!resolved) append_warning(warn_msg, "VELMORA0016W", py::make_tuple(vb::str_of(col)));
    }

    auto reference_list = [&]() {
        py::list refs;
        for (py::handle x : cols) refs.append(vb::str_of(x));
        return refs;
    };
    // An integer is a position, also when the frame's labels are integers: a reference
    // that only a label matches is named, with the position that reaches its column.
    auto raise_unresolved = [&](const char* message_id) {
        std::string hint;
        for (py::handle x : cols) {
            if (!vb::is_integer(x) || (vb::le(zero, x) && vb::lt(x, count))) continue;
            if (!vb::contains(df_columns, x)) continue;
            hint += std::string(hint.empty() ? "" : "; ") + vb::message_text(x) +
                    " is the label of the column at position " +
                    vb::message_text(df_columns.attr("index")(x));
        }
        py::object text = vb::get_message(this_module, message_id, py::make_tuple(col_role, reference_list()));
        if (!hint.empty())
            text = text + py::str(" Integer column references are positions (0 to " + std::to_string(ncols - 1) +
                                  "), not labels: " + hint + ".");
        vb::raise_with(vb::exc_Exception(), text);
    };

    if (vb::eq(col_role, global("COLUMN_ROLE_TARGET"))) {
        if (is_forecasting(learning_type) && col_idx.empty()) raise_unresolved("VELMORA0072E");
        if (is_anomaly(learning_type)) col_idx.attr("sort")();
        return col_idx;
    }
    if (vb::eq(col_role, global("COLUMN_ROLE_FEATURE"))) {
        if (is_anomaly(learning_type)) {
            if (col_idx.empty()) raise_unresolved("VELMORA0072E");
            col_idx.attr("sort")();
        }
        return col_idx;
    }
    if (vb::eq(col_role, global("COLUMN_ROLE_TIMESTAMP")) || vb::eq(col_role, global("COLUMN_ROLE_ANOMALY_LABEL"))) {
        if (col_idx.empty()) raise_unresolved("VELMORA00104E");
        return col_idx[0];
    }
    return col_idx;
}

py::object check_time_col_specified_twice(py::object /*self*/, py::object time_col_idx, py::object time_col_name,
                                          py::object other_col_idx, py::object col_role) {
    expect_label(time_col_name, "time_col_name");
    expect_list(other_col_idx, "other_col_idx");
    // Membership by equality; None fails here as `in None` does.
    if (vb::contains(other_col_idx, time_col_idx))
        raise_message("VELMORA0074E", py::make_tuple(vb::str_of(time_col_name), col_role));
    return py::none();
}

}  // namespace velmora::frame_aide
