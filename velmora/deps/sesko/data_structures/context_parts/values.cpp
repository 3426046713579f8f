// Engine value objects: duration statistics, item-set statistics, item sets and their
// sequences, forecast predictions and the online interpolators.  Each is made by the
// engine (or by a caller through the time_series tree) and read through its getters.
#include <cmath>
#include <limits>
#include <sstream>

#include "bind/choices.hpp"
#include "objects.hpp"

namespace velmora::context {

namespace {

// Seventeen significant digits are enough to read the same double back, at the price of longer
// text: 0.1 prints as 0.10000000000000001, while 2.0 prints as 2.
std::string num(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    std::ostringstream o;
    o.imbue(std::locale::classic());  // decimal points whatever the process's locale
    o.precision(17);
    o << v;
    return o.str();
}

// The zeros are only starting values. For an empty input the factory sets everything but count and
// sum to NaN.
struct JDurationStats {
    long long count = 0;
    double min = 0, max = 0, sum = 0, average = 0, variance = 0;
};

// The durations member holds a Python object wrapping a JDurationStats; the factory checks this,
// and toString casts on the strength of it. The factory also keeps each frequency within its size,
// so a coverage lies between 0 and 1, or is NaN for an empty set.
struct JContrastStats {
    long long size_left = 0, size_right = 0, freq_left = 0, freq_right = 0;
    py::object durations;
    // Java double division: x / 0 is infinite, 0 / 0 is NaN.
    double coverage_left() const { return static_cast<double>(freq_left) / static_cast<double>(size_left); }
    double coverage_right() const { return static_cast<double>(freq_right) / static_cast<double>(size_right); }
};

// The casts to double come before the division, since dividing the integers would cut 3 of 12 to 0
// instead of giving 0.25.
struct JRecurringStats {
    long long size = 0, freq = 0;
    py::object durations;
    double coverage() const { return static_cast<double>(freq) / static_cast<double>(size); }
};

// The statistics member is either a JContrastStats or a JRecurringStats wrapped for Python; the
// factory refuses anything else.
struct JItemSet {
    py::list items;
    py::object statistics;
    long long id = 0;
};

struct JSequence {
    std::vector<py::list> itemsets;
};

// The kind of Python object in value tells the two cases apart: a float is a single forecast, a
// list is several. The getter and toString both branch on that, so nothing else should be stored
// here.
struct JPrediction {
    py::object value;  // a host number or a list of host numbers
    double lower = 0, upper = 0, error = 0;
};

// The kind text decides both the spline check and the form of toString. Cursors stay 0 for a
// StreamGapFiller, and model stays a null handle, which is not the same as None, for the others.
struct JInterpolator {
    std::string kind;
    long long pre = 0, post = 0;
    py::object model;  // StreamGapFiller: the forecasting model
};

long long count_arg(py::handle v, const char* name) {
    vb::Number n = vb::number_arg(v, name);
    // a bool is no count, size or id (True would be taken as 1)
    if (!n.integral || !vb::is_integer(v)) vb::raise(vb::exc_TypeError(), std::string(name) + " must be an integer");
    // The type is checked before the sign, so callers can rely on a result of zero or more and
    // need no range check of their own.
    if (n.integer < 0) vb::raise(vb::exc_ValueError(), std::string(name) + " must not be negative");
    return n.integer;
}

double real(py::handle v, const char* name) { return vb::number_arg(v, name).value; }

// The items of an item set, in order.  A text is one item, not the list of its
// characters, so a text where a list is taken is refused.
py::list list_items(py::handle items, const std::string& what = "items") {
    // The parameter what names the argument in the message, so that a caller handling several
    // lists can say which one was wrong.
    if (PyUnicode_Check(items.ptr()) || PyBytes_Check(items.ptr()))
        vb::raise(vb::exc_TypeError(), what + " must be a list of items, got the text " +
                                           py::repr(items).cast<std::string>() + ", which would be read as its "
                                           "characters; give a list, such as [" + py::repr(items).cast<std::string>() +
                                           "]");
    // Copying into a new list detaches the result from the caller's container and accepts other
    // iterables too; the items themselves are still shared.
    py::list out;
    for (py::handle h : items) out.append(h);
    return out;
}

// Items are written with Python's str(), so None prints as None here, unlike an ArrayList's
// toString, which writes null. Text items appear without quotes.
std::string items_text(const py::list& l) {
    std::string s = "[";
    bool first = true;
    for (py::handle h : l) {
        if (!first) s += ", ";
        first = false;
        s += py::str(h).cast<std::string>();
    }
    return s + "]";
}

// Nested into the toString of both item-set statistics. Empty statistics read count=0 and sum=0,
// with NaN for the other figures.
std::string stats_text(const JDurationStats& d) {
    return "{count=" + std::to_string(d.count) + ", min=" + num(d.min) + ", max=" + num(d.max) + ", sum=" + num(d.sum) +
           ", average=" + num(d.average) + ", variance=" + num(d.variance) + "}";
}

// Shared by the three cursor-based factories. Both counts are validated before their sum is
// tested.
py::object interpolator(std::string kind, py::handle pre, py::handle post) {
    JInterpolator j;
    j.kind = std::move(kind);
    j.pre = count_arg(pre, "pre_cursors");
    j.post = count_arg(post, "post_cursors");
    // The limit applies to the total, not to each side: 1 before and 2 after is accepted, as is 0
    // and 3, but 1 and 1 raises.
    if (j.kind == "OnlineSplineInterpolator" && j.pre + j.post < 3)
        vb::raise(vb::exc_ValueError(), "a spline interpolator needs at least 3 cursors in all");
    return py::cast(std::move(j));
}

}  // namespace

void register_values(py::module_& m) {
    // The classes registered in this function have no init, so Python cannot construct them
    // directly. Instances come from the factories attached to the tree further down, which is
    // where the input checks sit.
    py::class_<JDurationStats>(m, "DurationStatisticsValue", "Statistics of match durations.")
        .def("getCount", [](const JDurationStats& d) { return d.count; })
        .def("getMin", [](const JDurationStats& d) { return d.min; })
        .def("getMax", [](const JDurationStats& d) { return d.max; })
        .def("getSum", [](const JDurationStats& d) { return d.sum; })
        .def("getAverage", [](const JDurationStats& d) { return d.average; })
        .def("getVariance", [](const JDurationStats& d) { return d.variance; })
        .def("toString", &stats_text);

    // The lift is the left coverage divided by the right one: 8 of 10 against 2 of 10 gives 0.8 /
    // 0.2 = 4. With no match on the right it is infinite, and with none on either side it is NaN.
    py::class_<JContrastStats>(m, "DiscriminatoryItemSetStatistics", "Statistics of one discriminatory item set.")
        .def("originalSizeLeft", [](const JContrastStats& s) { return s.size_left; })
        .def("originalSizeRight", [](const JContrastStats& s) { return s.size_right; })
        .def("binaryMatchNormFrequencyLeft", [](const JContrastStats& s) { return s.freq_left; })
        .def("binaryMatchNormFrequencyRight", [](const JContrastStats& s) { return s.freq_right; })
        .def("coverageLeft", &JContrastStats::coverage_left)
        .def("coverageRight", &JContrastStats::coverage_right)
        .def("lift", [](const JContrastStats& s) { return s.coverage_left() / s.coverage_right(); })
        .def("durationStatistics", [](const JContrastStats& s) { return s.durations; })
        .def("toString", [](const JContrastStats& s) {
            return "{originalSizeLeft=" + std::to_string(s.size_left) +
                   ", originalSizeRight=" + std::to_string(s.size_right) +
                   ", binaryMatchNormFrequencyLeft=" + std::to_string(s.freq_left) +
                   ", binaryMatchNormFrequencyRight=" + std::to_string(s.freq_right) +
                   ", coverageLeft=" + num(s.coverage_left()) + ", coverageRight=" + num(s.coverage_right()) +
                   ", lift=" + num(s.coverage_left() / s.coverage_right()) +
                   ", durationStatistics=" + stats_text(s.durations.cast<const JDurationStats&>()) + "}";
        });

    py::class_<JRecurringStats>(m, "FrequentItemSetStatistics", "Statistics of one frequent item set.")
        .def("originalSize", [](const JRecurringStats& s) { return s.size; })
        .def("binaryMatchNormFrequency", [](const JRecurringStats& s) { return s.freq; })
        .def("coverage", &JRecurringStats::coverage)
        .def("durationStatistics", [](const JRecurringStats& s) { return s.durations; })
        .def("toString", [](const JRecurringStats& s) {
            // The cast of durations would throw for any other type, so code that fills this struct
            // must keep to what the factory accepts.
            return "{originalSize=" + std::to_string(s.size) + ", binaryMatchNormFrequency=" + std::to_string(s.freq) +
                   ", coverage=" + num(s.coverage()) +
                   ", durationStatistics=" + stats_text(s.durations.cast<const JDurationStats&>()) + "}";
        });

    // The py::list made in itemSet is another reference to the same Python list, not a copy.
    // ArrayList offers no method that changes its items, so the stored set stays as it was. Its
    // class must be registered by register_objects before this getter is called.
    py::class_<JItemSet>(m, "ItemSet", "An item set mined by the engine, with its statistics and id.")
        .def("itemSet", [](const JItemSet& s) { return make_list(py::list(s.items)); })
        .def("statistics", [](const JItemSet& s) { return s.statistics; })
        .def("itemSetID", [](const JItemSet& s) { return s.id; })
        .def("toString", [](const JItemSet& s) {
            return "ItemSet(id=" + std::to_string(s.id) + ", items=" + items_text(s.items) + ")";
        });

    py::class_<JSequence>(m, "ItemSetSequence", "An ordered sequence of item sets.")
        .def("itemsets",
             [](const JSequence& s) {
                 // The outer list is built anew on each call, with every item set wrapped as an
                 // ArrayList of its own, so the nested values also answer size() and get().
                 py::list out;
                 for (const py::list& l : s.itemsets) out.append(make_list(py::list(l)));
                 return make_list(out);
             })
        .def("toString", [](const JSequence& s) {
            std::string t = "[";
            // The separator goes before every set but the first, so a sequence without sets prints
            // as an empty pair of brackets.
            for (std::size_t i = 0; i < s.itemsets.size(); ++i) t += (i ? ", " : "") + items_text(s.itemsets[i]);
            return t + "]";
        });

    py::class_<JPrediction>(m, "PredictionValue", "One forecast value with its interval and error.")
        .def("getValue",
             [](const JPrediction& p) -> py::object {
                 // Several values are handed out as an ArrayList to match the other getters that
                 // return lists; a single value stays a Python float.
                 if (py::isinstance<py::list>(p.value)) return make_list(py::list(p.value));
                 return p.value;
             })
        .def("getLowerBound", [](const JPrediction& p) { return p.lower; })
        .def("getUpperBound", [](const JPrediction& p) { return p.upper; })
        .def("getError", [](const JPrediction& p) { return p.error; })
        .def("toString", [](const JPrediction& p) {
            // The cast to double relies on the factory having stored a float whenever the value is
            // not a list.
            std::string v =
                py::isinstance<py::list>(p.value) ? items_text(p.value.cast<py::list>()) : num(p.value.cast<double>());
            return "(value=" + v + ", lowerBound=" + num(p.lower) + ", upperBound=" + num(p.upper) +
                   ", error=" + num(p.error) + ")";
        });

    py::class_<JInterpolator>(m, "Interpolator", "An online interpolator of the engine.")
        .def("getPreCursors", [](const JInterpolator& j) { return j.pre; })
        .def("getPostCursors", [](const JInterpolator& j) { return j.post; })
        .def("getModel",
             [](const JInterpolator& j) -> py::object {
                 // Only a forecasting interpolator holds a model; the others have none.
                 return j.model ? j.model : py::none();
             })
        .def("toString", [](const JInterpolator& j) {
            // Cursor counts mean nothing for this kind, so it prints a fixed text instead of two
            // zeros.
            if (j.kind == "StreamGapFiller") return j.kind + "(model)";
            return j.kind + "(preCursors=" + std::to_string(j.pre) + ", postCursors=" + std::to_string(j.post) + ")";
        });

    // Callers reach the factories by attribute path, such as
    // ml.itemset_mining.containers.DurationStatistics under the root. Namespaces that already
    // exist are reused, so what other registrations attached there is kept.
    py::object root = time_series_root();
    py::object containers = child(child(child(root, "ml"), "itemset_mining"), "containers");
    containers.attr("DurationStatistics") = py::cpp_function(
        [](py::object durations) {
            JDurationStats d;
            // Mean and variance are computed in one pass, without storing the durations. For 2, 4,
            // 6 the mean goes 2, 3, 4 and m2 goes 0, 2, 8, so the average is 4 and the variance is
            // 8 / 3.
            double mean = 0, m2 = 0;
            for (py::handle h : durations) {
                const double v = real(h, "duration");
                // Must stand before the sign check: a NaN compares false with 0 and would pass it,
                // then spoil the mean and every later figure.
                if (!std::isfinite(v)) vb::raise(vb::exc_ValueError(), "durations must be finite");
                if (v < 0)
                    vb::raise(vb::exc_ValueError(), "durations must not be negative, got " +
                                                        py::repr(h).cast<std::string>() + " (duration " +
                                                        std::to_string(d.count) + ", counting from 0)");
                // Counted only after the checks, so in the message above the count is still the
                // zero-based position of the refused duration.
                ++d.count;
                // The first duration replaces the initial 0. Otherwise 5 and 7 would report a
                // minimum of 0.
                d.min = d.count == 1 ? v : std::min(d.min, v);
                d.max = d.count == 1 ? v : std::max(d.max, v);
                d.sum += v;
                // The order of these three steps matters: delta uses the mean before this value
                // and the second factor in m2 uses the mean after it. Updating the mean earlier or
                // later would give a wrong variance.
                const double delta = v - mean;
                mean += delta / static_cast<double>(d.count);
                m2 += delta * (v - mean);
            }
            d.average = d.count ? mean : std::numeric_limits<double>::quiet_NaN();
            // Divides by the count, not by the count less one, so a single duration has variance 0
            // and no special case is needed.
            d.variance = d.count ? m2 / static_cast<double>(d.count) : std::numeric_limits<double>::quiet_NaN();
            if (!d.count) d.min = d.max = std::numeric_limits<double>::quiet_NaN();
            return d;
        },
        py::arg("durations"));
    // Returns the same object it checked, so the statistics share it with the caller. The
    // factories below capture this lambda by value because they outlive this function.
    auto durations_of = [](py::object d) {
        if (!py::isinstance<JDurationStats>(d))
            vb::raise(vb::exc_TypeError(), "duration_statistics must be a DurationStatistics of the engine");
        return d;
    };
    containers.attr("DiscriminatoryItemSetStatistics") = py::cpp_function(
        [durations_of](py::object sl, py::object sr, py::object fl, py::object fr, py::object d) {
            JContrastStats s;
            s.size_left = count_arg(sl, "original_size_left");
            s.size_right = count_arg(sr, "original_size_right");
            s.freq_left = count_arg(fl, "binary_match_norm_frequency_left");
            s.freq_right = count_arg(fr, "binary_match_norm_frequency_right");
            // Equal numbers are allowed, and so are 0 matches in a set of size 0; 6 matches in a
            // set of 5 raise.
            if (s.freq_left > s.size_left || s.freq_right > s.size_right)
                vb::raise(vb::exc_ValueError(), "a match frequency cannot exceed its set's size");
            s.durations = durations_of(d);
            return s;
        },
        py::arg("original_size_left"), py::arg("original_size_right"), py::arg("binary_match_norm_frequency_left"),
        py::arg("binary_match_norm_frequency_right"), py::arg("duration_statistics"));
    containers.attr("FrequentItemSetStatistics") = py::cpp_function(
        [durations_of](py::object size, py::object freq, py::object d) {
            JRecurringStats s;
            s.size = count_arg(size, "original_size");
            s.freq = count_arg(freq, "binary_match_norm_frequency");
            // With this rule a size of 0 forces a frequency of 0, so the coverage can be NaN but
            // never infinite.
            if (s.freq > s.size) vb::raise(vb::exc_ValueError(), "a match frequency cannot exceed its set's size");
            s.durations = durations_of(d);
            return s;
        },
        py::arg("original_size"), py::arg("binary_match_norm_frequency"), py::arg("duration_statistics"));
    containers.attr("ItemSet") = py::cpp_function(
        [](py::object items, py::object statistics, py::object id) {
            // Checked first, so wrong statistics are reported before the items are walked. This is
            // the only place that limits the member to the two statistics types.
            if (!py::isinstance<JContrastStats>(statistics) && !py::isinstance<JRecurringStats>(statistics))
                vb::raise(vb::exc_TypeError(),
                          "statistics must be the statistics of an item set (DiscriminatoryItemSetStatistics or "
                          "FrequentItemSetStatistics), got " + vb::class_name(statistics));
            // list_items refuses a bare text and copies the rest. The id only has to be a whole
            // number of zero or more; whether it is unique is not checked here.
            return JItemSet{list_items(items), std::move(statistics), count_arg(id, "item_set_id")};
        },
        py::arg("items"), py::arg("statistics"), py::arg("item_set_id"));
    child(child(child(root, "ml"), "sequence_mining"), "containers").attr("ItemSetSequence") = py::cpp_function(
        [](py::object itemsets) {
            JSequence s;
            // Called only for the error it raises; the result is dropped. Without it, a text would
            // be walked character by character and the message would blame item set 0 instead of
            // the itemsets argument.
            if (PyUnicode_Check(itemsets.ptr()) || PyBytes_Check(itemsets.ptr())) list_items(itemsets, "itemsets");
            // The number of sets stored so far is the index of the current one, so a text in
            // second place is reported as item set 1.
            for (py::handle h : itemsets)
                s.itemsets.push_back(list_items(h, "item set " + std::to_string(s.itemsets.size())));
            return s;
        },
        py::arg("itemsets"));
    child(child(root, "forecasting"), "containers").attr("Prediction") = py::cpp_function(
        [](py::object value, py::object lower, py::object upper, py::object error) {
            JPrediction p;
            // Numbers are recognised first, then anything that cannot be iterated is treated as a
            // single value too, leaving it to real to accept or refuse it.
            if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value) ||
                !vb::hasattr(value, "__iter__")) {
                p.value = py::float_(real(value, "value"));
            } else {
                py::list l;
                // Each element becomes a Python float in a new list, so the stored value does not
                // depend on the caller's container or its number types. An empty iterable gives an
                // empty list.
                for (py::handle h : value) l.append(py::float_(real(h, "value")));
                p.value = l;
            }
            p.lower = real(lower, "lower_bound");
            p.upper = real(upper, "upper_bound");
            p.error = real(error, "error");
            return p;
        },
        py::arg("value"), py::arg("lower_bound"), py::arg("upper_bound"), py::arg("error"));

    py::object interp = child(child(child(root, "forecasting"), "transformation"), "interpolate");
    for (const char* kind : {"OnlineLinearInterpolator", "OnlineSplineInterpolator", "OnlineAveragingInterpolator"}) {
        // Each factory captures its own copy of the name. The same text serves as the attribute
        // and as the kind, so renaming the spline entry also means changing the comparison in
        // interpolator.
        std::string k = kind;
        interp.attr(kind) =
            py::cpp_function([k](py::object pre, py::object post) { return interpolator(k, pre, post); },
                             py::arg("pre_cursors"), py::arg("post_cursors"));
    }
    interp.attr("StreamGapFiller") = py::cpp_function(
        [](py::object model) {
            // Refusing None keeps getModel clear: None there can only mean an interpolator that
            // works without a model.
            if (model.is_none()) vb::raise(vb::exc_ValueError(), "StreamGapFiller needs a forecasting model");
            JInterpolator j;
            j.kind = "StreamGapFiller";
            j.model = std::move(model);
            return j;
        },
        py::arg("model"));
}

}  // namespace velmora::context
