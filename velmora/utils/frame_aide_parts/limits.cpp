// Row and column limits: holdout size against the holdout limits of the learning type,
// column count against the size class, training rows against the minimum, the warning
// threshold and the size class's maximum.
#include "common.hpp"

namespace velmora::frame_aide {

namespace {

// round(x, 3) as the interpreter rounds.
py::object round3(py::object x) { return vb::import_attr("builtins", "round")(x, 3); }

}  // namespace

// Returns the holdout size as a row count, whether the request came as a share or a count. Without
// a user holdout the request is checked against the limits of the learning type; with one, the
// passed size is ignored and replaced by that frame's length. A learning type missing from the
// limits table goes straight to the final conversion.
py::object validate_input_data(py::object self, py::object df, py::object learning_type, py::object holdout_size,
                               py::object warn_msg, py::object holdout_df) {
    expect_str(learning_type, "learning_type");
    expect_list(warn_msg, "warn_msg");
    if (df.is_none()) raise_message("VELMORA0069E");
    py::int_ n_samples(py::len(df));

    if (holdout_df.is_none()) {
        py::object limits = global("INPUT_DATA_LIMITATION");
        if (vb::contains(limits, learning_type)) {
            py::object row = limits[learning_type][global("ROW")];
            py::object ratio_threshold = row[global("HOLDOUT_MAX_RATIO")];
            // The ratio limit in whole rows, with the fraction dropped: 1003 rows at a ratio of
            // 0.2 give 200, not 201.
            py::object len_threshold = vb::int_of(n_samples * vb::float_of(ratio_threshold));
            const bool anomaly = is_anomaly(learning_type);
            // Filled for anomaly learning types only. Elsewhere they stay null handles, so nothing
            // outside the anomaly branch may read them.
            py::object holdout_max_num, holdout_min_num;
            if (anomaly) {
                holdout_max_num = row[global("HOLDOUT_MAX")];
                holdout_min_num = row[global("HOLDOUT_MIN")];
            }
            if (vb::le(holdout_size, py::int_(0))) raise_message("VELMORA0095E", py::make_tuple(holdout_size));
            py::float_ one(1.0);
            if (anomaly) {
                // A share is judged by the whole rows it yields: 0.05 of 90 rows is 4.5, so 4 is
                // compared with the minimum. The error reports the minimum as a share too, to
                // match what the user gave.
                if (vb::lt(holdout_size, one) && vb::lt(vb::int_of(holdout_size * n_samples), holdout_min_num))
                    raise_message("VELMORA0098E",
                                  py::make_tuple(holdout_size, round3(vb::float_of(holdout_min_num) / n_samples)));
                if (vb::gt(holdout_size, one) && vb::lt(holdout_size, holdout_min_num))
                    raise_message("VELMORA0097E", py::make_tuple(holdout_size, holdout_min_num));
                // The tighter of the two caps wins. With 10000 rows, a ratio of 0.2 and a maximum
                // of 1000, the ratio allows 2000, so the threshold is 1000; a share of 0.3 exceeds
                // 1000 / 10000 and is cut to 1000 rows.
                py::object threshold = vb::lt(holdout_max_num, len_threshold) ? holdout_max_num : len_threshold;
                // 1.0 > holdout_size > threshold / n_samples, the division only when needed.
                if (vb::gt(one, holdout_size) && vb::gt(holdout_size, vb::float_of(threshold) / n_samples)) {
                    py::object actual_ratio = round3(vb::float_of(threshold) / n_samples);
                    append_warning(warn_msg, "VELMORA0013W", py::make_tuple(holdout_size, actual_ratio, actual_ratio));
                    // From here the size is a row count, no longer a share. It equals the
                    // threshold, so the next test does not warn a second time.
                    holdout_size = threshold;
                }
                if (vb::gt(holdout_size, threshold)) {
                    append_warning(warn_msg, "VELMORA0012W", py::make_tuple(holdout_size, threshold, threshold));
                    holdout_size = threshold;
                }
            } else if (is_forecasting(learning_type)) {
                // Forecasting refuses an oversized holdout where the anomaly branch shortens it
                // with a warning. Counts are measured against the row limit here, shares against
                // the ratio itself in the next test.
                if (vb::gt(holdout_size, len_threshold))
                    raise_message("VELMORA0101E",
                                  py::make_tuple(holdout_size, vb::int_of(len_threshold), ratio_threshold));
                if (vb::gt(py::int_(1), holdout_size) && vb::gt(holdout_size, ratio_threshold))
                    raise_message("VELMORA0102E", py::make_tuple(holdout_size, ratio_threshold));
            }
        }
    } else {
        // Looked up on the Python object, so an override there takes effect. It raises when the
        // columns differ, before the length is used.
        self.attr("check_user_holdout_metadata")(df, holdout_df);
        holdout_size = py::int_(py::len(holdout_df));  // the user holdout decides the size
        if (vb::eq(holdout_size, py::int_(0))) raise_message("VELMORA0070E", py::make_tuple(holdout_size, n_samples));
    }

    // A share below 1 becomes a row count; counts are truncated toward zero.
    py::object kind = global("np").attr("asarray")(holdout_size).attr("dtype").attr("kind");
    // Only a floating value below 1 is taken as a share: 0.2 of 1003 rows returns 200, while 50.0
    // falls through and returns 50.
    if (vb::eq(kind, py::str("f")) && vb::lt(holdout_size, py::int_(1))) return vb::int_of(n_samples * holdout_size);
    return vb::int_of(holdout_size);
}

// Picks one column count by learning type and compares it with the maximum of the size class. A
// learning type or size class without an entry in the table passes unchecked.
py::object validate_input_data_col_num(py::object /*self*/, py::object learning_type, py::object tshirt_size,
                                       py::object target_columns, py::object feature_columns) {
    expect_str(learning_type, "learning_type");
    expect_str(tshirt_size, "tshirt_size");
    expect_list(target_columns, "target_columns");
    expect_list(feature_columns, "feature_columns");

    // Roles gathered for the error text, in step with the count below.
    py::list col_role;
    py::object col_num = py::int_(0);
    if (is_forecasting(learning_type) && !target_columns.is_none()) {
        col_role.append(global("COLUMN_ROLE_TARGET"));
        col_num = py::int_(py::len(target_columns));
        // Supporting features beyond the targets' count decide the count instead.
        if (py::len(target_columns) < py::len(feature_columns)) {
            // Two targets with five supporting features are judged as 5, not 7. The target role
            // stays in the list, so the error names both.
            col_role.append(global("COLUMN_ROLE_SUPPORTING_FEATURE"));
            col_num = py::int_(py::len(feature_columns));
        }
    } else if (is_anomaly(learning_type) && !feature_columns.is_none()) {
        col_role.append(global("COLUMN_ROLE_FEATURE"));
        col_num = py::int_(py::len(feature_columns));
    }

    py::object limits = global("INPUT_DATA_LIMITATION");
    // The order matters: the size class is looked up only once the learning type is known to be in
    // the table.
    if (vb::contains(limits, learning_type) && vb::contains(limits[learning_type], tshirt_size)) {
        py::object col_max = limits[learning_type][tshirt_size][global("COLUMN")][global("MAX")];
        if (vb::gt(col_num, col_max)) {
            py::object col_role_str;
            if (col_role.size() == 1) {
                col_role_str = col_role[0];
            } else {
                py::list texts;
                for (py::handle r : col_role) texts.append(vb::str_of(r));
                col_role_str = py::str(" and ").attr("join")(texts);
            }
            raise_message("VELMORA0093E", py::make_tuple(col_role_str, vb::str_of(col_max)));
        }
    }
    return py::none();
}

// Refuses too few rows, warns on few, and cuts too many. The cut yields a new frame, so callers
// must go on with the returned one.
py::object validate_data_len(py::object /*self*/, py::object df, py::object learning_type, py::object tshirt_size,
                             py::object warn_msg) {
    expect_str(learning_type, "learning_type");
    expect_str(tshirt_size, "tshirt_size");
    expect_list(warn_msg, "warn_msg");

    py::int_ df_len(py::len(df));
    py::object limits = global("INPUT_DATA_LIMITATION");
    if (!vb::contains(limits, learning_type)) return df;
    py::object by_type = limits[learning_type];
    py::object row = by_type[global("ROW")];
    py::object row_min = row[global("MIN")];
    const bool forecasting = is_forecasting(learning_type);
    if (forecasting && vb::lt(df_len, row_min)) raise_message("VELMORA0084E", py::make_tuple(vb::str_of(row_min)));
    if (!forecasting && is_anomaly(learning_type) && vb::lt(df_len, row_min))
        raise_message("VELMORA0096E", py::make_tuple(vb::str_of(row_min)));
    // The bound is inclusive. With a minimum of 50 and a threshold of 200, 49 rows are refused, 50
    // to 200 are warned about and 201 pass quietly. The threshold entry is read for forecasting
    // only.
    if (forecasting && vb::le(df_len, row[global("THRESHOLD")])) append_warning(warn_msg, "VELMORA0007W");
    if (vb::contains(by_type, tshirt_size)) {
        py::object row_max = by_type[tshirt_size][global("ROW")][global("MAX")];
        // With a maximum of 1000, a frame of 1200 rows loses its first 200, and one of exactly
        // 1000 is left whole without a warning.
        if (vb::gt(df_len, row_max)) {
            // The newest rows are kept: the frame is in ascending time order.
            df = df.attr("tail")(row_max);
            append_warning(warn_msg, "VELMORA0005W", py::make_tuple(vb::str_of(row_max)));
        }
    }
    return df;
}

}  // namespace velmora::frame_aide
