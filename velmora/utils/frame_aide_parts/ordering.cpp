// Time-ordered preparation: repeated timestamps refused, frames parsed and sorted by
// time, sampling regularity checked, the user holdout required to follow the training
// rows and appended to them.
#include <cstdint>
#include <string>
#include <vector>

#include "bind/repeats.hpp"
#include "bind/row_names.hpp"
#include "common.hpp"
#include "core/frame/step_stats.hpp"

namespace velmora::frame_aide {

namespace cf = velmora::core::frame;

namespace {

// Relative deviation of the steps, in percent, above which sampling counts as irregular.
constexpr double kIrregularPercent = 20.0;

py::object in_the_data(py::handle data_type) {
    return py::str(" in the ") + vb::str_of(data_type.attr("value")) + py::str(" data");
}

// A time span's total seconds in whole microseconds, as datetime.timedelta counts them
// and the native steps do: pandas 3's own total_seconds counts nanoseconds, and on
// pandas 2 a span in seconds or milliseconds leaves datetime.timedelta's fields unset;
// days, seconds and microseconds are right in either.
py::object span_seconds(py::handle d) {
    py::object days = d.attr("days"), seconds = d.attr("seconds"), microseconds = d.attr("microseconds");
    py::object micro = (days * py::int_(86400) + seconds) * py::int_(1000000) + microseconds;
    return micro / py::int_(1000000);
}

// Steps of a numeric or datetime64 column as doubles (seconds for date-times), or false
// when the column needs the general path (objects, units other than s, ms, us and ns, NaT).
bool native_steps(py::object column, std::vector<double>& steps) {
    py::object np = global("np");
    py::object values = column.attr("values");
    if (!py::isinstance<py::array>(values)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(values);
    if (arr.ndim() != 1) return false;
    const char kind = arr.dtype().kind();
    const py::ssize_t n = arr.size();
    if (n < 3) return false;  // too few steps: the exact path raises the statistics error
    steps.resize(static_cast<std::size_t>(n - 1));
    if (kind == 'M') {
        // in the column's own unit: pandas 3 makes microsecond columns, and a user's may be
        // in seconds or milliseconds on pandas 2 as well
        py::tuple unit = np.attr("datetime_data")(arr.dtype());
        if (!vb::eq(unit[1], py::int_(1))) return false;
        const std::string name = unit[0].cast<std::string>();
        const std::int64_t per_second = name == "s"    ? 1
                                        : name == "ms" ? 1000
                                        : name == "us" ? 1000000
                                        : name == "ns" ? 1000000000
                                                       : 0;
        if (per_second == 0) return false;
        auto ticks = vb::as_int64s(arr.attr("view")("i8"));
        return cf::datetime_steps_as_seconds(ticks.data(), static_cast<std::size_t>(n), per_second, steps.data());
    }
    if (kind == 'f') {
        auto f = vb::as_doubles(arr);
        cf::float_steps(f.data(), static_cast<std::size_t>(n), steps.data());
        return true;
    }
    if (kind == 'i' || (kind == 'u' && arr.itemsize() < 8)) {
        auto i = vb::as_int64s(arr);
        cf::int_steps(i.data(), static_cast<std::size_t>(n), steps.data());
        return true;
    }
    return false;
}

}  // namespace

py::object validate_time_interval(py::object /*self*/, py::object df, py::object time_col, py::object warn_msg,
                                  py::object data_type) {
    expect_label(time_col, "time_col");
    expect_list(warn_msg, "warn_msg");
    py::object column = df[time_col];

    bool all_equal = false;
    bool irregular = false;
    std::vector<double> steps;
    cf::SpacingStats judged;
    if (native_steps(column, steps)) judged = cf::judge_spacing(steps.data(), steps.size(), kIrregularPercent);
    if (judged.verdict != cf::Spacing::Undecided) {
        all_equal = judged.verdict == cf::Spacing::AllEqual;
        irregular = judged.verdict == cf::Spacing::Uneven;
    } else {
        // Exact path: the differences of consecutive timestamps (time spans as total
        // seconds), their exact mean and sample standard deviation.
        py::list timestamps = column.attr("to_list")();
        py::object timedelta = global("datetime").attr("timedelta");
        py::list timedeltas;
        for (std::size_t i = 1; i < timestamps.size(); ++i) {
            py::object d = timestamps[i] - timestamps[i - 1];
            if (py::isinstance(d, timedelta)) d = span_seconds(d);
            timedeltas.append(d);
        }
        // A frame of one row has no step to judge, and a single step cannot vary: two rows
        // are judged only on whether their timestamps are equal.
        if (timedeltas.empty()) return py::none();
        py::object statistics = vb::import("statistics");
        py::object td_mean = statistics.attr("mean")(timedeltas);
        all_equal = vb::eq(td_mean, py::int_(0));
        if (!all_equal && timedeltas.size() >= 2) {
            py::object td_stdev = statistics.attr("stdev")(timedeltas);
            py::object relative_dev = (py::float_(100.0) * td_stdev) / td_mean;
            irregular = vb::gt(relative_dev, py::float_(kIrregularPercent));
        }
    }
    if (all_equal) raise_message("VELMORA0071E", py::make_tuple(time_col, in_the_data(data_type)));
    if (irregular) append_warning(warn_msg, "VELMORA0004W", py::make_tuple(in_the_data(data_type)));
    return py::none();
}

py::object check_user_holdout_newer(py::object /*self*/, py::object train_df, py::object holdout_df,
                                    py::object time_col) {
    expect_label(time_col, "time_col");
    py::object last_train = train_df[time_col].attr("iat")[py::int_(-1)];
    py::object first_holdout = holdout_df[time_col].attr("iat")[py::int_(0)];
    if (vb::gt(last_train, first_holdout)) raise_message("VELMORA0087E");
    return py::none();
}

py::object process_data_by_time_col(py::object self, py::object df, py::object holdout_df, py::object time_col,
                                    py::object learning_type, py::object holdout_size, py::object warn_msg) {
    expect_label(time_col, "time_col");
    expect_str(learning_type, "learning_type");
    expect_list(warn_msg, "warn_msg");
    py::object pd = global("pd");

    auto holdout_len_and_join = [&]() {
        auto checked = vb::unpack(
            self.attr("validate_user_holdout_len")(df, holdout_df, learning_type, holdout_size, warn_msg), 2);
        holdout_df = checked[0];
        holdout_size = checked[1];
        py::list frames;
        frames.append(df);
        frames.append(holdout_df);
        df = pd.attr("concat")(frames, py::arg("ignore_index") = true, py::arg("sort") = false);
    };

    if (!time_col.is_none()) {
        py::list subset;
        subset.append(time_col);
        // Raw values, before parsing; two missing timestamps count as repeated.  The message
        // says which timestamps repeat.
        py::object repeated = df.attr("duplicated")(py::arg("subset") = subset);
        if (py::bool_(repeated.attr("any")()))
            vb::raise_with(vb::exc_Exception(), vb::get_message(this_module, "VELMORA0075E") + py::str(" ") +
                                                    py::str(vb::repeated_entries(df[time_col], "timestamp") + "."));

        py::object data_type = global("DataType");
        // Parsing removes the rows without a timestamp: said, not silent.
        auto say_removed = [&](py::handle frame, py::handle kind) {
            py::object missing = frame[subset].attr("isna")().attr("any")(py::arg("axis") = 1).attr("to_numpy")();
            std::vector<std::size_t> at;
            for (py::handle i : global("np").attr("flatnonzero")(missing)) at.push_back(i.cast<std::size_t>());
            if (!at.empty())
                append_warning(warn_msg, "VELMORA0107W",
                               py::make_tuple(in_the_data(kind), vb::RowNames(frame).rows(at)));
        };
        if (!holdout_df.is_none()) {
            say_removed(df, data_type.attr("TRAINING"));
            say_removed(holdout_df, data_type.attr("HOLDOUT"));
            self.attr("parse_time_col")(df, time_col, data_type.attr("TRAINING"));
            const py::int_ given(py::len(holdout_df));
            self.attr("parse_time_col")(holdout_df, time_col, data_type.attr("HOLDOUT"));
            // A holdout whose every row lacked its timestamp is as empty as one given without rows.
            if (py::len(holdout_df) == 0)
                raise_message("VELMORA0070E", py::make_tuple(py::int_(0), py::int_(py::len(df))));
            // A size that counted the rows given counts the rows that keep their timestamps: the
            // rows removed are said above, not taken for a holdout too long.
            if (vb::eq(holdout_size, given)) holdout_size = py::int_(py::len(holdout_df));
        } else {
            say_removed(df, data_type.attr("INPUT"));
            self.attr("parse_time_col")(df, time_col, data_type.attr("INPUT"));
        }
        df = df.attr("sort_values")(py::arg("by") = time_col);
        self.attr("validate_time_interval")(df, time_col, warn_msg, data_type.attr("INPUT"));
        if (!holdout_df.is_none()) {
            holdout_df = holdout_df.attr("sort_values")(py::arg("by") = time_col);
            self.attr("check_user_holdout_newer")(df, holdout_df, time_col);
            self.attr("validate_time_interval")(holdout_df, time_col, warn_msg, data_type.attr("HOLDOUT"));
            holdout_len_and_join();
        }
    } else if (!holdout_df.is_none()) {
        holdout_len_and_join();
    }
    return py::make_tuple(df, holdout_df, holdout_size);
}

}  // namespace velmora::frame_aide
