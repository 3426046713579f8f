// ItemFlow: lazy, re-iterable streams of data items.
//
// A stream holds a generator factory and its arguments, never data: every pass (every
// iteration) calls the factory anew.  Sources (iterables, JSON arrays, CSV and text
// files, directories) and operations (map, filter, flatten, zip, split, shuffle,
// augmentation cycles, per-item indexing) build new streams whose factories start
// fresh passes of their inputs.  A pass is a Python generator (a private generator
// function of this module, bound to the stream's inputs) over a C++ source; the source
// is destroyed, and its file closed, when the generator ends or is abandoned.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bind/choices.hpp"
#include "bind/reading.hpp"
#include "bind/seeds.hpp"
#include "bind/toolkit.hpp"
#include "core/marlo/error_codes.hpp"
#include "core/marlo/json_places.hpp"

namespace velmora::item_flow {

namespace py = pybind11;
namespace vb = velmora::bind;
namespace codes = velmora::core::marlo::codes;

vb::ModuleRef this_module;

namespace {

// Fails through the module's error utility (read from the module on each call), which
// logs and raises `exc`.
[[noreturn]] void fail(const char* code, py::object exc) {
    this_module.get("error")(py::str(code), exc);
    vb::raise(vb::exc_RuntimeError(), "the error utility returned instead of raising");
}

using vb::iter_of;
using vb::next_item;
using vb::truth;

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
    return vb::open_for_reading(path, mode, kw);  // a pipe or a device among the files is refused
}

// Closes a pass's file when its source is destroyed (the generator ended or was
// abandoned); a failing close is reported as unraisable, as a finaliser would, and
// Ctrl-C meanwhile is raised when the call in progress returns (bind/stops.hpp).
void close_quietly(py::object& f) noexcept {
    if (!f) return;
    py::error_scope keep;
    try {
        py::object file = std::move(f);
        file.attr("close")();
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e))
            vb::keep_stop(e);
        else
            e.discard_as_unraisable("closing a stream pass's file");
    } catch (...) {}
}

namespace cm = velmora::core::marlo;

// Reads the file `path` again from its start, in binary, handing `scan` one chunk at a
// time until it returns false or the file ends.  Returns false when the file cannot be
// read any more (it went away meanwhile).
template <class Scan>
bool rescan_file(py::handle path, Scan&& scan) {
    try {
        py::object f = open_file(path, "rb", false);
        try {
            for (;;) {
                py::bytes chunk = f.attr("read")(1 << 16);
                const std::string_view bytes = chunk;
                if (bytes.empty() || !scan(bytes.data(), bytes.size())) break;
            }
        } catch (...) {
            close_quietly(f);
            throw;
        }
        close_quietly(f);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return false;
    }
    return true;
}

std::string place_text(const cm::TextPlace& p) {
    return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + " (byte offset " +
           std::to_string(p.offset) + ")";
}

// The place of byte `offset` of the file `path`: false when the file cannot be read again.
bool place_in_file(py::handle path, std::uint64_t offset, cm::TextPlace& place) {
    cm::PlaceCounter at;
    const bool read = rescan_file(path, [&](const char* data, std::size_t n) { return !at.advance_to(offset, data, n); });
    place = at.place;
    return read && place.offset == offset;
}

// Names the file that a pass was reading in the error `e` on its way out, keeping its
// type: a note for the traceback, and `filename` when the error has none (an OSError
// names its own).  A text that does not decode also gets the place of its first byte
// that is not UTF-8 (the decoder's position counts from the chunk it was given).
void name_file(py::error_already_set& e, py::handle path, const py::str& what) {
    if (vb::is_stop(e)) return;
    try {
        py::object exc = e.value();
        std::string note = vb::message_text(what);
        if (e.matches(PyExc_UnicodeDecodeError)) {
            cm::Utf8Check check;
            cm::TextPlace place;
            if (rescan_file(path, [&](const char* data, std::size_t n) { return check.feed(data, n); })) {
                check.finish();
                if (check.bad && place_in_file(path, check.offset, place))
                    note += ": its first byte that is not UTF-8 is at " + place_text(place);
            }
        }
        exc.attr("add_note")(py::str(note));
        py::object given = vb::getattr(exc, "filename", py::none());
        // An OSError made of its text alone (no errno) would print its file name in place of
        // that text: its text names the file already.
        const bool text_only = e.matches(PyExc_OSError) && vb::getattr(exc, "errno", py::none()).is_none();
        if (given.is_none() && !text_only) exc.attr("filename") = path;
    } catch (py::error_already_set& inner) {
        if (vb::is_stop(inner)) vb::keep_stop(inner);  // the note is lost, the error still goes out
    }
}

// Builds a stream of class `cls` over a factory that takes no arguments.
py::object new_stream(py::handle cls, py::object factory) { return cls(factory); }

py::object itemflow_class() { return this_module.get("ItemFlow"); }

