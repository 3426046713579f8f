// ItemFlow: lazy, re-iterable streams of data items.
//
// A stream holds a generator factory and its arguments, never data: every pass (every
// iteration) calls the factory anew.  Sources (iterables, JSON arrays, CSV and text
// files, directories) and operations (map, filter, flatten, zip, split, shuffle,
// augmentation cycles, per-item indexing) build new streams whose factories start
// fresh passes of their inputs; each pass is a C++ producer behind a Python iterator
// (bind/generator.hpp) that releases its files when it ends or is abandoned.
#include <string>
#include <vector>

#include "../../toolkit/errors/error_codes.hpp"
#include "bind/generator.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace codes = velmora::marlo_core::codes;

namespace {

vb::ModuleRef self;

// Fails through the module's error utility (read from the module on each call), which
// logs and raises `exc`.
[[noreturn]] void fail(const char* code, py::object exc) {
    self.get("error")(py::str(code), exc);
    vb::raise(vb::exc_RuntimeError(), "the error utility returned instead of raising");
}

py::object iter_of(py::handle obj) {
    PyObject* it = PyObject_GetIter(obj.ptr());
    if (it == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(it);
}

bool truth(py::handle v) {
    const int t = PyObject_IsTrue(v.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

// func(item, *args, **kwargs); each call gets its own copy of the keyword mapping.
py::object call_with_item(py::handle func, py::handle item, const py::tuple& args, const py::dict& kwargs) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    py::tuple all(n + 1);
    all[0] = py::reinterpret_borrow<py::object>(item);
    for (Py_ssize_t i = 0; i < n; ++i) all[i + 1] = args[i];
    py::object kw;
    if (PyDict_GET_SIZE(kwargs.ptr()) > 0) kw = py::reinterpret_steal<py::object>(PyDict_Copy(kwargs.ptr()));
    PyObject* r = PyObject_Call(func.ptr(), all.ptr(), kw ? kw.ptr() : nullptr);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object open_file(py::handle path, const char* mode, bool text, bool csv_newline = false) {
    py::dict kw;
    if (text) kw["encoding"] = "utf8";
    // The csv module reads line endings itself; a file opened without newline="" would
    // turn a CR LF inside a quoted field into a bare LF.
    if (csv_newline) kw["newline"] = "";
    return vb::import("builtins").attr("open")(path, mode, **kw);
}

void close_quietly(py::object& f) {
    if (!f) return;
    py::object file = std::move(f);
    file.attr("close")();
}

// Builds a stream of class `cls` over a factory that takes no arguments.
py::object new_stream(py::handle cls, py::object factory) { return cls(factory); }

py::object itemflow_class() { return self.get("ItemFlow"); }

template <class P, class... A>
py::object factory_of(A... captured) {
    return py::cpp_function([captured...]() { return vb::make_generator(std::make_unique<P>(captured...)); });
}

// ---------------------------------------------------------------- sources

class JsonArrayPass : public vb::Producer {
public:
    explicit JsonArrayPass(py::object filename) : filename_(std::move(filename)) {}
    bool next(py::object& out) override {
        if (!items_) {
            file_ = open_file(filename_, "rb", false);
            self.get("log").attr("debug2")(py::str("Loading JSON array file: {}").format(filename_));
            items_ = vb::import("ijson").attr("items")(file_, "item");
            debug2_ = self.get("log").attr("debug2");
        }
        try {
            if (!vb::next_item(items_, out)) return false;
        } catch (py::error_already_set& e) {
            if (!e.matches(vb::import_attr("ijson", "JSONError"))) throw;
            py::object exc = vb::exc_ValueError()(py::str("Invalid JSON object in `{}`").format(filename_));
            // Raised while the parser's error is handled: it stays attached as context.
            exc.attr("__context__") = e.value();
            fail(codes::kStreamJsonInvalid, exc);
        }
        debug2_("Loading object index %d", index_++);
        return true;
    }
    void close() override { close_quietly(file_); }

private:
    py::object filename_, file_, items_, debug2_;
    long long index_ = 0;
};

class CsvPass : public vb::Producer {
public:
    CsvPass(py::object filename, py::object skip, py::tuple args, py::dict kwargs)
        : filename_(std::move(filename)), skip_(std::move(skip)), args_(std::move(args)), kwargs_(std::move(kwargs)) {}
    bool next(py::object& out) override {
        if (!started_) {
            started_ = true;
            file_ = open_file(filename_, "r", true, /*csv_newline=*/true);
            // Physical lines, before any CSV parsing; nothing is skipped for 0 or less.
            py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(skip_.ptr()));
            if (!n) throw py::error_already_set();
            const long long count = n.cast<long long>();
            py::object readline = file_.attr("readline");
            for (long long i = 0; i < count; ++i) {
                if (py::len(readline()) == 0) return false;  // the file ended while skipping
            }
            reader_ = vb::import("csv").attr("reader")(file_, *args_, **kwargs_);
        }
        if (!reader_) return false;
        return vb::next_item(reader_, out);
    }
    void close() override {
        reader_ = py::object();
        close_quietly(file_);
    }

private:
    py::object filename_, skip_;
    py::tuple args_;
    py::dict kwargs_;
    py::object file_, reader_;
    bool started_ = false;
};

class TxtPass : public vb::Producer {
public:
    explicit TxtPass(py::object filename) : filename_(std::move(filename)) {}
    bool next(py::object& out) override {
        if (!file_) file_ = open_file(filename_, "r", true);
        py::object line;
        if (!vb::next_item(file_, line)) return false;
        // The line without its trailing run of LF and CR; everything else stays.
        PyObject* s = line.ptr();
        Py_ssize_t end = PyUnicode_GET_LENGTH(s);
        const int kind = PyUnicode_KIND(s);
        const void* data = PyUnicode_DATA(s);
        while (end > 0) {
            const Py_UCS4 c = PyUnicode_READ(kind, data, end - 1);
            if (c != '\n' && c != '\r') break;
            --end;
        }
        if (end == PyUnicode_GET_LENGTH(s)) {
            out = std::move(line);
        } else {
            PyObject* sub = PyUnicode_Substring(s, 0, end);
            if (sub == nullptr) throw py::error_already_set();
            out = py::reinterpret_steal<py::object>(sub);
        }
        return true;
    }
    void close() override { close_quietly(file_); }

private:
    py::object filename_, file_;
};

class CollectionPass : public vb::Producer {
public:
    CollectionPass(py::object dirname, py::object extension, py::object opener)
        : dirname_(std::move(dirname)), extension_(std::move(extension)), opener_(std::move(opener)) {}
    bool next(py::object& out) override {
        if (!paths_) {
            py::object pattern = py::str("*.") + extension_;  // the host's TypeError for a non-text extension
            pattern = vb::import("os.path").attr("join")(dirname_, pattern);
            paths_ = vb::import("glob").attr("glob")(pattern);
        }
        py::list paths = paths_;
        if (pos_ >= paths.size()) return false;
        out = opener_(paths[pos_++]);
        return true;
    }

private:
    py::object dirname_, extension_, opener_, paths_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- operations

class MapPass : public vb::Producer {
public:
    MapPass(py::object source, py::object func, py::tuple args, py::dict kwargs, bool keep)
        : source_(std::move(source)), func_(std::move(func)), args_(std::move(args)), kwargs_(std::move(kwargs)),
          filter_(keep) {}
    bool next(py::object& out) override {
        if (!it_) it_ = iter_of(source_);
        py::object x;
        while (vb::next_item(it_, x)) {
            py::object r = call_with_item(func_, x, args_, kwargs_);
            if (!filter_) {
                out = std::move(r);
                return true;
            }
            if (truth(r)) {
                out = std::move(x);
                return true;
            }
        }
        return false;
    }
    void close() override { it_ = py::object(); }

private:
    py::object source_, func_;
    py::tuple args_;
    py::dict kwargs_;
    bool filter_;
    py::object it_;
};

class FlattenPass : public vb::Producer {
public:
    explicit FlattenPass(py::object source) : source_(std::move(source)) {}
    bool next(py::object& out) override {
        if (!outer_) outer_ = iter_of(source_);
        for (;;) {
            if (inner_) {
                if (vb::next_item(inner_, out)) return true;
                inner_ = py::object();
            }
            py::object item;
            if (!vb::next_item(outer_, item)) return false;
            inner_ = iter_of(item);
        }
    }
    void close() override {
        inner_ = py::object();
        outer_ = py::object();
    }

private:
    py::object source_, outer_, inner_;
};

class ZipPass : public vb::Producer {
public:
    explicit ZipPass(py::tuple inputs) : inputs_(std::move(inputs)) {}
    bool next(py::object& out) override {
        const std::size_t n = inputs_.size();
        if (!started_) {
            started_ = true;
            for (std::size_t i = 0; i < n; ++i) iters_.push_back(iter_of(inputs_[i]));
        }
        if (n == 0) return false;
        // Every input is advanced for the tuple; an input that has ended is known by
        // its own flag, never by comparing items (items may be arrays or any objects).
        py::tuple row(n);
        std::size_t ended = 0;
        for (std::size_t i = 0; i < n; ++i) {
            py::object v;
            if (vb::next_item(iters_[i], v)) {
                row[i] = v;
            } else {
                row[i] = py::none();
                ++ended;
            }
        }
        if (ended == n) return false;
        if (ended > 0) {
            fail(codes::kStreamZipLength, vb::exc_ValueError()(py::str("Failed to zip data streams with different lengths.")));
        }
        out = std::move(row);
        return true;
    }
    void close() override { iters_.clear(); }

private:
    py::tuple inputs_;
    std::vector<py::object> iters_;
    bool started_ = false;
};

class IndexPass : public vb::Producer {
public:
    IndexPass(py::object source, py::object idx) : source_(std::move(source)), idx_(std::move(idx)) {}
    bool next(py::object& out) override {
        if (!it_) it_ = iter_of(source_);
        py::object x;
        if (!vb::next_item(it_, x)) return false;
        PyObject* r = PyObject_GetItem(x.ptr(), idx_.ptr());
        if (r == nullptr) throw py::error_already_set();
        out = py::reinterpret_steal<py::object>(r);
        return true;
    }
    void close() override { it_ = py::object(); }

private:
    py::object source_, idx_, it_;
};

class SplitPass : public vb::Producer {
public:
    SplitPass(py::object source, py::object seed, double test_split, bool train)
        : source_(std::move(source)), seed_(std::move(seed)), test_split_(test_split), train_(train) {}
    bool next(py::object& out) override {
        if (!it_) {
            // A private generator per pass: every pass makes the same division and the
            // global generator is left alone.
            random_ = vb::import("random").attr("Random")(seed_).attr("random");
            it_ = iter_of(source_);
        }
        py::object x;
        while (vb::next_item(it_, x)) {
            const double draw = PyFloat_AsDouble(random_().ptr());
            if (draw == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            // A draw equal to test_split goes to the test side.
            if (train_ ? (draw > test_split_) : (draw <= test_split_)) {
                out = std::move(x);
                return true;
            }
        }
        return false;
    }
    void close() override { it_ = py::object(); }

private:
    py::object source_, seed_;
    double test_split_;
    bool train_;
    py::object random_, it_;
};

class ShufflePass : public vb::Producer {
public:
    ShufflePass(py::object source, long long buffer_size, py::object seed)
        : source_(std::move(source)), buffer_size_(buffer_size), seed_(std::move(seed)) {}
    bool next(py::object& out) override {
        if (!started_) start();
        while (streaming_) {
            py::object item;
            if (!vb::next_item(it_, item)) {
                it_ = py::object();
                streaming_ = false;
                shuffle_rest();
                break;
            }
            if (count_ < buffer_size_) {
                buffer_.append(item);
                ++count_;
                continue;
            }
            // The arriving item takes the place of the one emitted.
            py::object drawn = randint_(0, buffer_size_ - 1);
            const Py_ssize_t idx = PyLong_AsSsize_t(drawn.ptr());
            if (idx == -1 && PyErr_Occurred()) throw py::error_already_set();
            out = buffer_[idx];
            buffer_[idx] = item;
            return true;
        }
        if (pos_ < py::len(buffer_)) {
            out = buffer_[pos_++];
            return true;
        }
        return false;
    }
    void close() override { it_ = py::object(); }

private:
    void start() {
        started_ = true;
        py::object random = vb::import("random");
        // The global generator is reseeded at the start of every pass and every draw of
        // the pass comes from it, so that passes repeat their order.
        random.attr("seed")(seed_);
        randint_ = random.attr("randint");
        py::object length = source_.attr("_length");
        if (!length.is_none() && length <= py::int_(buffer_size_)) {
            // The whole (counted) source fits the buffer: take it in one read.
            buffer_ = vb::import("builtins").attr("list")(
                vb::import("itertools").attr("islice")(iter_of(source_), buffer_size_));
            streaming_ = false;
            shuffle_rest();
        } else {
            it_ = iter_of(source_);
            streaming_ = true;
        }
    }
    void shuffle_rest() { vb::import("random").attr("shuffle")(buffer_); }

    py::object source_;
    long long buffer_size_;
    py::object seed_;
    py::list buffer_;
    py::object it_, randint_;
    long long count_ = 0;
    std::size_t pos_ = 0;
    bool started_ = false, streaming_ = false;
};

class AugmentPass : public vb::Producer {
public:
    AugmentPass(py::object source, py::object augmentor, long long cycles, py::object post, py::object index,
                py::object determinism, bool contains_iterables)
        : source_(std::move(source)), augmentor_(std::move(augmentor)), cycles_(cycles), post_(std::move(post)),
          index_(std::move(index)), determinism_(std::move(determinism)), iterables_(contains_iterables) {}

    bool next(py::object& out) override {
        for (;;) {
            if (!it_) {
                if (cycle_ > cycles_) return false;
                it_ = iter_of(source_);
            }
            py::object obj;
            if (!vb::next_item(it_, obj)) {
                it_ = py::object();
                ++cycle_;
                if (cycle_ > cycles_) {
                    // A complete pass: the augmentor starts over for the next one.
                    if (truth(determinism_)) augmentor_.attr("reset")();
                    return false;
                }
                continue;
            }
            Py_ssize_t pos = 0;
            py::object augmentable = obj;
            if (iterables_) {
                const Py_ssize_t len = py::len(obj);
                const Py_ssize_t idx = index_.cast<Py_ssize_t>();
                // A negative index counts from the end, as the host's indexing does;
                // positions outside the item fail either way.
                if (idx >= len || idx < -len) {
                    fail(codes::kStreamAugIndexBounds,
                         vb::exc_IndexError()(py::str("augment_index is out of bounds of obj in stream")));
                }
                pos = idx < 0 ? idx + len : idx;
                augmentable = obj[py::int_(pos)];
            }
            py::object augmented = cycle_ == 0 ? augmentable : augmentor_.attr("augment")(augmentable);
            if (augmented.is_none()) {
                if (!truth(augmentor_.attr("produces_none"))) {
                    fail(codes::kStreamAugNone, vb::exc_ValueError()(py::str("Augmentor produced [None] unexpectedly")));
                }
                continue;  // expected: the item is skipped in this cycle
            }
            if (!post_.is_none()) augmented = post_(augmented);
            if (!iterables_) {
                out = std::move(augmented);
                return true;
            }
            const Py_ssize_t len = py::len(obj);
            py::tuple rebuilt(len);
            Py_ssize_t i = 0;
            for (py::handle e : obj) {
                if (i >= len) break;
                rebuilt[i] = (i == pos) ? augmented : py::reinterpret_borrow<py::object>(e);
                ++i;
            }
            out = std::move(rebuilt);
            return true;
        }
    }
    void close() override { it_ = py::object(); }

private:
    py::object source_, augmentor_;
    long long cycles_;
    py::object post_, index_, determinism_;
    bool iterables_;
    long long cycle_ = 0;
    py::object it_;
};

// ---------------------------------------------------------------- methods

py::object init(py::object s, py::object generator_func, py::tuple args, py::dict kwargs) {
    if (!PyCallable_Check(generator_func.ptr())) {
        fail(codes::kStreamFactoryNotCallable,
             vb::exc_TypeError()(py::str("Data stream `generator_func` is not callable.")));
    }
    s.attr("generator_func") = generator_func;
    s.attr("generator_args") = args;
    s.attr("generator_kwargs") = kwargs;
    s.attr("_length") = py::none();
    return py::none();
}

py::object dunder_iter(py::object s) {
    py::object func = s.attr("generator_func");
    py::tuple args = s.attr("generator_args");
    py::object kwargs = s.attr("generator_kwargs");
    PyObject* r = PyObject_Call(func.ptr(), args.ptr(), kwargs.ptr());
    if (r == nullptr) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(r);
    const int ok = PyObject_IsInstance(result.ptr(), vb::import_attr("collections.abc", "Iterable").ptr());
    if (ok < 0) throw py::error_already_set();
    if (!ok) {
        fail(codes::kStreamFactoryNotIterable,
             vb::exc_RuntimeError()(py::str("`generator_func` did not return an iterable")));
    }
    return result;
}

py::object peek(py::object s) {
    py::object it = iter_of(s);
    py::object first;
    if (!vb::next_item(it, first)) {
        self.get("error").attr("log_raise")(py::str(codes::kStreamPeekEmpty),
                                            vb::exc_IndexError()(py::str("Cannot peek empty stream")));
        vb::raise(vb::exc_RuntimeError(), "the error utility returned instead of raising");
    }
    return first;
}

py::object dunder_len(py::object s) {
    py::object length = s.attr("_length");
    if (length.is_none()) {
        py::object it = iter_of(s);
        long long n = 0;
        py::object x;
        while (vb::next_item(it, x)) ++n;
        length = py::int_(n);
        s.attr("_length") = length;
    }
    return length;
}

py::object eager(py::object s) {
    // One pass: a one-shot source is read once, and the count comes with it.
    py::object items = vb::import("builtins").attr("list")(iter_of(s));
    py::object result = py::type::of(s).attr("from_iterable")(items);
    py::int_ n(py::len(items));
    if (s.attr("_length").is_none()) s.attr("_length") = n;
    if (py::hasattr(result, "_length") && result.attr("_length").is_none()) result.attr("_length") = n;
    return result;
}

py::object chain(py::tuple args) {
    py::object factory = py::cpp_function([args]() { return vb::import("itertools").attr("chain")(*args); });
    return new_stream(itemflow_class(), factory);
}

py::object getitem(py::object s, py::object idx) {
    return new_stream(py::type::of(s), factory_of<IndexPass>(s, idx));
}

py::object from_iterable(py::object cls, py::object data) {
    py::dict kw;
    kw["data"] = data;
    self.get("error").attr("type_check")(py::str(codes::kStreamIterableType),
                                         vb::import_attr("collections.abc", "Iterable"), **kw);
    return new_stream(cls, py::cpp_function([data]() { return iter_of(data); }));
}

py::object from_json_array(py::object cls, py::object filename) {
    self.get("error").attr("file_check")(py::str(codes::kStreamJsonFileCheck), filename);
    return new_stream(cls, factory_of<JsonArrayPass>(filename));
}

py::object from_csv(py::object cls, py::object filename, py::tuple args, py::object skip, py::dict kwargs) {
    py::object os_path = vb::import("os.path");
    if (!truth(os_path.attr("exists")(filename)) || !truth(os_path.attr("isfile")(filename))) {
        fail(codes::kStreamCsvNotFile,
             py::handle(PyExc_FileNotFoundError)(
                 py::str("csv filename `{}` does not exist or is not a regular file.").format(filename)));
    }
    py::object factory = py::cpp_function([filename, skip](py::args csv_args, py::kwargs csv_kwargs) {
        return vb::make_generator(std::make_unique<CsvPass>(filename, skip, py::tuple(csv_args), py::dict(csv_kwargs)));
    });
    return cls(factory, *args, **kwargs);
}

py::object from_txt(py::object cls, py::object filename) {
    self.get("error").attr("file_check")(py::str(codes::kStreamTxtFileCheck), filename);
    return new_stream(cls, factory_of<TxtPass>(filename));
}

py::object from_file(py::object cls, py::object filename) {
    (void)cls;  // always a plain ItemFlow, whatever class it is called on
    vb::check_exact_type(filename, "filename", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    py::tuple parts = vb::import("os.path").attr("splitext")(filename);
    py::object ext = parts[1].attr("lower")();
    py::object log = self.get("log");
    py::object base = itemflow_class();
    if (ext.equal(py::str(".json"))) {
        log.attr("debug2")(py::str("Detected .json extension, loading {} as a json file").format(filename));
        return base.attr("from_json_array")(filename);
    }
    if (ext.equal(py::str(".csv"))) {
        log.attr("debug2")(py::str("Detected .csv extension, loading {} as a csv file").format(filename));
        return base.attr("from_csv")(filename);
    }
    log.attr("debug2")(py::str("Loading {} as a raw text file").format(filename));
    return base.attr("from_txt")(filename);
}

py::object from_collection(py::object cls, py::object dirname, py::object extension, py::object file_opener) {
    py::object os_path = vb::import("os.path");
    if (!truth(os_path.attr("exists")(dirname))) {
        fail(codes::kStreamCollectionMissing,
             py::handle(PyExc_FileNotFoundError)(py::str("Could not find text collection directory `{}`").format(dirname)));
    }
    if (!truth(os_path.attr("isdir")(dirname))) {
        fail(codes::kStreamCollectionNotDir,
             py::handle(PyExc_NotADirectoryError)(py::str("Text collection path `{}` is not a directory").format(dirname)));
    }
    return new_stream(cls, factory_of<CollectionPass>(dirname, extension, file_opener));
}

py::object train_test_split(py::object s, py::object test_split, py::object seed) {
    // A range check that holds whatever the interpreter's flags (an assert would vanish
    // under -O); the comparisons are the host's, lower bound first.
    const bool in_range = (py::float_(0.0) <= test_split) && (test_split <= py::float_(1.0));
    self.get("error").attr("value_check")(py::str(codes::kStreamSplitRange), in_range,
                                          py::str("test_split must lie between 0.0 and 1.0"));
    if (seed.is_none()) seed = vb::import("random").attr("randint")(0, 10000);
    const double ts = py::float_(test_split).cast<double>();
    py::object cls = py::type::of(s);
    py::object train = new_stream(cls, factory_of<SplitPass>(s, seed, ts, true));
    py::object test = new_stream(cls, factory_of<SplitPass>(s, seed, ts, false));
    return py::make_tuple(train, test);
}

py::object shuffle(py::object s, py::object buffer_size, py::object seed) {
    py::object err = self.get("error");
    py::dict kw;
    kw["buffer_size"] = buffer_size;
    err.attr("type_check")(py::str(codes::kStreamShuffleType), py::type::of(py::int_(0)), **kw);
    err.attr("value_check")(py::str(codes::kStreamShuffleValue), buffer_size > py::int_(0),
                            py::str("Buffer size must be an int > 0"));
    if (seed.is_none()) seed = vb::import("random").attr("randint")(0, 10000);
    return new_stream(py::type::of(s), factory_of<ShufflePass>(s, buffer_size.cast<long long>(), seed));
}

py::object map_items(py::object s, py::object func, py::tuple args, py::dict kwargs) {
    return new_stream(py::type::of(s), factory_of<MapPass>(s, func, args, kwargs, false));
}

py::object filter_items(py::object s, py::object func, py::tuple args, py::dict kwargs) {
    self.get("error").attr("value_check")(py::str(codes::kStreamFilterNotCallable),
                                          py::bool_(PyCallable_Check(func.ptr()) != 0),
                                          py::str("filter function is not callable"));
    return new_stream(py::type::of(s), factory_of<MapPass>(s, func, args, kwargs, true));
}

py::object flatten(py::object s) { return new_stream(itemflow_class(), factory_of<FlattenPass>(s)); }

py::object zip_streams(py::tuple args) {
    py::dict kw;
    kw["args"] = args;
    self.get("error").attr("type_check_all")(py::str(codes::kStreamZipType), itemflow_class(), **kw);
    return new_stream(itemflow_class(), factory_of<ZipPass>(args));
}

py::object augment(py::object s, py::object augmentor, py::object aug_cycles, py::object post_augment_func,
                   py::object augment_index, py::object enforce_determinism) {
    py::object err = self.get("error");
    auto type_check = [&](const char* code, py::object type, const char* name, py::object value) {
        py::dict kw;
        kw[name] = value;
        err.attr("type_check")(py::str(code), type, **kw);
    };
    type_check(codes::kStreamAugCyclesType, py::type::of(py::int_(0)), "aug_cycles", aug_cycles);
    type_check(codes::kStreamAugmentorType, self.get("AugmentorBase"), "augmentor", augmentor);
    type_check(codes::kStreamAugDeterminismType, py::type::of(py::bool_(true)), "enforce_determinism",
               enforce_determinism);
    err.attr("value_check")(py::str(codes::kStreamAugCyclesValue), aug_cycles > py::int_(0),
                            py::str("Augmentation cycles must be an int > 0"));
    if (!post_augment_func.is_none() && !PyCallable_Check(post_augment_func.ptr())) {
        fail(codes::kStreamAugPostNotCallable,
             vb::exc_TypeError()(py::str("Post augmentation operation is not callable")));
    }
    // An index must be an integer: anything else could never select an element.
    if (!augment_index.is_none()) {
        py::dict kw;
        kw["augment_index"] = augment_index;
        err.attr("type_check")(py::str(codes::kStreamAugIndexType), py::type::of(py::int_(0)), **kw);
    }
    py::object first = s.attr("peek")();
    const bool contains_iterables =
        PyList_Check(first.ptr()) || PyTuple_Check(first.ptr());
    if (!contains_iterables && !augment_index.is_none()) {
        fail(codes::kStreamAugIndexUnused,
             vb::exc_ValueError()(py::str("augment_index cannot be used unless stream contains lists/tuples")));
    }
    if (contains_iterables && augment_index.is_none()) {
        fail(codes::kStreamAugIndexRequired,
             vb::exc_ValueError()(py::str("augment_index must be given to augment a stream of lists/tuples")));
    }
    const long long cycles = aug_cycles.cast<long long>();
    return new_stream(itemflow_class(),
                      factory_of<AugmentPass>(s, augmentor, cycles, post_augment_func,
                                              augment_index.is_none() ? py::object(py::int_(0)) : augment_index,
                                              enforce_determinism, contains_iterables));
}

}  // namespace

PYBIND11_MODULE(item_flow, m) {
    self.set(m);
    m.doc() = "Lazy, re-iterable streams of data items (ItemFlow).";
    // Services of the core toolkit, module globals read at call time.
    py::object alog = py::module_::import("velmora.deps.marlo_core.toolkit.alog");
    py::object error_handler = py::module_::import("velmora.deps.marlo_core.toolkit.errors.error_handler");
    m.attr("alog") = alog;
    m.attr("error_handler") = error_handler;
    m.attr("fileio") = py::module_::import("velmora.deps.marlo_core.toolkit.fileio");
    m.attr("AugmentorBase") = py::module_::import("velmora.deps.marlo_core.augmentors").attr("AugmentorBase");
    m.attr("log") = alog.attr("use_channel")("ITMFLOW");
    m.attr("error") = error_handler.attr("get")(m.attr("log"));

    const std::string mod = m.attr("__name__").cast<std::string>();
    // The default filter keeps truthy items: one function object shared by all calls.
    py::object keep_item = vb::make_function("_keep_item", "ItemFlow._keep_item", mod, nullptr, {vb::arg("data_item")},
                                             py::cpp_function([](py::object item) { return item; }), nullptr);

    vb::ClassBuilder(m, "ItemFlow")
        .doc("A lazy, re-iterable stream of data items built over a generator factory.\n\n"
             "Every pass (iteration) calls `generator_func(*generator_args, **generator_kwargs)` anew.")
        .init({vb::arg("generator_func"), vb::star("args"), vb::starstar("kwargs")}, &init)
        .classmethod("from_iterable", {vb::arg("data")}, &from_iterable, "A stream over any iterable, by reference.")
        .classmethod("from_json_array", {vb::arg("filename")}, &from_json_array,
                     "A stream over the elements of a JSON file's top-level array, parsed incrementally.")
        .classmethod("from_csv", {vb::arg("filename"), vb::star("args"), vb::kwonly("skip", 0), vb::starstar("kwargs")},
                     &from_csv, "A stream of CSV rows (lists of strings); further arguments go to csv.reader.")
        .classmethod("from_txt", {vb::arg("filename")}, &from_txt, "A stream of the lines of a UTF-8 text file.")
        .classmethod("from_file", {vb::arg("filename")}, &from_file,
                     "A JSON-array, CSV or text stream chosen by the file name's extension.")
        .classmethod("_from_collection", {vb::arg("dirname"), vb::arg("extension"), vb::arg("file_opener")},
                     &from_collection)
        .classmethod("from_txt_collection", {vb::arg("dirname"), vb::arg("extension", py::str("txt"))},
                     [](py::object cls, py::object dirname, py::object extension) {
                         return cls.attr("_from_collection")(dirname, extension, self.get("fileio").attr("load_txt"));
                     },
                     "A stream of the whole texts of a directory's files with this extension.")
        .classmethod("from_json_collection", {vb::arg("dirname"), vb::arg("extension", py::str("json"))},
                     [](py::object cls, py::object dirname, py::object extension) {
                         return cls.attr("_from_collection")(dirname, extension, self.get("fileio").attr("load_json"));
                     },
                     "A stream of the JSON values of a directory's files with this extension.")
        .method("train_test_split", {vb::arg("test_split", py::float_(0.25)), vb::arg("seed", py::none())},
                &train_test_split, "Splits the stream into complementary, repeatable (train, test) streams.")
        .attr("chain", vb::make_function("chain", "ItemFlow.chain", mod, nullptr, {vb::star("args")},
                                         py::cpp_function(&chain), "A stream of the items of every argument in turn."))
        .method("filter", {vb::arg("func", keep_item), vb::star("args"), vb::starstar("kwargs")}, &filter_items,
                "A stream of the items for which func(item, *args, **kwargs) is true.")
        .method("shuffle", {vb::arg("buffer_size"), vb::arg("seed", py::none())}, &shuffle,
                "A stream shuffled through a buffer of at most `buffer_size` items.")
        .method("eager", {}, &eager, "A stream over a list of this stream's items, read in one pass.")
        .method("map", {vb::arg("func"), vb::star("args"), vb::starstar("kwargs")}, &map_items,
                "A stream of func(item, *args, **kwargs).")
        .method("flatten", {}, &flatten, "A stream of the elements of every item, one level deep.")
        .attr("zip", vb::make_function("zip", "ItemFlow.zip", mod, nullptr, {vb::star("args")},
                                       py::cpp_function(&zip_streams), "A stream of tuples of the inputs' items."))
        .method("peek", {}, &peek, "The first item of a fresh pass.")
        .method("augment",
                {vb::arg("augmentor"), vb::arg("aug_cycles"), vb::kwonly("post_augment_func", py::none()),
                 vb::kwonly("augment_index", py::none()), vb::kwonly("enforce_determinism", py::bool_(true))},
                &augment, "The items once as they are, then `aug_cycles` augmented copies of them.")
        .method("__add__", {vb::arg("other")}, [](py::object s, py::object other) { return s.attr("chain")(other); })
        .method("__getitem__", {vb::arg("idx")}, &getitem)
        .method("__iter__", {}, &dunder_iter)
        .method("__len__", {}, &dunder_len)
        .method("__or__", {vb::arg("module")},
                [](py::object s, py::object module) { return module.attr("stream")(s); })
        .finish();
}
