// Commit records of the model catalogue.
//
// `ImmutableModelCommit` is the data class whose fields a commit record file stores;
// `ModelCommitMetadata` is the live record a repository keeps (the same fields plus the
// `deleted` mark).  A new record gets a fresh UUID and an archive path made of that UUID
// alone, so that no model name ever becomes part of a path.
#include "bind/choices.hpp"
#include "bind/toolkit.hpp"

namespace velmora::commit_record {

namespace py = pybind11;
namespace vb = velmora::bind;

vb::ModuleRef this_module;

namespace {

// Field names of a commit record file, in order.
constexpr const char* kFields[] = {"uuid",    "name",      "parent_uuid",         "kind",
                                   "feature", "algorithm", "languages_supported", "repo_path"};

py::object make_immutable_commit(const std::string& module) {
    py::object typing = vb::import("typing");
    py::object uuid_type = vb::import_attr("uuid", "UUID");
    py::object optional = typing.attr("Optional");
    py::object str_type = py::type::of(py::str());
    py::list spec;
    spec.append(py::make_tuple("uuid", uuid_type));
    spec.append(py::make_tuple("name", optional[str_type]));
    spec.append(py::make_tuple("parent_uuid", optional[uuid_type]));
    spec.append(py::make_tuple("kind", optional[str_type]));
    spec.append(py::make_tuple("feature", optional[str_type]));
    spec.append(py::make_tuple("algorithm", optional[str_type]));
    spec.append(py::make_tuple("languages_supported", optional[typing.attr("List")[str_type]]));
    spec.append(py::make_tuple("repo_path", str_type));
    py::dict kw;
    kw["frozen"] = true;
    py::object cls = vb::import("dataclasses").attr("make_dataclass")("ImmutableModelCommit", spec, **kw);
    // Pickles and reprs name the module that holds the class.
    cls.attr("__module__") = py::str(module);
    cls.attr("__doc__") = py::str(
        "The fields a commit record file stores (a frozen data class).\n\n"
        "Parameters:\n"
        "    uuid (uuid.UUID, required): the commit's identifier.\n"
        "    name (string, required): the model's name, or None.\n"
        "    parent_uuid (uuid.UUID, required): the identifier of the commit it derives from, or None.\n"
        "    kind (string, required): the model's kind, or None.\n"
        "    feature (string, required): the model's feature, or None.\n"
        "    algorithm (string, required): the model's algorithm, or None.\n"
        "    languages_supported (list, required): the languages the model supports, or None.\n"
        "    repo_path (string, required): the archive's path in the repository.");
    return cls;
}

// The languages a record keeps: None, or a new list of texts (the caller's list may change
// after the commit).  One text is one language: "python" is ["python"], never its letters.
// Anything else but an iterable of texts is refused naming the argument: a record file
// holds a list of texts, and a record written with anything else could not be read back.
py::object languages_list(py::handle value) {
    if (value.is_none()) return py::none();
    if (PyUnicode_Check(value.ptr())) {
        py::list one;
        one.append(vb::steal_result(PyUnicode_FromObject(value.ptr())));
        return one;
    }
    const std::string got = vb::class_name(value) + " " + py::repr(value).cast<std::string>();
    const bool iterable =
        PyObject_HasAttrString(value.ptr(), "__iter__") == 1 || PyObject_HasAttrString(value.ptr(), "__getitem__") == 1;
    if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) ||
        py::isinstance(value, vb::import_attr("collections.abc", "Mapping")) || !iterable) {
        vb::raise(vb::exc_TypeError(),
                  "languages_supported takes a list of languages, each a text (str), or one text for one language; "
                  "got " +
                      got);
    }
    py::list out;
    Py_ssize_t position = 0;
    for (py::handle item : value) {
        if (!PyUnicode_Check(item.ptr())) {
            vb::raise(vb::exc_TypeError(), "languages_supported holds " + vb::class_name(item) + " " +
                                               py::repr(item).cast<std::string>() + " at position " +
                                               std::to_string(position) + ": each language is a text (str)");
        }
        out.append(vb::steal_result(PyUnicode_FromObject(item.ptr())));
        ++position;
    }
    return out;
}

py::object init(py::object self, py::object uuid, py::object name, py::object parent_uuid, py::object kind,
                py::object feature, py::object algorithm, py::object languages_supported, py::object repo_path,
                py::object deleted) {
    self.attr("uuid") = uuid;
    self.attr("name") = name;
    self.attr("parent_uuid") = parent_uuid;
    self.attr("kind") = kind;
    self.attr("feature") = feature;
    self.attr("algorithm") = algorithm;
    self.attr("languages_supported") = languages_list(languages_supported);
    self.attr("repo_path") = repo_path;
    self.attr("deleted") = py::bool_(vb::truth(deleted));
    return py::none();
}

py::object from_loaded_module(py::object cls, py::object model, py::object name, py::object parent_uuid,
                              py::object languages_supported) {
    py::object uuid = vb::import("uuid").attr("uuid4")();
    py::str text(uuid);
    auto read = [&](const char* attr) -> py::object {
        py::object v = vb::getattr(model, attr, py::none());
        return v.is_none() ? py::object(py::none()) : vb::str_of(v);
    };
    py::dict kw;
    kw["uuid"] = uuid;
    kw["name"] = name;
    kw["parent_uuid"] = parent_uuid;
    kw["kind"] = read("kind");
    kw["feature"] = read("feature");
    kw["algorithm"] = read("algorithm");
    kw["languages_supported"] = languages_list(languages_supported);
    kw["repo_path"] = py::str("models/") + text + py::str(".zip");
    return cls(**kw);
}

}  // namespace
}  // namespace velmora::commit_record

using namespace velmora::commit_record;

PYBIND11_MODULE(commit_record, m) {
    this_module.set(m);
    m.doc() = "Commit records of the model catalogue.";
    const std::string module = m.attr("__name__").cast<std::string>();
    m.attr("ImmutableModelCommit") = make_immutable_commit(module);

    vb::Params params;
    for (const char* f : kFields) params.push_back(vb::arg(f, py::none()));
    params.push_back(vb::arg("deleted", py::bool_(false)));
    vb::ClassBuilder(m, "ModelCommitMetadata")
        .doc(
            "The record of one committed model: identity, name, parent, model type, supported languages, the "
            "archive's path relative to the repository root, and whether it is deleted.")
        .init(params, &init)
        .classmethod("from_loaded_module",
                     {vb::arg("model"), vb::arg("name"), vb::arg("parent_uuid", py::none()),
                      vb::arg("languages_supported", py::none())},
                     &from_loaded_module, "A new record for a loaded model, with a fresh UUID.")
        .method(
            "set_deleted", {vb::arg("deleted", py::bool_(true))},
            [](py::object self, py::object deleted) {
                self.attr("deleted") = py::bool_(vb::truth(deleted));
                return py::none();
            },
            "Marks the record deleted (or not).")
        .method("__repr__", {},
                [](py::object self) {
                    return py::str("ModelCommitMetadata(uuid={!r}, name={!r}, repo_path={!r}, deleted={!r})")
                        .format(self.attr("uuid"), self.attr("name"), self.attr("repo_path"), self.attr("deleted"));
                })
        .finish();
}
