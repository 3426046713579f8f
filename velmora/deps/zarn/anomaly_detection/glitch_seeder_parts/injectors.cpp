// The injectors: each takes the clean data X, its places (an iterable of (row, column)
// pairs inside X), one or two settings and random_state, and returns (new_x, labels):
// new_x a copy of X (same shape and dtype) holding the anomalies, labels an n x 1 int64
// column, -1 on every row that received an anomaly and 1 elsewhere.  X is never written.
//
// Random draws: the point, level-shift, trend, jitter and flat-line injectors use numpy's
// process-wide generator, seeded with random_state when it is not None (the point and
// level-shift injectors once per call; the segment injectors before every segment, which
// gives every segment of a seeded call the same draw); a numpy generator as random_state
// gives that seed, one draw of it per call.  The draws of a call are taken in
// one numpy call of the same stream as one draw per place or segment would take.  The
// variance-burst injector draws every burst of a call from one generator: the one
// random_state seeds, the generator it is, or numpy's process-wide one for None.
#include "common.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::glitch_seeder {

vb::ModuleRef this_module;

namespace {

std::string shape_text(std::size_t rows, std::size_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

// The copy being corrupted.  A C-contiguous float64 copy is written directly; any other
// copy is worked on as float64 values, each write held as the copy's element type holds
// it, and the written cells are handed to the copy at the end (numpy's cast).
class Corruption {
public:
    explicit Corruption(py::object X) {
        py::object np = this_module.get("np");
        const bool is_array = py::isinstance<py::array>(X);
        // Anything but an array becomes an array of our own: numpy.array alone may hand back
        // the very memory of a container (a DataFrame's block), and the caller's clean data
        // must stay clean.
        new_x_ = is_array ? this_module.get("copy").attr("copy")(X) : py::object(vb::owned_array(X));
        if (!py::isinstance<py::array>(new_x_)) new_x_ = vb::owned_array(X);
        py::array arr = py::reinterpret_borrow<py::array>(new_x_);
        if (arr.ndim() != 2)
            vb::raise(vb::exc_ValueError(),
                      "X must be a two-dimensional array, got " + std::to_string(arr.ndim()) + " dimension(s)");
        rows_ = static_cast<std::size_t>(arr.shape(0));
        cols_ = static_cast<std::size_t>(arr.shape(1));
        original_ = vb::as_doubles(is_array ? X : new_x_.attr("copy")());

        labels_ = py::array_t<std::int64_t>(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows_), 1});
        std::int64_t* lab = labels_.mutable_data();
        for (std::size_t r = 0; r < rows_; ++r) lab[r] = 1;

        const py::dtype dt = arr.dtype();
        direct_ = py::array_t<double, py::array::c_style>::check_(new_x_) && arr.writeable();
        ca::Store store = ca::Store::exact;
        double* data = nullptr;
        if (direct_) {
            data = static_cast<double*>(arr.mutable_data());
        } else {
            const char kind = dt.kind();
            if (kind == 'f' && dt.itemsize() == 4) store = ca::Store::float32;
            if (kind == 'i' || kind == 'u') store = ca::Store::integer;
            if (kind == 'b') store = ca::Store::boolean;
            scratch_.assign(original_.data(), original_.data() + rows_ * cols_);
            data = scratch_.data();
        }
        work_ = std::make_unique<ca::Work>(data, rows_, cols_, store, lab, direct_ ? nullptr : &touched_);
    }

    ca::Clean clean() const { return {original_.data(), rows_, cols_}; }
    ca::Work& work() { return *work_; }
    std::size_t rows() const { return rows_; }

    // The places of `loc`, each checked to lie inside the data.
    std::vector<ca::Cell> places(py::handle loc) const {
        std::vector<ca::Cell> out;
        auto add = [&](long long r, long long c) {
            if (r < 0 || c < 0 || r >= static_cast<long long>(rows_) || c >= static_cast<long long>(cols_))
                vb::raise(vb::exc_IndexError(), "place (" + std::to_string(r) + ", " + std::to_string(c) +
                                                    ") is outside the data of shape " + shape_text(rows_, cols_));
            out.push_back({static_cast<std::size_t>(r), static_cast<std::size_t>(c)});
        };
        if (py::isinstance<py::array>(loc)) {
            py::array a = py::reinterpret_borrow<py::array>(loc);
            const char kind = a.dtype().kind();
            if (a.ndim() == 2 && a.shape(1) == 2 && (kind == 'i' || kind == 'u')) {
                vb::Int64Array v = vb::as_int64s(a);
                const std::int64_t* p = v.data();
                out.reserve(static_cast<std::size_t>(a.shape(0)));
                for (py::ssize_t k = 0; k < a.shape(0); ++k) add(p[2 * k], p[2 * k + 1]);
                return out;
            }
        }
        py::object it = vb::iter_of(loc), place;
        while (vb::next_item(it, place)) add(vb::to_index(place[py::int_(0)]), vb::to_index(place[py::int_(1)]));
        return out;
    }