// The factory of a derived stream: the module's generator function `name` bound to the
// stream's inputs (functools.partial), so that every call starts a fresh pass.
template <class... A>
py::object factory_of(const char* name, A&&... captured) {
    return vb::import_attr("functools", "partial")(this_module.get(name), std::forward<A>(captured)...);
}

// ---------------------------------------------------------------- sources

// What the parser of a JSON pass reads: the pass's file through a depth guard, which ends
// the text before the first bracket that nests past the limit.  The parser then meets the
// end of the text there and raises its error for a cut document, after every record
// before the deep one has been yielded; `cut_read` tells that error from a fault in the
// text before the cut (raised before the parser asks for more).
struct GuardedFile {
    explicit GuardedFile(py::object f) : file(std::move(f)) {}
    py::object file;
    cm::JsonDepthGuard guard;
    bool cut_read = false;

    // The parser's read(n).
    static py::object read(const std::shared_ptr<GuardedFile>& g, py::object n) {
        if (g->guard.exceeded) {
            g->cut_read = true;
            return py::bytes();
        }
        py::object chunk = g->file.attr("read")(n);
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &size) != 0) throw py::error_already_set();
        const std::size_t keep = g->guard.feed(data, static_cast<std::size_t>(size));
        if (keep == static_cast<std::size_t>(size)) return chunk;
        // Nothing before the cut in this chunk: the parser meets the end of the text now.
        if (keep == 0) g->cut_read = true;
        return py::bytes(data, keep);
    }

    // An object with the read method, for the parser.
    static py::object reader(const std::shared_ptr<GuardedFile>& g) {
        py::cpp_function read([g](py::object n) { return GuardedFile::read(g, std::move(n)); });
        return vb::import_attr("types", "SimpleNamespace")(py::arg("read") = read);
    }
};

class JsonArrayPass : public vb::GeneratorSource {
public:
    explicit JsonArrayPass(py::object filename) : filename_(std::move(filename)) {}
    py::object next() override {
        py::object out;
        if (!items_) {
            file_ = open_file(filename_, "rb", false);
            this_module.get("log").attr("debug2")(py::str("Loading JSON array file: {}").format(filename_));
            start_ = check_array();
            guarded_ = std::make_shared<GuardedFile>(file_);
            items_ = vb::import("ijson").attr("items")(GuardedFile::reader(guarded_), "item");
            py::object log = this_module.get("log");
            debug2_ = log.attr("debug2");
            // The per-element record is asked for only when the channel's logger would
            // emit it: the test is a dictionary look-up in `logging`, the call is not.
            py::object logger = vb::getattr(log, "_logger", py::none());
            if (!logger.is_none()) enabled_ = logger.attr("isEnabledFor");
        }
        try {
            if (!next_item(items_, out)) return py::object();
        } catch (py::error_already_set& e) {
            if (!e.matches(vb::import_attr("ijson", "JSONError"))) throw;
            const std::string where = guarded_->cut_read ? too_deep() : where_broken(e.value());
            py::object exc = vb::exc_ValueError()(py::str("Invalid JSON object in `{}`{}").format(filename_, where));
            // Raised while the parser's error is handled: it stays attached as context.
            exc.attr("__context__") = e.value();
            fail(codes::kStreamJsonInvalid, exc);
        }
        if (!enabled_ || vb::truth(enabled_(kDebug2))) debug2_("Loading object index %d", index_);
        ++index_;
        return out;
    }
    ~JsonArrayPass() override { close_quietly(file_); }

private:
    // The parser selects the elements of a top-level array: any other document (an
    // object, a number) would give no items without a word, so it is refused, and so is a
    // file that holds no text at all or blanks only (the parser would name a record after
    // record 0 and an early end).  A broken file is left to the parser's own error.  A
    // UTF-8 byte order mark before the text is read past, as Python's utf-8-sig decoding
    // does: the parser starts after it (it would take the mark for the first record's bad
    // text).
    // Returns the offset the parser starts at.
    std::uint64_t check_array() {
        std::string head;
        char first = 0;
        bool found = false;  // a byte that is no blank (a NUL among them) was read: `first`
        bool at_start = true;
        int mark = 0;
        std::uint64_t blanks = 0;  // bytes read past the mark, all blanks while none is found
        while (!found) {
            py::bytes chunk = file_.attr("read")(4096);
            head = chunk;
            if (head.empty()) break;
            blanks += head.size();
            std::size_t i = 0;
            if (at_start && head.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                i = mark = 3;  // a UTF-8 byte order mark
                blanks -= 3;
            }
            at_start = false;
            for (; i < head.size(); ++i) {
                const char c = head[i];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                    first = c;
                    found = true;
                    blanks -= head.size() - i;  // the blanks before it
                    break;
                }
            }
        }
        file_.attr("seek")(mark);
        if (found && first == '\0') {
            // a NUL is no blank: such a file (a disk's zeroed blocks) holds no text at all
            fail(codes::kStreamJsonInvalid,
                 vb::exc_ValueError()(py::str("Invalid JSON object in `{}`: the file holds no JSON text (a NUL byte "
                                              "at byte {}): it holds no array, and a stream reads the elements of a "
                                              "top-level array")
                                          .format(filename_, py::int_(static_cast<long long>(mark) +
                                                                      static_cast<long long>(blanks)))));
        }
        if (!found) {
            fail(codes::kStreamJsonInvalid,
                 vb::exc_ValueError()(py::str("Invalid JSON object in `{}`: the file is empty{}: it holds no array, "
                                              "and a stream reads the elements of a top-level array (an empty one "
                                              "is `[]`)")
                                          .format(filename_, blanks > 0 ? " but for blanks" : "")));
        }
        if (first != '[') {
            fail(codes::kStreamJsonInvalid,
                 vb::exc_ValueError()(
                     py::str("JSON file `{}` does not hold an array at its top level: a stream reads the elements "
                             "of a top-level array")
                         .format(filename_)));
        }
        return static_cast<std::uint64_t>(mark);
    }

