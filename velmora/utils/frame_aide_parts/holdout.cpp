// User holdout checks: the same columns as the training frame, and no more than the
// allowed share of the rows kept.
#include <algorithm>
#include <limits>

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

long long holdout_rows_allowed(py::handle ratio, long long train, long long given, long long cap) {
    auto within = [&](long long h) {
        return vb::le(py::int_(h), py::reinterpret_borrow<py::object>(ratio) * py::int_(std::min(train + h, cap)));
    };
    if (within(given)) return given;
    long long allowed = 0;
    for (long long step = given; step > 0; step /= 2)  // the largest h that fits, in halving steps
        while (allowed + step <= given && within(allowed + step)) allowed += step;
    return allowed;
}

py::tuple shorten_user_holdout(py::object holdout_df, py::object holdout_size, long long allowed, py::object ratio,
                               py::object warn_msg) {
    holdout_size = vb::lt(holdout_size, py::int_(1)) ? ratio : py::object(py::int_(allowed));
    // The holdout is in ascending time order: the rows nearest the training data stay.
    holdout_df = holdout_df.attr("head")(allowed);
    // The allowed share in words: the exact fraction one third is spelt out.
    py::object words = vb::eq(ratio, global("Fraction")(1, 3)) ? py::object(py::str("one third")) : vb::str_of(ratio);
    append_warning(warn_msg, "VELMORA0006W", py::make_tuple(words));
    return py::make_tuple(holdout_df, holdout_size);
}

py::object validate_user_holdout_len(py::object /*self*/, py::object train_df, py::object holdout_df,
                                     py::object learning_type, py::object holdout_size, py::object warn_msg) {
    expect_str(learning_type, "learning_type");
    expect_list(warn_msg, "warn_msg");

    py::object limits = global("INPUT_DATA_LIMITATION");
    if (!vb::contains(limits, learning_type)) return py::make_tuple(holdout_df, holdout_size);
    py::object ratio_threshold = limits[learning_type][global("ROW")][global("HOLDOUT_MAX_RATIO")];
    // Measured on the rows kept (the training rows and the holdout rows that stay): on all
    // the rows given, a shortened holdout would exceed its share of what remains.
    const long long allowed =
        holdout_rows_allowed(ratio_threshold, static_cast<long long>(py::len(train_df)),
                             static_cast<long long>(py::len(holdout_df)), std::numeric_limits<long long>::max());
    const bool share_too_big = vb::gt(py::int_(1), holdout_size) && vb::gt(holdout_size, ratio_threshold);
    if (!share_too_big && !vb::gt(holdout_size, py::int_(allowed))) return py::make_tuple(holdout_df, holdout_size);
    return shorten_user_holdout(holdout_df, holdout_size, allowed, ratio_threshold, warn_msg);
}

}  // namespace velmora::frame_aide
