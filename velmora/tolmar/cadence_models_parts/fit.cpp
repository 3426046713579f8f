// CadenceModel.fit and the multiplicative Holt-Winters start-up.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind/reading.hpp"
#include "bind/column_args.hpp"
#include "bind/feature_names.hpp"
#include "bind/within.hpp"
#include "common.hpp"
#include "core/engine/model.hpp"
#include "core/engine/value_limit.hpp"

namespace velmora::cadence_models {

namespace eng = velmora::core::engine;

namespace {

// Why the last multiplicative Holt-Winters start-up found no model, left by
// initialize_hw_multiplicative for the fit that called it (and taken away by it).
constexpr const char* kHwStartFailure = "_hw_start_failure";

bool has(py::handle self, const char* name) { return vb::hasattr(self, name); }
py::object all_args_kw(py::object self) { return py::dict(self.attr("all_args")); }
py::object new_model(py::object self) {
    py::object made = self.attr("_getModel")(**py::reinterpret_borrow<py::dict>(all_args_kw(self)));
    // Datetimes of a zone with daylight saving: the model steps by the zone's calendar
    // (days at local midnight stay at local midnight), as it would given the datetimes.
    py::object zone = vb::getattr(self, "_time_zone", py::none());
    if (!zone.is_none() && vb::hasattr(made, "_use_time_zone")) made.attr("_use_time_zone")(zone);
    return made;
}
py::object column(py::handle X, long long c) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(c))];
}

// What a training pass left out: rows without a value (NaN: a gap), rows whose time stamp
// repeats that of the row before them (a repeated hour of naive local time; rows out of
// order are refused before training) and rows the engine refused.  Training goes on with the rows
// after them.
struct Skipped {
    long long gaps = 0, repeats = 0, refused = 0;
    // Rows whose target has a value but a driver (exogenous column) has none, by the
    // driver's position among the drivers: the first such driver of each row.
    std::vector<long long> driver_gaps;
    // Rows whose first driver without a usable value holds one the engine refuses
    // (infinite, or beyond its limit), by the driver's position as above.
    std::vector<long long> driver_refused;
    py::object first_time = py::none();
    py::object first_refused = py::none();  // time stamp of the first repeat or refusal
    py::object cause = py::none();
    long long for_drivers() const {
        long long n = 0;
        for (long long k : driver_gaps) n += k;
        for (long long k : driver_refused) n += k;
        return n;
    }
    long long total() const { return gaps + for_drivers() + repeats + refused; }
    bool any() const { return total() > 0; }
    // Rows the engine could not take (a gap is no such row: the model spans it).
    bool lost() const { return repeats + refused > 0; }
    void add(const Skipped& o) {
        if (!any()) first_time = o.first_time;
        if (!lost()) first_refused = o.first_refused;
        if (cause.is_none()) cause = o.cause;
        gaps += o.gaps;
        if (driver_gaps.size() < o.driver_gaps.size()) driver_gaps.resize(o.driver_gaps.size());
        for (std::size_t j = 0; j < o.driver_gaps.size(); ++j) driver_gaps[j] += o.driver_gaps[j];
        if (driver_refused.size() < o.driver_refused.size()) driver_refused.resize(o.driver_refused.size());
        for (std::size_t j = 0; j < o.driver_refused.size(); ++j) driver_refused[j] += o.driver_refused[j];
        repeats += o.repeats;
        refused += o.refused;
    }
};

bool is_gap(py::handle v) {
    double x = 0.0;
    return vb::try_real(v, x) && std::isnan(x);
}

// A number the engine does not take: infinite, or beyond its limit (NaN is a gap).
bool is_refused(py::handle v) {
    double x = 0.0;
    return vb::try_real(v, x) && !std::isnan(x) && !eng::within_value_limit(x);
}