    py::object result() {
        if (!direct_ && !touched_.empty()) {
            const auto k = static_cast<py::ssize_t>(touched_.size());
            py::array_t<std::int64_t> ri(k), ci(k);
            vb::DoubleArray values = vb::new_doubles(touched_.size());
            std::int64_t* rp = ri.mutable_data();
            std::int64_t* cp = ci.mutable_data();
            double* vp = values.mutable_data();
            for (std::size_t j = 0; j < touched_.size(); ++j) {
                rp[j] = static_cast<std::int64_t>(touched_[j] / cols_);
                cp[j] = static_cast<std::int64_t>(touched_[j] % cols_);
                vp[j] = scratch_[touched_[j]];
            }
            new_x_[py::make_tuple(ri, ci)] = values;
        }
        return py::make_tuple(new_x_, labels_);
    }

private:
    py::object new_x_;
    vb::DoubleArray original_;
    std::vector<double> scratch_;
    std::vector<std::size_t> touched_;
    py::array_t<std::int64_t> labels_;
    std::unique_ptr<ca::Work> work_;
    std::size_t rows_ = 0, cols_ = 0;
    bool direct_ = false;
};

py::object np_random() { return this_module.get("np").attr("random"); }

[[noreturn]] void refuse_seed(py::handle random_state) {
    vb::raise(vb::exc_ValueError(),
              "random_state must be None, an integer seed in [0, 2**32 - 1] or a numpy random generator "
              "(numpy.random.default_rng(...), numpy.random.RandomState(...)), got " +
                  py::repr(random_state).cast<std::string>());
}

// Seeds numpy's process-wide generator from random_state: an integer (or a sequence of
// them) as it is; a numpy generator gives the integer seed, its next draw (a splitter hands the one generator to
// every iteration, so that iterations differ and the whole run still repeats from the
// generator's own seed); None leaves the generator as it is.
void seed_global(py::handle random_state) {
    if (random_state.is_none()) return;
    py::object seed;
    if (vb::is_integer(random_state)) {
        seed = vb::plain_integer(random_state);
        if (vb::lt(seed, 0LL) || vb::gt(seed, 4294967295LL)) refuse_seed(random_state);
    } else if (vb::hasattr(random_state, "integers")) {
        seed = random_state.attr("integers")(0, py::int_(std::int64_t{1} << 32));
    } else if (py::isinstance(random_state, this_module.get("np").attr("random").attr("RandomState"))) {
        // numpy's RandomState (Python's random.Random has a randint of its own: refused below)
        seed = random_state.attr("randint")(0, py::int_(std::int64_t{1} << 32), py::arg("dtype") = "int64");
    } else {
        // what else numpy takes as a seed (a sequence of integers) stays taken
        try {
            np_random().attr("seed")(random_state);
        } catch (py::error_already_set& e) {
            if (vb::is_stop(e) || !(e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError))) throw;
            refuse_seed(random_state);
        }
        return;
    }
    np_random().attr("seed")(seed);
}

// k draws of numpy.random.choice over `population`, as int64 (population a list of
// integers) or as floats.
std::vector<std::int64_t> int_draws(py::object population, std::size_t k) {
    if (k == 0) return {};
    vb::Int64Array a = vb::as_int64s(np_random().attr("choice")(population, py::arg("size") = k));
    return std::vector<std::int64_t>(a.data(), a.data() + k);
}

py::list plus_minus();
std::vector<std::int64_t> signs(std::size_t k) { return int_draws(plus_minus(), k); }

// The columns of the places in the iteration order of a set of them.
std::vector<std::size_t> column_order(const std::vector<ca::Cell>& places) {
    py::set columns;
    for (const ca::Cell& p : places) columns.add(py::int_(p.col));
    std::vector<std::size_t> out;
    for (py::handle c : columns) out.push_back(c.cast<std::size_t>());
    return out;
}

std::vector<ca::Segment> segments(const std::vector<ca::Cell>& places) {
    return ca::segments_of(places, column_order(places));
}

// One draw per segment: with a seed every segment is drawn right after the reseed, so
// they all get the draw that follows the seed.
template <class Draw>
auto per_segment(std::size_t count, py::handle random_state, Draw draw) -> decltype(draw(count)) {
    if (count == 0) return {};
    if (random_state.is_none()) return draw(count);
    seed_global(random_state);
    auto one = draw(1);
    return decltype(one)(count, one[0]);
}

// ---------------------------------------------------------------- point injectors

