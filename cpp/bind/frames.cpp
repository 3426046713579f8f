#include "bind/frames.hpp"

#include <dlfcn.h>

#include <string>

// The frame chain is CPython's own: on 3.11 the thread state's current C frame record
// holds the innermost interpreter frame, and each frame links to its caller.  The layout
// is read from the interpreter's own header, so a different interpreter cannot compile
// this silently wrong.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE
#define VELMORA_CALLER_FRAME 1
#endif

namespace velmora::bind {

py::handle wrapper_file() {
    static PyObject* file = [] {
        std::string name = "velmora-extension.so";
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&wrapper_file), &info) != 0 && info.dli_fname != nullptr &&
            info.dli_fname[0] != '\0')
            name = info.dli_fname;
        return py::str(name).release().ptr();  // leaked: compared by identity for the process's life
    }();
    return file;
}

#ifdef VELMORA_CALLER_FRAME

CallerFrame::CallerFrame() noexcept {
    PyThreadState* state = _PyThreadState_UncheckedGet();
    if (state == nullptr || state->cframe == nullptr) return;
    _PyCFrame* chain = state->cframe;
    _PyInterpreterFrame* frame = chain->current_frame;
    if (frame == nullptr || frame->previous == nullptr || frame->f_code->co_filename != wrapper_file().ptr()) return;
    chain->current_frame = frame->previous;
    chain_ = chain;
    frame_ = frame;
}

CallerFrame::~CallerFrame() {
    // Every interpreter call made in between has returned, so the same record is current.
    if (chain_ != nullptr) static_cast<_PyCFrame*>(chain_)->current_frame = static_cast<_PyInterpreterFrame*>(frame_);
}

#else

CallerFrame::CallerFrame() noexcept = default;
CallerFrame::~CallerFrame() = default;

#endif

}  // namespace velmora::bind