private:
    // Where the record the parser failed on begins: the records before it were read
    // whole, so it is the array's element number index_ (a scan of the file names its
    // line and byte), with the parser's own reason.
    std::string where_broken(py::handle parser_error) {
        cm::ArrayElementLocator locate(static_cast<std::uint64_t>(index_));
        if (!rescan_file(filename_, [&](const char* data, std::size_t n) { return locate.feed(data, n); }))
            return ": " + reason_of(parser_error);  // the file went away meanwhile: no place
        const auto at = place_text;
        if (locate.found)
            return ": record " + std::to_string(index_ + 1) + " of the array (index " + std::to_string(index_) +
                   "), starting at " + at(locate.place) + ", cannot be read: " + reason_of(parser_error);
        if (locate.trailing)
            return ": the text after the array, at " + at(locate.stray) +
                   ", cannot be read: " + reason_of(parser_error);
        return ": the text after record " + std::to_string(index_) + " of the array, up to " + at(locate.end) +
               ", cannot be read: " + reason_of(parser_error);
    }

    // The first line of the parser's message ("lexical error: invalid char in json text.").
    static std::string reason_of(py::handle parser_error) {
        std::string text = py::str(parser_error).cast<std::string>();
        const std::size_t start = text.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) return vb::class_name(parser_error);
        text = text.substr(start);
        text = text.substr(0, text.find('\n'));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        return text;
    }

    // The records before the deep one were yielded whole: it is record index_.
    std::string too_deep() {
        const std::uint64_t limit = guarded_->guard.limit();
        std::string where = ": record " + std::to_string(index_ + 1) + " of the array (index " +
                            std::to_string(index_) + ") nests arrays and objects deeper than " +
                            std::to_string(limit) + " levels, the most that a stream reads (the array itself is level 1)";
        cm::TextPlace place;
        if (place_in_file(filename_, start_ + guarded_->guard.offset, place))
            where += ": the bracket at " + place_text(place) + " opens level " + std::to_string(limit + 1);
        return where;
    }

    static constexpr int kDebug2 = 9;  // the channel level debug2
    py::object filename_, file_, items_, debug2_, enabled_;
    std::shared_ptr<GuardedFile> guarded_;
    std::uint64_t start_ = 0;
    long long index_ = 0;
};

// ---------------------------------------------------------------- one-shot sources
//
// An iterator (a generator, a file object, anything whose iter() is itself) can give its
// items once.  Its state is shared by every pass of the stream: "it" the iterator,
// "pending" the items a peek took from it (given again by the next pass), "spent" once a
// pass other than a peek has begun.  A count (len) refuses such a source rather than use
// it up; a peek keeps what it takes; a second pass raises instead of yielding nothing.

// How many counts and peeks are running on this thread: the one-shot passes they start
// refuse (count) or keep their items (peek).
thread_local int counting = 0;
thread_local int peeking = 0;

struct Depth {
    explicit Depth(int& d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    int& d_;
};

class OneShotPass : public vb::GeneratorSource {
public:
    explicit OneShotPass(py::dict state) : state_(std::move(state)) {}
    py::object next() override {
        if (!started_) start();
        py::list pending = state_["pending"];
        py::object out;
        if (pos_ < pending.size()) {
            out = pending[pos_++];
            if (!peek_ && pos_ == pending.size()) {
                // every kept item given back: the list lets them go
                pending.attr("clear")();
                pos_ = 0;
            }
            return out;
        }
        if (!next_item(state_["it"], out)) return py::object();
        if (peek_) {
            pending.append(out);
            ++pos_;
        }
        return out;
    }

private:
    void start() {
        started_ = true;
        if (counting > 0)
            vb::raise(vb::exc_TypeError(),
                      "the length of a stream over a one-shot iterator is unknown until it is read, and reading "
                      "it would use it up; iterate the stream (or call eager()) instead");
        if (vb::truth(state_["spent"]))
            vb::raise(vb::exc_RuntimeError(),
                      "this stream is over a one-shot iterator that an earlier pass has already read; build it "
                      "over a list (or call eager() first) to iterate it more than once");
        peek_ = peeking > 0;
        if (!peek_) state_["spent"] = py::bool_(true);
    }