// The frame of the point injectors: the places, the strength, the seed, one draw over
// `population` per place, then the kernel.
template <class Kernel>
py::object point_injection(py::object X, py::object loc, py::object factor, py::object random_state,
                           py::object population, Kernel kernel) {
    Corruption c(X);
    std::vector<ca::Cell> places = c.places(loc);
    const double f = vb::to_real(factor);
    seed_global(random_state);
    std::vector<std::int64_t> draws = int_draws(population, places.size());
    kernel(c.clean(), places, draws.data(), f, c.work());
    return c.result();
}

py::list plus_minus() {
    py::list pm;
    pm.append(-1);
    pm.append(1);
    return pm;
}

py::object extreme_outlier(py::object X, py::object loc, py::object factor, py::object random_state) {
    // draw 0 picks the column's maximum, 1 its minimum
    return point_injection(X, loc, factor, random_state, py::int_(2), ca::extreme);
}

py::object std_based_outlier(py::object X, py::object loc, py::object factor, py::object random_state) {
    return point_injection(X, loc, factor, random_state, plus_minus(), ca::deviation_shift);
}

py::object localized_extreme_outlier(py::object X, py::object loc, py::object factor, py::object random_state) {
    return point_injection(X, loc, factor, random_state, plus_minus(), ca::localized_extreme);
}

py::object level_shift_outlier(py::object X, py::object loc, py::object factor, py::object random_state) {
    Corruption c(X);
    std::vector<ca::Cell> places = c.places(loc);
    if (places.empty()) vb::raise(vb::exc_IndexError(), "level_shift_outlier needs at least one place");
    const double f = vb::to_real(factor);
    seed_global(random_state);
    // the anchor: the place of the largest row, the last given among several
    ca::Cell anchor = places.front();
    for (const ca::Cell& p : places)
        if (p.row >= anchor.row) anchor = p;
    const std::size_t start = ca::level_shift_start(anchor.row, c.rows());
    if (start >= c.rows())
        vb::raise(vb::exc_IndexError(), "the level shift would start at row " + std::to_string(start) +
                                            ", past the last row of the data (" + std::to_string(c.rows()) + " rows)");
    const std::vector<std::int64_t> s = signs(1);
    ca::level_shift(c.clean(), anchor.col, start, s[0], f, c.work());
    return c.result();
}

// ---------------------------------------------------------------- segment injectors

py::object trend_outlier(py::object X, py::object loc, py::object factor, py::object random_state) {
    Corruption c(X);
    std::vector<ca::Cell> places = c.places(loc);
    const double f = vb::to_real(factor);
    std::vector<ca::Segment> segs = segments(places);
    std::vector<std::int64_t> s = per_segment(segs.size(), random_state, signs);
    ca::trend(c.clean(), segs, s.data(), f, c.work());
    return c.result();
}

// The jitter multipliers: a non-empty one-dimensional sequence of numbers, or a positive
// integer n for the multipliers 0 .. n - 1 (numpy.random.choice's reading of it).
void check_multipliers(py::handle factor) {
    py::object np = this_module.get("np");
    auto refuse = [&]() {
        vb::raise(vb::exc_ValueError(),
                  "factor must be a non-empty sequence of multipliers (or a positive integer n, for the "
                  "multipliers 0 .. n - 1), got " +
                      py::repr(factor).cast<std::string>());
    };
    py::array a = np.attr("asarray")(factor);
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') refuse();
    if (a.ndim() == 0) {
        if (kind != 'i' && kind != 'u') refuse();
        if (!vb::gt(factor, 0)) refuse();
        return;
    }
    if (a.ndim() != 1 || a.size() == 0) refuse();
}

py::object jitter_outlier(py::object X, py::object loc, py::object factor, py::object random_state) {
    check_multipliers(factor);
    Corruption c(X);
    std::vector<ca::Cell> places = c.places(loc);
    std::vector<ca::Segment> segs = segments(places);
    std::vector<double> multipliers = per_segment(segs.size(), random_state, [&](std::size_t k) {
        vb::DoubleArray a = vb::as_doubles(np_random().attr("choice")(factor, py::arg("size") = k));
        return std::vector<double>(a.data(), a.data() + a.size());
    });
    ca::jitter(c.clean(), segs, multipliers.data(), c.work());
    return c.result();
}

py::object flat_line_outlier(py::object X, py::object loc, py::object line_value, py::object random_state) {
    Corruption c(X);
    std::vector<ca::Cell> places = c.places(loc);
    std::vector<ca::Segment> segs = segments(places);
    // nothing is drawn: the seed only sets the state the generator is left in
    if (!segs.empty()) seed_global(random_state);
    ca::flat_line(c.clean(), segs, vb::is_text(line_value, "mean"), c.work());
    return c.result();
}

