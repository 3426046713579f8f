// The generated wrappers are Python functions, so while their C++ side runs the
// wrapper's frame is the innermost Python frame.  Warnings issued from there (numpy's
// at stack level 1, pandas' and statsmodels' counted from their own frames) would name
// the wrapper's line in the extension file instead of the user's line, and the warning
// filters and "once per location" registries would see the wrapper too.  A CallerFrame,
// held by the fast-call entry while the C++ side runs, takes the calling wrapper's frame
// out of the thread's chain of frames and puts it back afterwards: code called from C++
// then sees the user's frame as its caller (warnings, sys._getframe, logging's caller
// lookup), while tracebacks still list the wrapper (its frame is back in place before an
// error leaves it).
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// The file name this extension's generated wrappers are compiled under: the extension's
// own shared object, never a Python source.  The same str object every time (kept for
// the life of the process), so a wrapper's code is recognised by identity.
py::handle wrapper_file();

class CallerFrame {
public:
    // Takes the innermost frame out of the chain when it is one of this extension's
    // wrappers; does nothing otherwise (a call from anywhere else keeps its frames).
    CallerFrame() noexcept;
    ~CallerFrame();
    CallerFrame(const CallerFrame&) = delete;
    CallerFrame& operator=(const CallerFrame&) = delete;

private:
    void* chain_ = nullptr;  // the interpreter's record of the current frame
    void* frame_ = nullptr;  // the wrapper's frame, to put back
};

}  // namespace velmora::bind