// The rows into the engine model; the rows it refuses are counted.  They go in as one
// batch, which the engine takes whole or not at all (the model left as it was); only a
// batch it refuses goes in again one update_model(time stamp, value) per row.
Skipped update_rows(py::handle model, py::list timestamps, py::list values) {
    py::object update = model.attr("update_model");
    const std::size_t n = py::len(values);
    Skipped skipped;
    if (n > 0) {
        try {
            update(timestamps, values);
            return skipped;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        try {
            update(timestamps[i], values[i]);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            if (!skipped.any()) skipped.first_time = timestamps[i];
            if (!skipped.lost()) skipped.first_refused = timestamps[i];
            if (skipped.cause.is_none()) skipped.cause = e.value();
            ++skipped.refused;
        }
    }
    return skipped;
}

// Whether the time stamps increase strictly, by one whole-array test; false also when
// they do not convert to 64-bit integers.
bool stamps_in_order(py::handle times) {
    try {
        if (py::len(times) < 2) return true;
        py::object t = np().attr("asarray")(times, py::arg("dtype") = np().attr("int64"));
        return vb::truth(np().attr("all")(np().attr("diff")(t) > py::int_(0)));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// Whether every row of a series can be trained on, found by whole-array checks (millions
// of rows are not visited one object at a time): every value a number and not NaN (with
// `by_time`: finite) and every time stamp later than the one before it (`in_order`: known
// already).  False (the rows are then visited one by one) also when the lists do not
// convert to such arrays.
bool all_trainable(py::handle values, py::handle times, bool by_time, bool in_order = false) {
    try {
        py::object v = np().attr("asarray")(values, py::arg("dtype") = np().attr("float64"));
        // By time: the values the engine takes (finite, within its limit; NaN compares false).
        py::object fine = by_time ? np().attr("less_equal")(np().attr("abs")(v), py::float_(eng::kLargestValue))
                                  : np().attr("logical_not")(np().attr("isnan")(v));
        if (!vb::truth(fine.attr("all")())) return false;
        return !by_time || in_order || stamps_in_order(times);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// The rows a model can be trained on: leaves out the rows whose value (or, with
// exogenous rows, any of the row's values) is NaN and, when `by_time`, the rows whose
// value is infinite or whose time stamp is not later than that of the last row kept; with
// `engine_values` (the exogenous kinds, which see no time stamps and would refuse the whole
// fit for one such row), also those whose value or a driver's the engine refuses.
// `values`, `times` and `exog_rows` keep the other rows, in order.  Sizes derived from
// the rows kept match what the model is given, so no row the engine would refuse can
// keep a model from starting.
Skipped trainable_rows(py::handle self, py::list& values, py::list& times, py::list* exog_rows, bool by_time,
                       bool engine_values = false) {
    Skipped skipped;
    const std::size_t n = py::len(values);
    if (exog_rows == nullptr && n > 0 && all_trainable(values, times, by_time || engine_values, !by_time))
        return skipped;
    py::list kept_values, kept_times, kept_rows;
    bool have_last = false;
    long long last = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A row without a target value is the target's gap; else the first driver
        // without a value is what leaves it out.
        const bool target_gap = is_gap(values[i]);
        long long driver = -1;
        bool driver_refused = false;
        if (!target_gap && exog_rows != nullptr) {
            long long j = 0;
            for (py::handle v : py::object((*exog_rows)[i])) {
                driver_refused = engine_values && is_refused(v);
                if (driver_refused || is_gap(v)) {
                    driver = j;
                    break;
                }
                ++j;
            }
        }
        if (target_gap || driver >= 0) {
            if (!skipped.any()) skipped.first_time = times[i];
            if (target_gap) {
                ++skipped.gaps;
            } else {
                std::vector<long long>& by_driver = driver_refused ? skipped.driver_refused : skipped.driver_gaps;
                if (by_driver.size() <= static_cast<std::size_t>(driver))
                    by_driver.resize(static_cast<std::size_t>(driver) + 1);
                ++by_driver[static_cast<std::size_t>(driver)];
            }
            continue;
        }
        if (by_time || engine_values) {
            double x = 0.0;
            std::string why;
            const bool refused = vb::try_real(values[i], x) && !eng::within_value_limit(x);
            if (refused)
                why = "the value at time stamp " + stamp_text(self, times[i]) + " is " +
                      vb::str_of(values[i]).cast<std::string>() +
                      (std::isfinite(x) ? ", beyond " + vb::str_of(py::float_(eng::kLargestValue)).cast<std::string>() +
                                              ", the largest magnitude the engine takes"
                                        : std::string());
            else if (by_time && have_last && vb::to_index(times[i]) <= last)
                why = "time stamp " + stamp_text(self, times[i]) + " is not later than the one before it, " +
                      stamp_text(self, py::int_(last));
            if (!why.empty()) {
                if (!skipped.any()) skipped.first_time = times[i];
                if (!skipped.lost()) skipped.first_refused = times[i];
                if (skipped.cause.is_none()) skipped.cause = py::str(why);
                ++(refused ? skipped.refused : skipped.repeats);
                continue;
            }
            have_last = true;
            if (by_time) last = vb::to_index(times[i]);
        }
        kept_values.append(values[i]);
        kept_times.append(times[i]);
        if (exog_rows != nullptr) kept_rows.append((*exog_rows)[i]);
    }
    if (!skipped.any()) return skipped;
    values = kept_values;
    times = kept_times;
    if (exog_rows != nullptr) *exog_rows = kept_rows;
    return skipped;
}

// trainable_rows of one series (an array) with the training time stamps.
Skipped trainable_series(py::handle self, py::handle series, py::list timestamps, py::list& values, py::list& times,
                         bool by_time, bool in_order = false) {
    py::object column = np().attr("asarray")(series);
    values = column.attr("tolist")();
    times = py::list(timestamps);
    if (py::len(values) > 0 && all_trainable(column, times, by_time, in_order)) return Skipped{};
    return trainable_rows(self, values, times, nullptr, by_time);
}

// `drivers` names the drivers of the rows given to trainable_rows, in their order.
void warn_skipped(py::handle self, const Skipped& s, const std::string& target, py::handle rows,
                  const std::vector<std::string>& drivers = {}) {
    if (!s.any()) return;
    const std::string first = "(first at time stamp " + stamp_text(self, s.first_time) + "): ";
    // Rows a driver left out are no rows of the target's: the head says whose they were.
    std::string what = std::to_string(s.total()) + " of " + vb::str_of(rows).cast<std::string>() +
                       (s.for_drivers() > 0 ? " rows left out of the training of " + target + " " + first
                                            : " rows of " + target + " left out " + first);
    std::vector<std::string> parts;
    if (s.gaps > 0)
        parts.push_back(std::to_string(s.gaps) + " without a value (NaN)" +
                        (s.for_drivers() > 0 ? std::string(" of the target") : std::string()));
    for (std::size_t j = 0; j < s.driver_gaps.size(); ++j)
        if (s.driver_gaps[j] > 0)
            parts.push_back(std::to_string(s.driver_gaps[j]) + " where driver " +
                            (j < drivers.size() ? drivers[j] : "column " + std::to_string(j)) +
                            " has no value (NaN)");
    for (std::size_t j = 0; j < s.driver_refused.size(); ++j)
        if (s.driver_refused[j] > 0)
            parts.push_back(std::to_string(s.driver_refused[j]) + " where driver " +
                            (j < drivers.size() ? drivers[j] : "column " + std::to_string(j)) +
                            " is infinite or beyond ±" +
                            vb::str_of(py::float_(eng::kLargestValue)).cast<std::string>());
    if (s.repeats > 0)
        parts.push_back(std::to_string(s.repeats) + " with a time stamp not later than that of the row before");
    if (s.refused > 0) parts.push_back(std::to_string(s.refused) + " refused by the engine");
    for (std::size_t i = 0; i < parts.size(); ++i) what += (i > 0 ? ", " : "") + parts[i];
    if (s.lost()) what += " (" + vb::str_of(s.cause).cast<std::string>() + ")";
    logger().attr("warning")("Failed to train/update Model. %s; training went on with the rows after them",
                             py::str(what));
}

// The rows of X without NaN (X itself when every row is whole); the rows left out are
// reported in one warning, the first named as `names` names the rows of the caller's X.
py::object without_gap_rows(py::object X, const vb::RowNames& names) {
    py::object table = np().attr("asarray")(X, py::arg("dtype") = np().attr("float64"));
    if (vb::to_index(table.attr("ndim")) != 2) return X;
    py::object gaps = np().attr("isnan")(table).attr("any")(py::arg("axis") = 1);
    const long long left_out = vb::to_index(np().attr("count_nonzero")(gaps));
    if (left_out == 0) return X;
    const auto first = np().attr("flatnonzero")(gaps)[py::int_(0)].cast<std::size_t>();
    std::string where;  // the columns holding the NaN
    for (py::handle c : np().attr("flatnonzero")(np().attr("isnan")(table).attr("any")(py::arg("axis") = 0)))
        where += (where.empty() ? "" : ", ") + names.column(vb::to_index(c));
    logger().attr("warning")(
        "Failed to train/update Model. %s of %s new rows left out (the first is %s): they hold NaN (in %s); the "
        "models went on with the rows after them",
        py::int_(left_out), py::int_(py::len(table)), names.row(first), py::str(where));
    return table[~gaps];
}

std::string joined(const std::vector<std::string>& parts, const char* separator = ", ") {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// The exogenous kinds see no time stamps: rows on either side of a gap in the time stamps
// are taken as consecutive.  Said once per fit, naming the first gap (its first absent
// stamp and its length) as a model of time stamps would find it.
void warn_time_gaps(py::handle self, const py::list& timestamps, const std::string& alg) {
    std::vector<std::int64_t> stamps;
    stamps.reserve(py::len(timestamps));
    for (py::handle t : timestamps) stamps.push_back(vb::to_index(t));
    const std::vector<eng::TimeGap> gaps = eng::time_gaps(stamps.data(), stamps.size());
    if (gaps.empty()) return;
    const eng::TimeGap& first = gaps.front();
    std::string step = first.unit;
    if (step.empty()) {
        py::object spacing = py::float_(first.interval);
        if (first.interval == std::floor(first.interval)) spacing = vb::int_of(spacing);
        step = vb::truth(vb::getattr(self, "_dated_stamps", py::bool_(false)))
                   ? vb::str_of(vb::import_attr("datetime", "timedelta")(py::arg("milliseconds") = spacing))
                         .cast<std::string>()
                   : vb::str_of(spacing).cast<std::string>();
    }
    std::string more;
    if (gaps.size() > 1) {
        std::size_t steps = 0;
        for (const eng::TimeGap& g : gaps) steps += g.missing;
        more = " (the first of " + std::to_string(gaps.size()) + " gaps, " + std::to_string(steps) + " steps in all)";
    }
    logger().attr("warning")(message(
        "VELMORA0109W", py::make_tuple(py::str(std::to_string(first.missing)), py::str(step),
                                       py::str(stamp_text(self, py::int_(first.first_absent))), py::str(more),
                                       py::str(alg))));
}

// Drivers that hold one value in every training row (NaN aside) say nothing of their
// effect: a model would give each an arbitrary coefficient, and its future values would
// move the forecast by it.  They are left out of the rows (and of `drivers`, their names);
// unused_drivers_ keeps their positions among the drivers, which predict leaves out of the
// future rows too.
py::object without_constant_drivers(py::handle self, py::object matrix, std::vector<std::string>& drivers) {
    if (py::len(matrix) == 0) return matrix;
    py::object table = np().attr("array")(matrix, py::arg("dtype") = np().attr("float64"));
    if (vb::to_index(table.attr("ndim")) != 2) return matrix;
    // fmin/fmax pass over NaN; a column without any value stays NaN, unequal to itself.
    py::object lo = np().attr("fmin").attr("reduce")(table, py::arg("axis") = 0);
    py::object hi = np().attr("fmax").attr("reduce")(table, py::arg("axis") = 0);
    py::list unused, kept;
    std::vector<std::string> named, kept_names;
    for (std::size_t j = 0; j < drivers.size(); ++j) {
        py::int_ pj(static_cast<long long>(j));
        if (vb::eq(lo[pj], hi[pj])) {
            unused.append(pj);
            named.push_back(drivers[j] + ", " + vb::str_of(lo[pj]).cast<std::string>() + " in every row");
        } else {
            kept.append(pj);
            kept_names.push_back(drivers[j]);
        }
    }
    if (unused.empty()) return matrix;
    self.attr("unused_drivers_") = unused;
    drivers = kept_names;
    logger().attr("warning")(message("VELMORA0110W", py::make_tuple(py::str(joined(named, "; ")))));
    if (kept.empty()) return py::list();
    return table[py::make_tuple(py::slice(py::none(), py::none(), py::none()), kept)].attr("tolist")();
}

// "Failed to Fit Model.<name>: <cause>", raised from the cause.
[[noreturn]] void fit_failed(py::handle self, const py::error_already_set& e) {
    vb::raise_from(
        e, vb::exc_Exception(),
        "Failed to Fit Model." + py::str(self.attr("model_name")).cast<std::string>() + ": " + vb::cause_text(e));
}

// What lowers the rows a model of `alg` needs before it starts, in the forecaster's own
// settings (the keywords the user gave are in `given`).
std::string start_up_advice(const std::string& alg, py::handle algorithm_type, py::dict given) {
    auto gave = [&](const char* key) { return given.contains(key) && !py::object(given[key]).is_none(); };
    if (alg == "autoforecaster" || alg == "bats")
        return "no setting lowers it: fit sizes the model from the rows, 8 at the least; give 8 rows or more, or "
               "use algorithm='hw', which starts on 4";
    if (alg == "arima" || alg == "arma")
        return gave("min_training_data")
                   ? "min_training_data=" + vb::str_of(given["min_training_data"]).cast<std::string>() +
                         " sets it: give a smaller one, or leave it out to start on the rows given"
                   : std::string("min_training_data sets it");
    if (alg == "hw") {
        if (vb::eq(algorithm_type, py::str("multiplicative")))
            return "algorithm_type='additive' starts on 4 rows and takes values of any sign";
        return "samples_per_season x initial_training_seasons (or min_training_data) sets it: give smaller ones, or "
               "leave them out to search a season up to a quarter of the rows and start on 4";
    }
    if (is_exogenous_name(py::str(alg)))
        return "2 per exogenous column and 8 more, at least 10: no setting lowers it but fewer feature columns";
    return "";
}

// The rows an arima or arma model of fit needs when its start-up size is a share of the
// rows (none given: all of them but one): the fewest whose share is a row or more.  0 when
// the size is a count, or its share of `rows_given` is a row already (the engine's own
// need holds then).
long long rows_for_a_share(py::dict given, py::handle rows_given) {
    py::object share = py::float_(kAllButOne);
    if (given.contains("min_training_data") && !py::object(given["min_training_data"]).is_none())
        share = given["min_training_data"];
    double f = 0.0;
    if (!vb::try_real(share, f) || !(f > 0.0 && f < 1.0) ||
        vb::gt(scaled(share, py::reinterpret_borrow<py::object>(rows_given)), py::int_(0)))
        return 0;
    long long n = std::max<long long>(1, static_cast<long long>(std::floor(1.0 / f)));
    while (!vb::gt(scaled(share, py::int_(n)), py::int_(0))) ++n;
    return n;
}

std::string not_started_head(const std::string& target, py::handle rows_given) {
    return "the engine model of " + target + " did not start after the " + vb::str_of(rows_given).cast<std::string>() +
           " rows with a value given to it";
}

// Why the model of one target did not start: the rows it was given, the rows it needs and
// what lowers them.  `cause`: why its last start-up attempt raised, if one did.
std::string not_started_text(py::handle self, const std::string& alg, const std::string& target, py::handle model,
                             py::handle rows_given, py::handle cause) {
    std::string text = not_started_head(target, rows_given);
    if (alg == "arima" || alg == "arma") {
        // A share of too few rows is no row: the engine then falls back to its own size,
        // which is not what the fit needs.
        py::dict given = engine_kwargs(self);
        if (const long long need = rows_for_a_share(given, rows_given); need > 0) {
            const std::string rows = std::to_string(need);
            text += ": it needs " + rows;
            if (!cause.is_none()) text += " (" + vb::str_of(cause).cast<std::string>() + ")";
            const bool gave = given.contains("min_training_data") && !py::object(given["min_training_data"]).is_none();
            return text + "; " +
                   (gave ? "min_training_data=" + vb::str_of(given["min_training_data"]).cast<std::string>() +
                               " is a share of the rows, less than one row of these: give " + rows +
                               " rows or more, or a count (min_training_data=1)"
                         : "fit starts it on the rows given, from " + rows + " on: give " + rows +
                               " rows or more, or min_training_data=1");
        }
    }
    py::object need = vb::getattr(model, "start_up_size", py::none());
    if (!need.is_none() && vb::gt(need, rows_given)) text += ": it needs " + vb::str_of(need).cast<std::string>();
    if (!cause.is_none()) text += " (" + vb::str_of(cause).cast<std::string>() + ")";
    const std::string advice = start_up_advice(alg, self.attr("algorithm_type"), engine_kwargs(self));
    return advice.empty() ? text : text + "; " + advice;
}

}  // namespace

py::object log_of_values(py::object raw) {
    py::object logs = np().attr("log1p")(py::int_(1) + raw);
    py::object beyond = np().attr("greater")(np().attr("abs")(raw), py::float_(eng::kLargestValue));
    if (!vb::truth(beyond.attr("any")())) return logs;
    return np().attr("where")(beyond, raw, logs);
}

namespace {

py::object fit_unguarded(py::object self, py::object X, py::object y, py::object reset) {
    backfill_old(self);
    check_engine_keywords(self);
    py::dict d = dict_of(self);
    refuse_named_settings(self, X);
    // (a target column X lacks is refused below, where the targets are read)
    vb::refuse_positions_past_of(self, {"feature_column_indices"}, X);
    py::object zone = time_column_zone(X, column_setting(self, "ts_icol_loc"));
    const bool dated = dated_time_column(X, column_setting(self, "ts_icol_loc"));
    // A fresh fit takes the frame's names; a refit adds rows to the fitted models, so its
    // frame is read by those names.
    py::object fitted_models = vb::getattr(self, "model", py::none());
    if (fitted_models.is_none() || vb::eq(fitted_models, py::list()) || vb::truth(reset))
        vb::record_feature_names(self, X);
    const py::object given = X;
    X = read_rows(self, X, py::int_(-1));
    if (!d.contains("n_targets_")) {
        py::object tci = column_setting(self, "target_column_indices");
        d["n_targets_"] = is_minus_one(tci) ? py::int_(py::len(X[py::int_(0)])) : py::int_(py::len(tci));
        d["n_features_"] = py::int_(-1);
        d["exog_column_indices"] = py::list();
        d["last_exogenous_values"] = py::list();
        d["feature_column_indices"] = py::list();
    }

    py::object models = self.attr("model");
    if (models.is_none() || vb::eq(models, py::list())) {
        self.attr("model") = py::list();
    } else if (vb::truth(reset)) {
        for (py::handle m : models)
            if (!m.is_none()) m.attr("reset_model")();
        self.attr("model") = py::list();
    } else {
        // Refit: the new rows go into copies of the fitted models, which are kept.  Rows
        // holding NaN are left out, as in a fresh fit.
        X = without_gap_rows(X, vb::RowNames(given, column_setting(self, "ts_icol_loc")));
        py::object updated, lows;
        FedRows fed;
        predict_with_copies(self, X, py::int_(-1), py::int_(-1), py::str("forecast"), py::none(), updated, &lows,
                            false, &fed);  // X was read above
        if (updated.is_none())
            vb::raise(vb::exc_Exception(), "Failed to Fit Model." +
                                               py::str(self.attr("model_name")).cast<std::string>() +
                                               ": the fitted engine models could not be copied");
        self.attr("model") = updated;
        self.attr("lowest_values_") = lows;
        // The exogenous kinds keep no time stamps of their own: the forecaster keeps those
        // of the rows they were given, and the drivers of the last one.
        if (py::len(fed.times) > 0) {
            py::list stamps;  // a new list: a pickle or a copy may share the old one
            py::object before = vb::getattr(self, "_timestamps", py::none());
            if (!before.is_none()) stamps.attr("extend")(before);
            stamps.attr("extend")(fed.times);
            self.attr("_timestamps") = stamps;
        }
        if (!fed.last_drivers.is_none()) self.attr("last_exogenous_values") = fed.last_drivers;
        return self;
    }
    // A fresh fit starts from the user's configuration, not from the sizes an earlier
    // fit derived.
    reset_all_args(self);
    if (d.contains("not_started_")) py::delattr(self, "not_started_");
    self.attr("_time_zone") = zone;
    self.attr("_dated_stamps") = py::bool_(dated);

    const bool debug = vb::truth(self.attr("debug"));
    if (debug) {
        py::print(py::str(py::type::of(self)) + py::str(" fit \n X==") + py::str(X));
        py::print(py::str("Y=") + py::str(y));
    }
    X = global("check_array")(X, py::arg("accept_sparse") = true, py::arg("ensure_all_finite") = false);

    py::object tci = column_setting(self, "target_column_indices");
    py::object ts_icol_loc = column_setting(self, "ts_icol_loc");
    derive_exogenous_columns(self);
    py::list timestamps;
    self.attr("_timestamps") = timestamps;
    long long ts_col = -1;
    const long long rows = vb::to_index(X.attr("shape")[py::int_(0)]);
    const long long cols = vb::to_index(X.attr("shape")[py::int_(1)]);
    const bool no_ts = is_minus_one(ts_icol_loc);
    self.attr("n_targets_") = is_minus_one(tci) ? py::int_(cols - (no_ts ? 0 : 1)) : py::int_(py::len(tci));
    if (no_ts || py::len(ts_icol_loc) == 0) {
        timestamps.attr("extend")(py::module_::import("builtins").attr("range")(py::int_(rows)));
    } else {
        py::object first = ts_icol_loc[py::int_(0)];
        ts_col = vb::to_index(first);
        if (ts_col < 0 || ts_col >= cols)
            vb::raise_with(vb::exc_RuntimeError(), message("VELMORA0005E", py::make_tuple(py::str(first))));
        py::object stamps = column(X, ts_col);
        long long r = 0;
        for (py::handle v : stamps) {
            if (is_gap(v))
                vb::raise(vb::exc_ValueError(), "the time-stamp " + vb::column_name(given, ts_col) +
                                                    " has no time at " + vb::RowNames(given).row(r) +
                                                    " (NaN or NaT): every training row needs its time stamp");
            timestamps.append(vb::int_of(v));
            ++r;
        }
        check_time_order(self, stamps, ts_col, given);
    }

    // Row numbers increase; a time column is tested once for all targets.
    const bool in_order = no_ts || py::len(ts_icol_loc) == 0 || stamps_in_order(timestamps);
    py::list vals;
    py::object exogenous_matrix = py::list();
    self.attr("_totalsamples") = py::int_(py::len(timestamps));
    self.attr("last_exogenous_values") = py::none();
    py::object exog = self.attr("exog_column_indices");
    py::object fci = column_setting(self, "feature_column_indices");
    if (!is_minus_one(exog) && py::len(exog) > 0 && py::len(fci) > 0) {
        exogenous_matrix = self.attr("_get_exogenous_matrix")(X, exog, py::int_(ts_col));
        self.attr("last_exogenous_values") = exogenous_matrix[py::int_(-1)];
    }

    // One engine model per target column, in ascending column order.
    const std::string alg = algorithm_text(self.attr("algorithm")).cast<std::string>();
    const bool sized = alg == "autoforecaster" || alg == "bats";
    py::object all_args = self.attr("all_args");
    py::object ts_l = py::none();
    std::vector<py::object> present;                        // rows each target's model is given
    const bool by_time = !is_exogenous_name(py::str(alg));  // exogenous models take no time stamps
    // The drivers (exogenous columns), named as the caller's X names them.
    std::vector<std::string> drivers;
    if (!is_minus_one(exog) && py::len(exogenous_matrix) > 0)
        for (py::handle c : exog) drivers.push_back(vb::column_name(given, vb::to_index(c)));
    self.attr("unused_drivers_") = py::list();
    if (by_time && !drivers.empty())
        logger().attr("warning")(message("VELMORA0108W", py::make_tuple(py::str(joined(drivers)), py::str(alg))));
    if (!by_time) {
        warn_time_gaps(self, timestamps, alg);
        exogenous_matrix = without_constant_drivers(self, exogenous_matrix, drivers);
    }
    py::list model = self.attr("model");
    std::unique_ptr<py::error_already_set> made_failure;  // the first target whose model could not be made
    py::dict not_made;                                    // why, by target position
    py::list target_columns;
    for (long long c = 0; c < cols; ++c) {
        bool taken = is_minus_one(tci) ? c != ts_col : vb::contains(tci, py::int_(c));
        if (!taken) continue;
        target_columns.append(py::int_(c));
        vals.append(column(X, c));
    }
    self.attr("lowest_values_") = lowest_values(vals.empty() ? py::object(py::none()) : py::object(vals), py::none());
    // The log transform is settled before the models are made: they are told whether
    // their values are logarithms.
    py::object vals_df_array = vals;
    if (vb::truth(self.attr("log_transformed")) && !vals.empty()) {
        py::object raw = np().attr("array")(vals);
        // Gaps stay gaps; only a value below -2 (no logarithm) turns the transform off, for
        // every target, and the log says which target and why.
        py::object below = np().attr("less")(raw, py::int_(-2));
        if (vb::truth(below.attr("any")())) {
            self.attr("log_transformed") = py::bool_(false);
            std::string which;
            for (std::size_t k = 0; k < vals.size(); ++k) {
                py::int_ pk(static_cast<long long>(k));
                if (!vb::truth(py::object(below[pk]).attr("any")())) continue;
                if (!which.empty()) which += ", ";
                which += "target " + vb::column_name(given, vb::to_index(target_columns[pk])) + " (smallest value " +
                         vb::str_of(np().attr("nanmin")(raw[pk])).cast<std::string>() + ")";
            }
            logger().attr("warning")(
                "log_transformed switched off: %s holds values below -2, which ln(v + 2) cannot take; every target "
                "is trained on its raw values",
                py::str(which));
        } else {
            vb::Within quiet(np().attr("errstate")(py::arg("divide") = "ignore"));  // -2 gives -inf, as meant
            vals_df_array = log_of_values(raw);
        }
    }
    // Each target's model is sized on its own rows: the sizes derived for one target (a
    // season count, a start-up size) are not another's, whose column may end earlier.
    const py::object configured = all_args.attr("copy")();
    std::vector<py::object> own_args;  // each target's configuration, as its model was made
    auto configure = [&](py::handle args) {
        all_args.attr("clear")();
        all_args.attr("update")(args);
    };
    for (std::size_t k = 0; k < vals.size(); ++k) {
        configure(configured);
        py::object series = vals[k];
        // Sizes come from the rows the model is given: the rows without a value, and those
        // the engine would refuse, are left out.
        py::list values_present, times_kept;
        trainable_series(self, series, timestamps, values_present, times_kept, by_time, in_order);
        ts_l = py::int_(py::len(values_present));
        present.push_back(ts_l);
        if (vb::truth(self.attr("compute_periodicity"))) {
            py::object bats_samps;
            if (sized) {
                std::vector<py::object> init =
                    vb::unpack(global("CadenceKit")
                                   .attr("get_init_samples")(values_present, py::arg("upper_limit") = 200,
                                                             py::arg("lower_limit") = 8),
                               4);
                all_args["samples_per_season"] = init[1];
                all_args["initial_training_seasons"] = vb::int_of(ts_l / init[1]);
                bats_samps = init[2];
            }
            all_args["error_history_length"] = py::int_(2);
            all_args["error_horizon_length"] = py::int_(2);
            if (sized) {
                all_args["min_training_data"] = bats_samps;
                all_args["training_sample_size"] = bats_samps;
            }
        }
        try {
            py::object rows_given = self.attr("_totalsamples");
            self.attr("_totalsamples") = ts_l;
            py::object made = new_model(self);
            self.attr("_totalsamples") = rows_given;
            model.append(made);
            own_args.push_back(all_args.attr("copy")());
        } catch (py::error_already_set& e) {
            self.attr("_totalsamples") = py::int_(rows);
            if (!e.matches(PyExc_Exception)) throw;
            logger().attr("warning")("Failed to instantiate Model. %s", e.value());
            // Without its model the target cannot be trained: the others still can (it is
            // told below by name); with none made, the fit fails with the first cause.
            not_made[py::int_(static_cast<long long>(k))] = vb::cause_text(e);
            if (!made_failure) made_failure = std::make_unique<py::error_already_set>(std::move(e));
            model.append(py::none());
            own_args.push_back(all_args.attr("copy")());
        }
    }
    bool any_made = false;
    for (py::handle m : model) any_made = any_made || !m.is_none();
    if (made_failure && !any_made) {
        model.attr("clear")();  // no model of this fit stays: a later fit starts afresh
        vb::raise_from(*made_failure, vb::exc_Exception(),
                       "Failed to Fit Model." + py::str(self.attr("model_name")).cast<std::string>() +
                           ": Failed to instantiate Model. " + vb::cause_text(*made_failure));
    }
    if (!is_minus_one(tci)) {
        // A target column that X lacks would leave its target without values.
        for (py::handle c : tci)
            if (!vb::contains(target_columns, c))
                vb::raise(vb::exc_Exception(),
                          "Failed to Fit Model." + py::str(self.attr("model_name")).cast<std::string>() +
                              ": target column " + vb::message_text(c) + " is not a column of X (" +
                              std::to_string(cols) + " columns" +
                              (ts_col >= 0 ? ", the time stamps in " + vb::column_name(given, ts_col) : std::string()) +
                              ")");
    }

    if (debug)
        py::print(py::str(py::type::of(self)) + py::str(" fit \n X==") + py::str(X) + py::str("\n y=") + py::str(y));

    const long long n_targets = vb::to_index(self.attr("n_targets_"));
    std::vector<std::string> not_started;  // why each target's model did not start
    py::dict unstarted;                    // the same by target position, for predict
    for (long long col = 0; col < n_targets; ++col) {
        py::int_ pcol(col);
        const bool listed = static_cast<std::size_t>(col) < present.size();
        const std::string target =
            "target " + vb::column_name(given, listed ? vb::to_index(target_columns[pcol]) : col);
        if (listed) ts_l = present[static_cast<std::size_t>(col)];
        const py::int_ all_rows(rows);
        py::object exc = py::none();            // why the last start-up attempt failed, if it raised
        bool reports_itself = false;            // the multiplicative start-up logs its own failure
        py::object start_failure = py::none();  // and says why
        Skipped skipped;                        // rows left out of this target's training
        if (model[pcol].is_none()) {
            not_started.push_back(not_started_head(target, ts_l) + ": its model could not be made (" +
                                  py::str(not_made[pcol]).cast<std::string>() + ")");
            unstarted[pcol] = py::str(not_started.back());
            vals_df_array[pcol] = py::none();
            continue;
        }
        // A model made again here (start-up retries) is sized on this target's rows too.
        if (listed) configure(own_args[static_cast<std::size_t>(col)]);
        self.attr("_totalsamples") = ts_l;
        try {
            if ((alg == "arima" || alg == "arma") && vb::gt(ts_l, 50)) {
                bool ok = false;
                py::list values, times;
                const Skipped left_out =
                    trainable_series(self, vals_df_array[pcol], timestamps, values, times, true, in_order);
                for (int itr = 0; !ok && itr < 5;) {
                    py::object size = global("CadenceKit").attr("get_arima_init_size")(py::int_(itr), ts_l);
                    ++itr;
                    try {
                        all_args["min_training_data"] = size;
                        model[pcol] = new_model(self);
                        skipped = left_out;
                        skipped.add(update_rows(model[pcol], times, values));
                        ok = initialized(model[pcol]);
                    } catch (py::error_already_set& e) {
                        if (!e.matches(PyExc_Exception)) throw;
                        exc = e.value();
                    }
                }
                warn_skipped(self, skipped, target, all_rows);
            } else if (is_exogenous_name(py::str(alg))) {
                py::list values = vals_df_array[pcol].attr("tolist")();
                py::list times(timestamps);
                const bool with_rows = py::len(exogenous_matrix) > 0;
                py::list exog_rows = with_rows ? py::list(exogenous_matrix) : py::list();
                const Skipped left_out =
                    trainable_rows(self, values, times, with_rows ? &exog_rows : nullptr, false, true);
                warn_skipped(self, left_out, target, all_rows, drivers);
                model[pcol].attr("update_model")(values, with_rows ? py::object(exog_rows) : exogenous_matrix);
                self.attr("is_exogenous_pipeline_") = py::bool_(true);
            } else if (vb::eq(global("tl").attr("Forecasters").attr("hw"), py::str(alg)) &&
                       vb::eq(self.attr("algorithm_type"), py::str("multiplicative"))) {
                // Through the method, which a subclass may replace; ours leaves why it
                // failed for the message below.
                self.attr("initialize_hw_multiplicative")(pcol, vals_df_array);
                if (has(self, kHwStartFailure)) {
                    start_failure = self.attr(kHwStartFailure);
                    py::delattr(self, kHwStartFailure);
                }
                reports_itself = true;
            } else {
                py::list values, times;
                skipped = trainable_series(self, vals_df_array[pcol], timestamps, values, times, true, in_order);
                skipped.add(update_rows(model[pcol], times, values));
                warn_skipped(self, skipped, target, all_rows);
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            fit_failed(self, e);
        }
        if (reports_itself && !initialized(model[pcol]))
            not_started.push_back(not_started_text(self, alg, target, model[pcol], ts_l, start_failure));
        if (!reports_itself && !initialized(model[pcol])) {
            not_started.push_back(not_started_text(self, alg, target, model[pcol], ts_l, exc));
            // Rows the engine could not take may be what it lacked: a fit that returned
            // would leave a forecaster that cannot predict, so say which row.
            if (skipped.lost())
                vb::raise(vb::exc_Exception(),
                          "Failed to Fit Model." + py::str(self.attr("model_name")).cast<std::string>() + ": " +
                              not_started_head(target, ts_l) + "; the row at time stamp " +
                              stamp_text(self, skipped.first_refused) + " was left out (" +
                              vb::str_of(skipped.cause).cast<std::string>() +
                              "): give every row its own, later time stamp (local times: convert them to UTC)");
            // Otherwise the forecaster stays unfitted: the log says why, and so does predict.
            logger().attr("warning")("Failed to train/update Model. %s", py::str(not_started.back()));
        }
        vals_df_array[pcol] = py::none();
        if (!initialized(model[pcol])) unstarted[py::int_(col)] = py::str(not_started.back());
    }
    self.attr("_totalsamples") = py::int_(rows);

    // The targets whose model started are forecast; one that did not start is told by name
    // (its forecasts are NaN) without taking the others down.
    bool any_ready = false;
    for (py::handle m : self.attr("model")) any_ready = initialized(m) || any_ready;
    self.attr("targets_not_started_") = unstarted;
    if (any_ready)
        self.attr("set_model_fitted")();
    else if (has(self, "is_fitted_"))
        py::delattr(self, "is_fitted_");
    // Kept (as text, which pickles) for predict to say instead of "not fitted".
    if (!any_ready && !not_started.empty()) {
        std::string joined;
        for (const std::string& why : not_started) joined += (joined.empty() ? "" : "; ") + why;
        self.attr("not_started_") = py::str(joined);
    }
    return self;
}

}  // namespace

// A fit that Ctrl-C stops leaves the instance as it was.  A reset empties the fitted
// engine models themselves: copies of them are put back in their place then.
py::object fit(py::object self, py::object X, py::object y, py::object reset) {
    py::object models = vb::getattr(self, "model", py::none());
    py::object spare = py::none();
    // Models a fit left without a start (all of them, or some targets') are no fitted
    // models to go on from: the next fit starts afresh, on its own rows.
    if (vb::truth(vb::getattr(self, "not_started_", py::none())) ||
        vb::truth(vb::getattr(self, "targets_not_started_", py::none())))
        reset = py::bool_(true);
    if (vb::truth(reset) && PyList_CheckExact(models.ptr()) && py::len(models) > 0)
        spare = self.attr("get_models_copy")();
    try {
        return vb::unchanged_if_stopped(self, [&] { return fit_unguarded(self, X, y, reset); });
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) && PyList_CheckExact(spare.ptr()) &&
            PyList_SetSlice(models.ptr(), 0, PyList_GET_SIZE(models.ptr()), spare.ptr()) != 0)
            PyErr_Clear();  // the stop on its way out is the one to raise
        throw;
    }
}

py::object initialize_hw_multiplicative(py::object self, py::object model_col, py::object vals_df_array) {
    const std::string why = start_hw_multiplicative(self, model_col, vals_df_array);
    if (why.empty()) {
        if (has(self, kHwStartFailure)) py::delattr(self, kHwStartFailure);
    } else {
        self.attr(kHwStartFailure) = py::str(why);
    }
    return py::none();
}

std::string start_hw_multiplicative(py::object self, py::object model_col, py::object vals_df_array) {
    static const double kFractions[] = {0.99, 0.90, 0.80, 0.70, 0.50, 0.40, 0.30};
    bool model_initialized = false, valid = false;
    py::object all_args = self.attr("all_args");
    py::object model = self.attr("model");
    py::list values = np().attr("asarray")(vals_df_array[model_col]).attr("tolist")();
    py::list times(self.attr("_timestamps"));
    Skipped skipped = trainable_rows(self, values, times, nullptr, true);
    // Why attempts failed, each reason once with the number of attempts it stopped: the
    // same values fail in the same way at every training size, and one line says so.
    std::vector<std::pair<std::string, int>> failures;
    int attempts = 0;
    for (double fraction : kFractions) {
        py::float_ f(fraction);
        ++attempts;
        try {
            all_args["min_training_data"] = f;
            model[model_col] = new_model(self);
            py::object m = model[model_col];
            m.attr("update_model")(times, values);
            model_initialized = initialized(m);
            valid = false;
            if (model_initialized) {
                py::object last = values[py::int_(-1)];
                py::object forecast = m.attr("forecast_at")(m.attr("last_time_updated"));
                if (vb::truth(self.attr("debug")))
                    py::print("Predictions == ", forecast, "Last value==", last, "min_training_data", f);
                valid = vb::truth(self.attr("is_prediction_valid")(last, forecast));
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            const std::string why = vb::str_of(e.value()).cast<std::string>();
            auto seen = std::find_if(failures.begin(), failures.end(), [&](const auto& p) { return p.first == why; });
            if (seen == failures.end())
                failures.emplace_back(why, 1);
            else
                ++seen->second;
        }
        if (model_initialized && valid) break;
    }
    warn_skipped(self, skipped, "target " + vb::message_text(model_col),
                 py::int_(py::len(self.attr("_timestamps"))));
    std::string causes;
    for (const auto& [why, count] : failures)
        causes += (causes.empty() ? "" : "; ") + why +
                  (count == attempts && attempts > 1
                       ? " (at each of the " + std::to_string(attempts) + " training sizes tried)"
                   : count > 1 ? " (at " + std::to_string(count) + " of the " + std::to_string(attempts) +
                                     " training sizes tried)"
                               : std::string());
    if (!(model_initialized && valid)) {
        model[model_col].attr("reset_model")();
        if (causes.empty())
            logger().attr("warning")("Failed to train/update HW Multiplicative Model.");
        else
            logger().attr("warning")("Failed to train/update HW Multiplicative Model. %s", py::str(causes));
        return causes.empty() ? std::string("no training size gave a forecast of the last value that could be trusted")
                              : causes;
    }
    if (!causes.empty()) logger().attr("warning")("Failed to train/update Model. %s", py::str(causes));
    return "";
}

}  // namespace velmora::cadence_models