    py::dict state_;
    std::size_t pos_ = 0;
    bool started_ = false, peek_ = false;
};

class CsvPass : public vb::GeneratorSource {
public:
    CsvPass(py::object filename, py::object skip, py::tuple args, py::dict kwargs)
        : filename_(std::move(filename)), skip_(std::move(skip)), args_(std::move(args)), kwargs_(std::move(kwargs)) {}
    py::object next() override {
        py::object out;
        if (!started_) {
            started_ = true;
            file_ = open_file(filename_, "r", true, /*csv_newline=*/true);
            // Physical lines, before any CSV parsing; nothing is skipped for 0 or less.
            const long long count = vb::to_index(skip_);
            py::object readline = file_.attr("readline");
            for (long long i = 0; i < count; ++i) {
                if (py::len(readline()) == 0) return py::object();  // the file ended while skipping
                ++skipped_;
            }
            reader_ = vb::import("csv").attr("reader")(file_, *args_, **kwargs_);
        }
        if (!reader_) return py::object();
        try {
            if (!next_item(reader_, out)) return py::object();
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_UnicodeDecodeError)) {
                name_file(e, filename_, py::str("reading `{}`").format(filename_));
            } else if (e.matches(vb::import_attr("csv", "Error"))) {
                // The reader's own error says what is wrong with the record, not where it is.
                const long long line = skipped_ + reader_.attr("line_num").cast<long long>();
                name_file(e, filename_, py::str("reading `{}`, the record that ends at line {}").format(filename_, line));
            }
            throw;
        }
        return out;
    }
    ~CsvPass() override {
        reader_ = py::object();
        close_quietly(file_);
    }

private:
    py::object filename_, skip_;
    py::tuple args_;
    py::dict kwargs_;
    py::object file_, reader_;
    long long skipped_ = 0;
    bool started_ = false;
};

class TxtPass : public vb::GeneratorSource {
public:
    explicit TxtPass(py::object filename) : filename_(std::move(filename)) {}
    py::object next() override {
        py::object out;
        if (!file_) file_ = open_file(filename_, "r", true);
        py::object line;
        try {
            if (!next_item(file_, line)) return py::object();
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_UnicodeDecodeError)) name_file(e, filename_, py::str("reading `{}`").format(filename_));
            throw;
        }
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
        return out;
    }
    ~TxtPass() override { close_quietly(file_); }

private:
    py::object filename_, file_;
};