// The generator of every burst of one call: a new one from an integer seed, the one
// given, or numpy's process-wide one for None.
py::object burst_generator(py::handle random_state) {
    if (random_state.is_none()) return np_random();
    py::object np = this_module.get("np");
    if (py::isinstance<py::int_>(random_state) || py::isinstance(random_state, np.attr("integer")))
        return np_random().attr("RandomState")(random_state);
    if (vb::hasattr(random_state, "normal")) return py::reinterpret_borrow<py::object>(random_state);
    vb::raise(vb::exc_ValueError(), "random_state must be None, an integer seed or a numpy random generator, got " +
                                        py::repr(random_state).cast<std::string>());
}

py::object spread_jolt(py::object X, py::object loc, py::object mean, py::object sigma, py::object random_state) {
    Corruption c(X);
    std::vector<ca::Cell> places = c.places(loc);
    std::vector<ca::Segment> segs = segments(places);
    const ca::Clean clean = c.clean();
    py::object generator;
    std::size_t scale_col = 0;
    double scale = 1.0;
    bool has_scale = false;
    for (const ca::Segment& g : segs) {
        // one scale per column: the given sigma or 1.5 times the column's spread, at least 1
        if (!has_scale || scale_col != g.col) {
            scale = sigma.is_none() ? 1.5 * ca::rows_nanstd(clean, g.col, 0, clean.rows) : vb::to_real(sigma);
            if (!(scale > 1.0)) scale = 1.0;
            scale_col = g.col;
            has_scale = true;
        }
        const double centre = mean.is_none() ? ca::rows_nanmean(clean, g.col, g.start, g.end) : vb::to_real(mean);
        if (!generator) generator = burst_generator(random_state);
        vb::DoubleArray draws = vb::as_doubles(generator.attr("normal")(
            py::arg("loc") = centre, py::arg("scale") = scale, py::arg("size") = py::make_tuple(g.size())));
        ca::replace(g, draws.data(), c.work());
    }
    return c.result();
}

vb::Params injector_params(const char* setting) {
    return {vb::arg("X"), vb::arg("loc"), vb::arg(setting), vb::arg("random_state")};
}

}  // namespace

void register_injectors(py::module_& m) {
    vb::def(m, "extreme_outlier", injector_params("factor"), &extreme_outlier,
            "At each place, factor times the maximum or the minimum (one half each) of its column.\n"
            "Returns (new_x, labels).");
    vb::def(m, "std_based_outlier", injector_params("factor"), &std_based_outlier,
            "At each place, the value moved up or down by factor times its column's standard deviation.\n"
            "Returns (new_x, labels).");
    vb::def(m, "localized_extreme_outlier", injector_params("factor"), &localized_extreme_outlier,
            "At each place (r, c), the mean of rows r - 10 .. r + 9 of column c plus or minus factor\n"
            "times their standard deviation (at least 1).  Returns (new_x, labels).");
    vb::def(m, "spread_jolt",
            {vb::arg("X"), vb::arg("loc"), vb::arg("mean"), vb::arg("sigma"), vb::arg("random_state")}, &spread_jolt,
            "Variance bursts: in each column, every run of places on consecutive rows (but its last row)\n"
            "is replaced by normal draws centred on mean (None: the mean of the run's rows) with the\n"
            "spread sigma (None: 1.5 times the column's standard deviation), at least 1.  Every burst\n"
            "of a call comes from one generator: numpy.random.RandomState(random_state) for an integer,\n"
            "random_state itself when it is a generator, numpy's process-wide one for None.\n"
            "Returns (new_x, labels).");
    vb::def(m, "trend_outlier", injector_params("factor"), &trend_outlier,
            "A ramp from factor times the column's minimum to factor times the larger of 1 and its\n"
            "maximum, with a random sign, added over each run of places (but its last row); the rows\n"
            "changed are labelled.  Returns (new_x, labels).");
    vb::def(m, "jitter_outlier", injector_params("factor"), &jitter_outlier,
            "Over each run of places (but its last row), the row-to-row steps of the column times a\n"
            "random element of factor times half the column's range, added; the rows whose value\n"
            "changed are labelled.  factor is a non-empty sequence of multipliers, or a positive\n"
            "integer n for the multipliers 0 .. n - 1.  Returns (new_x, labels).");
    vb::def(m, "level_shift_outlier", injector_params("factor"), &level_shift_outlier,
            "The column of the last place (by row) shifted up or down from its row (moved to 70-89 per\n"
            "cent of the series when earlier) to the end, by the largest of 3, the column's mean and\n"
            "factor times the value there.  Returns (new_x, labels).");
    vb::def(m, "flat_line_outlier", injector_params("line_value"), &flat_line_outlier,
            "Each run of places (but its last row) set to one value: the mean of the run's rows and the\n"
            "row before it when line_value is 'mean', else 0.  Returns (new_x, labels).");
}

}  // namespace velmora::glitch_seeder
