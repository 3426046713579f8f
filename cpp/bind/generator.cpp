#include "bind/generator.hpp"

namespace velmora::bind {

namespace {

class CppGenerator {
public:
    explicit CppGenerator(std::unique_ptr<Producer> p) : producer_(std::move(p)) {}
    CppGenerator(const CppGenerator&) = delete;
    CppGenerator& operator=(const CppGenerator&) = delete;
    ~CppGenerator() {
        // Collected while unfinished (an abandoned pass): release quietly, as the
        // finaliser of a generator does.
        if (!finished_) {
            py::error_scope keep;
            try {
                finish();
            } catch (py::error_already_set& e) {
                e.discard_as_unraisable("closing an abandoned velmora iterator");
            } catch (...) {
            }
        }
    }

    py::object next() {
        if (finished_) throw py::stop_iteration();
        if (running_) throw py::value_error("generator already executing");
        py::object out;
        bool got = false;
        running_ = true;
        try {
            got = producer_->next(out);
        } catch (...) {
            running_ = false;
            // The error ends the iteration; releasing must not hide it.
            try {
                py::error_scope keep;
                finish();
            } catch (...) {
            }
            throw;
        }
        running_ = false;
        if (!got) {
            finish();
            throw py::stop_iteration();
        }
        return out;
    }

    void close() {
        if (running_) throw py::value_error("generator already executing");
        if (!finished_) finish();
    }

private:
    void finish() {
        finished_ = true;
        std::unique_ptr<Producer> p = std::move(producer_);
        if (p) p->close();
    }

    std::unique_ptr<Producer> producer_;
    bool finished_ = false;
    bool running_ = false;
};

// The iterator type, registered once per extension module (the toolkit is linked into
// each one) on a private module object.
py::handle generator_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        py::object scope = py::reinterpret_steal<py::object>(PyModule_New("velmora._cpp_generator"));
        if (!scope) throw py::error_already_set();
        py::class_<CppGenerator> cls(scope, "generator", py::module_local());
        cls.def("__iter__", [](py::object self) { return self; })
            .def("__next__", &CppGenerator::next)
            .def("close", &CppGenerator::close);
        type = cls.inc_ref().ptr();  // leaked: lives as long as the process
        scope.inc_ref();
    }
    return type;
}

}  // namespace

py::object make_generator(std::unique_ptr<Producer> producer) {
    py::handle type = generator_type();
    (void)type;
    return py::cast(new CppGenerator(std::move(producer)), py::return_value_policy::take_ownership);
}

bool next_item(py::handle it, py::object& out) {
    PyObject* item = PyIter_Next(it.ptr());
    if (item == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    out = py::reinterpret_steal<py::object>(item);
    return true;
}

}  // namespace velmora::bind