class CollectionPass : public vb::GeneratorSource {
public:
    CollectionPass(py::object dirname, py::object extension, py::object opener)
        : dirname_(std::move(dirname)), extension_(std::move(extension)), opener_(std::move(opener)) {}
    py::object next() override {
        py::object out;
        if (!paths_) {
            py::object pattern = py::str("*.") + extension_;  // the host's TypeError for a non-text extension
            pattern = vb::import("os.path").attr("join")(dirname_, pattern);
            paths_ = vb::import("glob").attr("glob")(pattern);
        }
        py::list paths = paths_;
        if (pos_ >= paths.size()) return py::object();
        py::object path = paths[pos_++];
        try {
            out = opener_(path);
        } catch (py::error_already_set& e) {
            // The reader's error, of its own type, says which file of the collection it met.
            name_file(e, path,
                      py::str("reading `{}`, file {} of the collection `{}`").format(path, pos_, dirname_));
            throw;
        }
        return out;
    }

private:
    py::object dirname_, extension_, opener_, paths_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- operations

class MapPass : public vb::GeneratorSource {
public:
    MapPass(py::object source, py::object func, py::tuple args, py::dict kwargs, bool keep)
        : source_(std::move(source)),
          func_(std::move(func)),
          args_(std::move(args)),
          kwargs_(std::move(kwargs)),
          filter_(keep) {}
    py::object next() override {
        py::object out;
        if (!it_) it_ = iter_of(source_);
        py::object x;
        while (next_item(it_, x)) {
            py::object r = call_with_item(func_, x, args_, kwargs_);
            if (!filter_) {
                out = std::move(r);
                return out;
            }
            if (truth(r)) {
                out = std::move(x);
                return out;
            }
        }
        return py::object();
    }

private:
    py::object source_, func_;
    py::tuple args_;
    py::dict kwargs_;
    bool filter_;
    py::object it_;
};

class FlattenPass : public vb::GeneratorSource {
public:
    explicit FlattenPass(py::object source) : source_(std::move(source)) {}
    py::object next() override {
        py::object out;
        if (!outer_) outer_ = iter_of(source_);
        for (;;) {
            if (inner_) {
                if (next_item(inner_, out)) return out;
                inner_ = py::object();
            }
            py::object item;
            if (!next_item(outer_, item)) return py::object();
            inner_ = iter_of(item);
        }
    }

private:
    py::object source_, outer_, inner_;
};

class ZipPass : public vb::GeneratorSource {
public:
    explicit ZipPass(py::tuple inputs) : inputs_(std::move(inputs)) {}
    py::object next() override {
        py::object out;
        const std::size_t n = inputs_.size();
        if (!started_) {
            started_ = true;
            for (std::size_t i = 0; i < n; ++i) iters_.push_back(iter_of(inputs_[i]));
        }
        if (n == 0) return py::object();
        // Every input is advanced for the tuple; an input that has ended is known by
        // its own flag, never by comparing items (items may be arrays or any objects).
        py::tuple row(n);
        std::size_t ended = 0;
        for (std::size_t i = 0; i < n; ++i) {
            py::object v;
            if (next_item(iters_[i], v)) {
                row[i] = v;
            } else {
                row[i] = py::none();
                ++ended;
            }
        }
        if (ended == n) return py::object();
        if (ended > 0) {
            fail(codes::kStreamZipLength,
                 vb::exc_ValueError()(py::str("Failed to zip data streams with different lengths.")));
        }
        out = std::move(row);
        return out;
    }

private:
    py::tuple inputs_;
    std::vector<py::object> iters_;
    bool started_ = false;
};

class IndexPass : public vb::GeneratorSource {
public:
    IndexPass(py::object source, py::object idx) : source_(std::move(source)), idx_(std::move(idx)) {}
    py::object next() override {
        py::object out;
        if (!it_) it_ = iter_of(source_);
        py::object x;
        if (!next_item(it_, x)) return py::object();
        PyObject* r = PyObject_GetItem(x.ptr(), idx_.ptr());
        if (r == nullptr) throw py::error_already_set();
        out = py::reinterpret_steal<py::object>(r);
        return out;
    }

private:
    py::object source_, idx_, it_;
};

class SplitPass : public vb::GeneratorSource {
public:
    SplitPass(py::object source, py::object seed, double test_split, bool train)
        : source_(std::move(source)), seed_(std::move(seed)), test_split_(test_split), train_(train) {}
    py::object next() override {
        py::object out;
        if (!it_) {
            // A private generator per pass: every pass makes the same division and the
            // global generator is left alone.
            random_ = vb::import("random").attr("Random")(vb::host_seed(seed_)).attr("random");
            it_ = iter_of(source_);
        }
        py::object x;
        while (next_item(it_, x)) {
            const double draw = PyFloat_AsDouble(random_().ptr());
            if (draw == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            // A draw equal to test_split goes to the test side.
            if (train_ ? (draw > test_split_) : (draw <= test_split_)) {
                out = std::move(x);
                return out;
            }
        }
        return py::object();
    }

private:
    py::object source_, seed_;
    double test_split_;
    bool train_;
    py::object random_, it_;
};

class ShufflePass : public vb::GeneratorSource {
public:
    ShufflePass(py::object source, long long buffer_size, py::object seed)
        : source_(std::move(source)), buffer_size_(buffer_size), seed_(std::move(seed)) {}
    py::object next() override {
        py::object out;
        if (!started_) start();
        while (streaming_) {
            py::object item;
            if (!next_item(it_, item)) {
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
            return out;
        }
        if (pos_ < py::len(buffer_)) {
            out = buffer_[pos_++];
            return out;
        }
        return py::object();
    }

private:
    void start() {
        started_ = true;
        py::object random = vb::import("random");
        // The global generator is reseeded at the start of every pass and every draw of
        // the pass comes from it, so that passes repeat their order.
        random.attr("seed")(vb::host_seed(seed_));
        randint_ = random.attr("randint");
        py::object length = source_.attr("_length");
        if (!length.is_none() && length <= py::int_(buffer_size_)) {
            // The whole (counted) source fits the buffer: take it in one read.
            buffer_ = vb::import("builtins")
                          .attr("list")(vb::import("itertools").attr("islice")(iter_of(source_), buffer_size_));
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

class AugmentPass : public vb::GeneratorSource {
public:
    AugmentPass(py::object source, py::object augmentor, long long cycles, py::object post, py::object index,
                py::object determinism, bool contains_iterables)
        : source_(std::move(source)),
          augmentor_(std::move(augmentor)),
          cycles_(cycles),
          post_(std::move(post)),
          index_(std::move(index)),
          determinism_(std::move(determinism)),
          iterables_(contains_iterables) {}

    py::object next() override {
        py::object out;
        for (;;) {
            if (!it_) {
                if (cycle_ > cycles_) return py::object();
                it_ = iter_of(source_);
            }
            py::object obj;
            if (!next_item(it_, obj)) {
                it_ = py::object();
                ++cycle_;
                if (cycle_ > cycles_) {
                    // A complete pass: the augmentor starts over for the next one.
                    if (truth(determinism_)) augmentor_.attr("reset")();
                    return py::object();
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
                    fail(codes::kStreamAugNone,
                         vb::exc_ValueError()(py::str("Augmentor produced [None] unexpectedly")));
                }
                continue;  // expected: the item is skipped in this cycle
            }
            if (!post_.is_none()) augmented = post_(augmented);
            if (!iterables_) {
                out = std::move(augmented);
                return out;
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
            return out;
        }
    }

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
    Depth keep_items(peeking);
    py::object it = iter_of(s);
    py::object first;
    if (!next_item(it, first)) {
        this_module.get("error").attr("log_raise")(py::str(codes::kStreamPeekEmpty),
                                                   vb::exc_IndexError()(py::str("Cannot peek empty stream")));
        vb::raise(vb::exc_RuntimeError(), "the error utility returned instead of raising");
    }
    return first;
}

py::object dunder_len(py::object s) {
    py::object length = s.attr("_length");
    if (length.is_none()) {
        Depth refuse_one_shot(counting);
        py::object it = iter_of(s);
        long long n = 0;
        py::object x;
        while (next_item(it, x)) ++n;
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
    if (vb::hasattr(result, "_length") && result.attr("_length").is_none()) result.attr("_length") = n;
    return result;
}

py::object chain(py::tuple args) {
    // Factories are made of functions that pickle by name (functools.partial of them), so
    // that a stream pickles whenever its inputs do.
    py::object factory = vb::import_attr("functools", "partial")(vb::import_attr("itertools", "chain"), *args);
    return new_stream(itemflow_class(), factory);
}

py::object getitem(py::object s, py::object idx) {
    return new_stream(py::type::of(s), factory_of("_index_pass", s, idx));
}

py::object from_iterable(py::object cls, py::object data) {
    py::dict kw;
    kw["data"] = data;
    this_module.get("error").attr("type_check")(py::str(codes::kStreamIterableType),
                                                vb::import_attr("collections.abc", "Iterable"), **kw);
    if (PyIter_Check(data.ptr()) && iter_of(data).is(data)) {
        // A one-shot source: every pass shares its state (see OneShotPass).
        py::dict state;
        state["it"] = data;
        state["pending"] = py::list();
        state["spent"] = py::bool_(false);
        return new_stream(cls, factory_of("_one_shot_pass", state));
    }
    return new_stream(cls, vb::import_attr("functools", "partial")(vb::import_attr("builtins", "iter"), data));
}

py::object from_json_array(py::object cls, py::object filename) {
    this_module.get("error").attr("file_check")(py::str(codes::kStreamJsonFileCheck), filename);
    return new_stream(cls, factory_of("_json_array_pass", filename));
}

py::object from_csv(py::object cls, py::object filename, py::tuple args, py::object skip, py::dict kwargs) {
    py::object os_path = vb::import("os.path");
    if (!truth(os_path.attr("exists")(filename)) || !truth(os_path.attr("isfile")(filename))) {
        fail(codes::kStreamCsvNotFile,
             py::handle(PyExc_FileNotFoundError)(
                 py::str("csv filename `{}` does not exist or is not a regular file.").format(filename)));
    }
    // The reader arguments are the stream's factory arguments, handed over on every pass.
    return cls(factory_of("_csv_pass", filename, skip), *args, **kwargs);
}

py::object from_txt(py::object cls, py::object filename) {
    this_module.get("error").attr("file_check")(py::str(codes::kStreamTxtFileCheck), filename);
    return new_stream(cls, factory_of("_txt_pass", filename));
}

py::object from_file(py::object cls, py::object filename) {
    (void)cls;  // always a plain ItemFlow, whatever class it is called on
    vb::check_exact_type(filename, "filename", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    py::tuple parts = vb::import("os.path").attr("splitext")(filename);
    py::object ext = parts[1].attr("lower")();
    py::object log = this_module.get("log");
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
             py::handle(PyExc_FileNotFoundError)(
                 py::str("Could not find text collection directory `{}`").format(dirname)));
    }
    if (!truth(os_path.attr("isdir")(dirname))) {
        fail(codes::kStreamCollectionNotDir,
             py::handle(PyExc_NotADirectoryError)(
                 py::str("Text collection path `{}` is not a directory").format(dirname)));
    }
    // The extension is matched after "*.": one given with its dot (".json") would match no
    // file at all, and the collection would be empty without a word.
    if (PyUnicode_Check(extension.ptr()) && vb::truth(extension.attr("startswith")("."))) {
        fail(codes::kStreamCollectionDotted,
             vb::exc_ValueError()(
                 py::str("The extension `{}` of a text collection begins with a dot: give it without its dot, as `{}` "
                         "(the files matched are those named *.<extension>)")
                     .format(extension, extension.attr("lstrip")("."))));
    }
    return new_stream(cls, factory_of("_collection_pass", dirname, extension, file_opener));
}

py::object train_test_split(py::object s, py::object test_split, py::object seed) {
    // A range check that holds whatever the interpreter's flags (an assert would vanish
    // under -O); the comparisons are the host's, lower bound first.
    const bool in_range = (py::float_(0.0) <= test_split) && (test_split <= py::float_(1.0));
    this_module.get("error").attr("value_check")(py::str(codes::kStreamSplitRange), in_range,
                                                 py::str("test_split must lie between 0.0 and 1.0"));
    if (seed.is_none()) seed = vb::import("random").attr("randint")(0, 10000);
    const double ts = py::float_(test_split).cast<double>();
    py::object cls = py::type::of(s);
    py::object train = new_stream(cls, factory_of("_split_pass", s, seed, ts, true));
    py::object test = new_stream(cls, factory_of("_split_pass", s, seed, ts, false));
    return py::make_tuple(train, test);
}

py::object shuffle(py::object s, py::object buffer_size, py::object seed) {
    py::object err = this_module.get("error");
    py::dict kw;
    kw["buffer_size"] = buffer_size;
    err.attr("type_check")(py::str(codes::kStreamShuffleType), py::type::of(py::int_(0)), **kw);
    err.attr("value_check")(py::str(codes::kStreamShuffleValue), buffer_size > py::int_(0),
                            py::str("Buffer size must be an int > 0"));
    if (seed.is_none()) seed = vb::import("random").attr("randint")(0, 10000);
    return new_stream(py::type::of(s), factory_of("_shuffle_pass", s, buffer_size, seed));
}

py::object map_items(py::object s, py::object func, py::tuple args, py::dict kwargs) {
    return new_stream(py::type::of(s), factory_of("_map_pass", s, func, args, kwargs, false));
}

py::object filter_items(py::object s, py::object func, py::tuple args, py::dict kwargs) {
    this_module.get("error").attr("value_check")(py::str(codes::kStreamFilterNotCallable),
                                                 py::bool_(PyCallable_Check(func.ptr()) != 0),
                                                 py::str("filter function is not callable"));
    return new_stream(py::type::of(s), factory_of("_map_pass", s, func, args, kwargs, true));
}

py::object flatten(py::object s) { return new_stream(itemflow_class(), factory_of("_flatten_pass", s)); }

py::object zip_streams(py::tuple args) {
    py::dict kw;
    kw["args"] = args;
    this_module.get("error").attr("type_check_all")(py::str(codes::kStreamZipType), itemflow_class(), **kw);
    return new_stream(itemflow_class(), factory_of("_zip_pass", args));
}

py::object augment(py::object s, py::object augmentor, py::object aug_cycles, py::object post_augment_func,
                   py::object augment_index, py::object enforce_determinism) {
    py::object err = this_module.get("error");
    auto type_check = [&](const char* code, py::object type, const char* name, py::object value) {
        py::dict kw;
        kw[name] = value;
        err.attr("type_check")(py::str(code), type, **kw);
    };
    type_check(codes::kStreamAugCyclesType, py::type::of(py::int_(0)), "aug_cycles", aug_cycles);
    type_check(codes::kStreamAugmentorType, this_module.get("AugmentorBase"), "augmentor", augmentor);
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
    const bool contains_iterables = PyList_Check(first.ptr()) || PyTuple_Check(first.ptr());
    if (!contains_iterables && !augment_index.is_none()) {
        fail(codes::kStreamAugIndexUnused,
             vb::exc_ValueError()(py::str("augment_index cannot be used unless stream contains lists/tuples")));
    }
    if (contains_iterables && augment_index.is_none()) {
        fail(codes::kStreamAugIndexRequired,
             vb::exc_ValueError()(py::str("augment_index must be given to augment a stream of lists/tuples")));
    }
    const long long cycles = aug_cycles.cast<long long>();
    return new_stream(itemflow_class(), factory_of("_augment_pass", s, augmentor, cycles, post_augment_func,
                                                   augment_index.is_none() ? py::object(py::int_(0)) : augment_index,
                                                   enforce_determinism, contains_iterables));
}

template <class Source, class... A>
py::object step_of(A&&... a) {
    return vb::generator_step(std::make_unique<Source>(std::forward<A>(a)...));
}

// The passes: generator functions of the module, bound to a stream's inputs by the
// factories above.
void define_passes(py::module_& m) {
    vb::def_generator(m, "_index_pass", {vb::arg("source"), vb::arg("idx")},
                      [](py::object source, py::object idx) { return step_of<IndexPass>(source, idx); });
    vb::def_generator(m, "_one_shot_pass", {vb::arg("state")},
                      [](py::object state) { return step_of<OneShotPass>(py::dict(state)); });
    vb::def_generator(m, "_json_array_pass", {vb::arg("filename")},
                      [](py::object filename) { return step_of<JsonArrayPass>(filename); });
    vb::def_generator(m, "_csv_pass",
                      {vb::arg("filename"), vb::arg("skip"), vb::star("csv_args"), vb::starstar("csv_kwargs")},
                      [](py::object filename, py::object skip, py::tuple csv_args, py::dict csv_kwargs) {
                          return step_of<CsvPass>(filename, skip, csv_args, csv_kwargs);
                      });
    vb::def_generator(m, "_txt_pass", {vb::arg("filename")},
                      [](py::object filename) { return step_of<TxtPass>(filename); });
    vb::def_generator(m, "_collection_pass", {vb::arg("dirname"), vb::arg("extension"), vb::arg("file_opener")},
                      [](py::object dirname, py::object extension, py::object opener) {
                          return step_of<CollectionPass>(dirname, extension, opener);
                      });
    vb::def_generator(m, "_split_pass", {vb::arg("source"), vb::arg("seed"), vb::arg("test_split"), vb::arg("train")},
                      [](py::object source, py::object seed, py::object test_split, py::object train) {
                          return step_of<SplitPass>(source, seed, vb::to_real(test_split), truth(train));
                      });
    vb::def_generator(m, "_shuffle_pass", {vb::arg("source"), vb::arg("buffer_size"), vb::arg("seed")},
                      [](py::object source, py::object buffer_size, py::object seed) {
                          return step_of<ShufflePass>(source, vb::to_index(buffer_size), seed);
                      });
    vb::def_generator(m, "_map_pass",
                      {vb::arg("source"), vb::arg("func"), vb::arg("args"), vb::arg("kwargs"), vb::arg("keep")},
                      [](py::object source, py::object func, py::object args, py::object kwargs, py::object keep) {
                          return step_of<MapPass>(source, func, py::tuple(args), py::dict(kwargs), truth(keep));
                      });
    vb::def_generator(m, "_flatten_pass", {vb::arg("source")},
                      [](py::object source) { return step_of<FlattenPass>(source); });
    vb::def_generator(m, "_zip_pass", {vb::arg("inputs")},
                      [](py::object inputs) { return step_of<ZipPass>(py::tuple(inputs)); });
    vb::def_generator(m, "_augment_pass",
                      {vb::arg("source"), vb::arg("augmentor"), vb::arg("aug_cycles"), vb::arg("post_augment_func"),
                       vb::arg("augment_index"), vb::arg("enforce_determinism"), vb::arg("contains_iterables")},
                      [](py::object source, py::object augmentor, py::object cycles, py::object post, py::object index,
                         py::object determinism, py::object iterables) {
                          return step_of<AugmentPass>(source, augmentor, vb::to_index(cycles), post, index, determinism,
                                                      truth(iterables));
                      });
}

}  // namespace
}  // namespace velmora::item_flow

using namespace velmora::item_flow;

PYBIND11_MODULE(item_flow, m) {
    this_module.set(m);
    define_passes(m);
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
        .doc(
            "A lazy, re-iterable stream of data items built over a generator factory.\n\n"
            "Every pass (iteration) calls `generator_func(*generator_args, **generator_kwargs)` anew.")
        .init({vb::arg("generator_func"), vb::star("args"), vb::starstar("kwargs")}, &init)
        .classmethod("from_iterable", {vb::arg("data")}, &from_iterable,
                     "A stream over any iterable, by reference.  Over a one-shot iterator (a generator, a\n"
                     "file) the first pass gives every item once (a peek keeps what it takes), len() raises\n"
                     "TypeError and a second pass raises RuntimeError.")
        .classmethod("from_json_array", {vb::arg("filename")}, &from_json_array,
                     "A stream over the elements of a JSON file's top-level array, parsed incrementally.")
        .classmethod("from_csv", {vb::arg("filename"), vb::star("args"), vb::kwonly("skip", 0), vb::starstar("kwargs")},
                     &from_csv, "A stream of CSV rows (lists of strings); further arguments go to csv.reader.")
        .classmethod("from_txt", {vb::arg("filename")}, &from_txt, "A stream of the lines of a UTF-8 text file.")
        .classmethod("from_file", {vb::arg("filename")}, &from_file,
                     "A JSON-array, CSV or text stream chosen by the file name's extension.")
        .classmethod("_from_collection", {vb::arg("dirname"), vb::arg("extension"), vb::arg("file_opener")},
                     &from_collection)
        .classmethod(
            "from_txt_collection", {vb::arg("dirname"), vb::arg("extension", py::str("txt"))},
            [](py::object cls, py::object dirname, py::object extension) {
                return cls.attr("_from_collection")(dirname, extension, this_module.get("fileio").attr("load_txt"));
            },
            "A stream of the whole texts of a directory's files with this extension.")
        .classmethod(
            "from_json_collection", {vb::arg("dirname"), vb::arg("extension", py::str("json"))},
            [](py::object cls, py::object dirname, py::object extension) {
                return cls.attr("_from_collection")(dirname, extension, this_module.get("fileio").attr("load_json"));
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
        // reachable under its name, so that a filtered stream pickles
        .attr("_keep_item", vb::import_attr("builtins", "staticmethod")(keep_item))
        .method("__add__", {vb::arg("other")}, [](py::object s, py::object other) { return s.attr("chain")(other); })
        .method("__getitem__", {vb::arg("idx")}, &getitem)
        .method("__iter__", {}, &dunder_iter)
        .method("__len__", {}, &dunder_len)
        .method("__or__", {vb::arg("module")}, [](py::object s, py::object module) { return module.attr("stream")(s); })
        .finish();
    // from_file(filename: str) -> ItemFlow
    py::dict from_file_annotations;
    from_file_annotations["filename"] = py::type::of(py::str());
    from_file_annotations["return"] = m.attr("ItemFlow");
    m.attr("ItemFlow").attr("from_file").attr("__func__").attr("__annotations__") = from_file_annotations;
}
