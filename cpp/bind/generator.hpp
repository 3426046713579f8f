// Python iterators whose items come from C++, with the life cycle of a generator:
// nothing runs before the first next(); an exception raised while producing an item
// ends the iteration (later next() calls raise StopIteration); close() and the
// iterator's collection release what the producer holds (open files, inner passes),
// as the `with` blocks of an abandoned generator would.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

namespace velmora::bind {

namespace py = pybind11;

class Producer {
public:
    virtual ~Producer() = default;
    // Sets `out` to the next item and returns true, or returns false at the end.
    virtual bool next(py::object& out) = 0;
    // Releases resources; called once, at the end, on an error, by close() or when the
    // iterator is collected.  Must not raise for a producer that never started.
    virtual void close() {}
};

// A new iterator object over `producer`.
py::object make_generator(std::unique_ptr<Producer> producer);

// next(it) for any iterator: true with `out` set, false at its end; errors propagate.
bool next_item(py::handle it, py::object& out);

}  // namespace velmora::bind
