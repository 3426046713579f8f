// User holdout checks: the same columns as the training frame, and no more than the
// allowed share of all rows.
#include "common.hpp"

namespace velmora::frame_aide {

py::object check_user_holdout_metadata(py::object /*self*/, py::object train_df, py::object holdout_df) {
    py::object train_width = train_df.attr("shape")[py::int_(1)];
    py::object holdout_width = holdout_df.attr("shape")[py::int_(1)];
    if (vb::ne(train_width, holdout_width)) raise_message("VELMORA0081E", py::make_tuple(holdout_width, train_width));
    py::list train_columns(train_df.attr("columns"));
    py::list holdout_columns(holdout_df.attr("columns"));
    if (vb::ne(train_columns, holdout_columns))
        raise_message("VELMORA0082E", py::make_tuple(holdout_columns, train_columns));
    return py::none();
}

py::object validate_user_holdout_len(py::object /*self*/, py::object train_df, py::object holdout_df,
                                     py::object learning_type, py::object holdout_size, py::object warn_msg) {
    expect_str(learning_type, "learning_type");
    expect_list(warn_msg, "warn_msg");

    py::object limits = global("INPUT_DATA_LIMITATION");
    if (!vb::contains(limits, learning_type)) return py::make_tuple(holdout_df, holdout_size);
    py::object ratio_threshold = limits[learning_type][global("ROW")][global("HOLDOUT_MAX_RATIO")];
    py::object total = py::int_(py::len(train_df)) + py::int_(py::len(holdout_df));
    py::object len_threshold = total * vb::float_of(ratio_threshold);

    const bool share_too_big = vb::gt(py::int_(1), holdout_size) && vb::gt(holdout_size, ratio_threshold);
    if (!share_too_big && !vb::gt(holdout_size, len_threshold)) return py::make_tuple(holdout_df, holdout_size);

    if (vb::lt(holdout_size, py::int_(1)))
        holdout_size = ratio_threshold;
    else
        holdout_size = vb::int_of(len_threshold);
    // The holdout is in ascending time order: the rows nearest the training data stay.
    holdout_df = holdout_df.attr("head")(vb::int_of(len_threshold));

    // The allowed share in words: the exact fraction one third is spelt out.
    py::object words = vb::eq(ratio_threshold, global("Fraction")(1, 3)) ? py::object(py::str("one third"))
                                                                         : vb::str_of(ratio_threshold);
    append_warning(warn_msg, "VELMORA0006W", py::make_tuple(words));
    return py::make_tuple(holdout_df, holdout_size);
}

}  // namespace velmora::frame_aide
