// Working values: what a call writes on its object and reads back later, in the same
// call or the next one of the same caller (the window references a transform keeps for the
// inverse_transform that follows it, the column means an input transformation keeps for
// the inverse of the output).  Several threads sharing one fitted object would read each
// other's values back from the attribute.  keep_working writes the value on the object as
// before (the attribute shows the last value written, by whichever thread) and keeps it
// for the writing thread as well; working reads the value the calling thread wrote last,
// or the attribute when this thread has written none (a pickled or copied object, a value
// set by its fit in another thread).  A thread's values live as long as the object (or the
// thread); objects that take no weak reference keep the attribute alone.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// setattr(obj, name, value), and the value kept for this thread.
void keep_working(py::handle obj, const char* name, py::handle value);

// The value this thread kept last for obj's `name`, else getattr(obj, name, fallback);
// with no fallback given, a missing attribute raises AttributeError as getattr does.
py::object working(py::handle obj, const char* name);
py::object working(py::handle obj, const char* name, py::handle fallback);

}  // namespace velmora::bind
