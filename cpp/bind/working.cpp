#include "bind/working.hpp"

#include <cstdint>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {

// This thread's store: {id(obj): [weakref(obj), {name: value}]}, a dict (of a subclass,
// which takes weak references) held by a threading.local, so that it goes with its thread.
// Both the local and the class are made once and kept for the life of the process.
py::object thread_store() {
    static PyObject* local = nullptr;
    static PyObject* store_class = nullptr;
    if (local == nullptr) {
        store_class = import_attr("builtins", "type")("WorkingValues", py::make_tuple(import_attr("builtins", "dict")),
                                                      py::dict())
                          .release()
                          .ptr();
        local = import_attr("threading", "local")().release().ptr();
    }
    py::handle holder(local);
    if (!bind::hasattr(holder, "store")) holder.attr("store") = py::handle(store_class)();
    return holder.attr("store");
}

py::int_ key_of(py::handle obj) { return py::int_(reinterpret_cast<std::uintptr_t>(obj.ptr())); }

// The values kept for obj in this thread, or a null object.
py::object kept_for(py::handle obj, py::handle store) {
    py::object entry = store.attr("get")(key_of(obj));
    if (entry.is_none()) return py::object();
    // the same object, not a later one at the same address
    if (entry[py::int_(0)]().ptr() != obj.ptr()) return py::object();
    return entry[py::int_(1)];
}

}  // namespace

void keep_working(py::handle obj, const char* name, py::handle value) {
    py::setattr(obj, name, value);
    py::object store = thread_store();
    py::object values = kept_for(obj, store);
    if (!values) {
        py::int_ key = key_of(obj);
        // The entry goes when the object goes.  The callback holds the store weakly, so
        // that a store whose thread has ended is freed with what it keeps.
        py::object store_ref = import_attr("weakref", "ref")(store);
        py::cpp_function forget([store_ref, key](py::handle dead) {
            py::object s = store_ref();
            if (s.is_none()) return;
            py::object entry = s.attr("get")(key);
            if (!entry.is_none() && entry[py::int_(0)].ptr() == dead.ptr()) PyDict_DelItem(s.ptr(), key.ptr());
        });
        py::object ref;
        try {
            ref = import_attr("weakref", "ref")(obj, forget);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
            return;  // no weak reference to it: the attribute alone
        }
        values = py::dict();
        store[key] = py::make_tuple(ref, values);
    }
    values[py::str(name)] = value;
}

py::object working(py::handle obj, const char* name) {
    py::object values = kept_for(obj, thread_store());
    if (values && PyDict_Contains(values.ptr(), py::str(name).ptr()) == 1) return values[py::str(name)];
    return obj.attr(name);
}

py::object working(py::handle obj, const char* name, py::handle fallback) {
    py::object values = kept_for(obj, thread_store());
    if (values && PyDict_Contains(values.ptr(), py::str(name).ptr()) == 1) return values[py::str(name)];
    return bind::getattr(obj, name, fallback);
}

}  // namespace velmora::bind
