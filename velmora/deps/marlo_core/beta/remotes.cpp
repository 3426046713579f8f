// Remote stores of the model catalogue.
//
// `RemoteClient` is the interface a repository calls: `list(folder)` gives the bare
// names of the files in a folder of the store, `upload(local_path, remote_path)` and
// `download(remote_path, local_path)` copy one file (note the opposite argument orders).
// `LocalFolderRemote` keeps the store in a local folder (tests, single machines, shared
// mounts); every remote path must stay inside that folder, whose "~" is the home folder
// as in a repository's root.  Its copies are written whole or not at all
// (whole_files.hpp), so that a reader of the store or of the local copy never takes a part
// of a file for the file; the temporaries that a writer killed outright left in a folder
// of the store are removed by the next upload into it, once no live writer holds them.
#include "bind/toolkit.hpp"
#include "bind/whole_files.hpp"

namespace velmora::remotes {

namespace py = pybind11;
namespace vb = velmora::bind;

vb::ModuleRef this_module;

namespace {

py::object os_path() { return vb::import("os.path"); }

// The absolute path of `remote_path` in the store rooted at `root`: a relative path that
// stays inside the root once "..", and symbolic links are resolved; anything else is
// refused, so that no remote name can read or write outside the store.
py::object resolve(py::object self, py::object remote_path) {
    if (!PyUnicode_Check(remote_path.ptr())) vb::raise(vb::exc_TypeError(), "remote paths must be text (str)");
    py::object full = vb::path_inside(self.attr("root"), remote_path);
    if (!full) {
        vb::raise(vb::exc_ValueError(),
                  py::str("Remote path `{}` is not a relative path inside the store's folder that the system takes")
                      .format(remote_path));
    }
    return full;
}

void copy_whole(py::handle source, py::handle target) {
    vb::ReplacingFile out(target, true);  // locked: a live copy is never taken for a leftover
    vb::import("shutil").attr("copyfile")(source, out.path());
    out.commit();
}

}  // namespace
}  // namespace velmora::remotes

using namespace velmora::remotes;

PYBIND11_MODULE(remotes, m) {
    this_module.set(m);
    m.doc() = "Remote stores of the model catalogue.";

    py::object client =
        vb::ClassBuilder(m, "RemoteClient")
            .doc(
                "A remote file store: list(folder), upload(local_path, remote_path), download(remote_path, "
                "local_path); remote paths are relative to the store's root.")
            .abstract_method("list", {vb::arg("folder")},
                             "The names of the files in a folder of the store; subclasses implement it.\n\n"
                             "Parameters:\n"
                             "    folder (string, required): the folder, relative to the store's root.\n\n"
                             "Return:\n"
                             "    list: file names.")
            .abstract_method("upload", {vb::arg("local_path"), vb::arg("remote_path")},
                             "Copies a local file into the store; subclasses implement it.\n\n"
                             "Parameters:\n"
                             "    local_path (string, required): the file to copy.\n"
                             "    remote_path (string, required): its path in the store, relative to the root.\n\n"
                             "Return:\n"
                             "    None.")
            .abstract_method("download", {vb::arg("remote_path"), vb::arg("local_path")},
                             "Copies a file of the store to a local path; subclasses implement it.\n\n"
                             "Parameters:\n"
                             "    remote_path (string, required): the file's path in the store, relative to the root.\n"
                             "    local_path (string, required): where to write it.\n\n"
                             "Return:\n"
                             "    None.")
            .finish();

    vb::ClassBuilder(m, "LocalFolderRemote", {client})
        .doc("A remote store kept in a local folder.")
        .init({vb::arg("root")},
              [](py::object self, py::object root) {
                  vb::check_exact_type(root, "root", reinterpret_cast<PyObject*>(&PyUnicode_Type), false);
                  // "~/shared" is below the home folder, not a folder "~" wherever Python runs
                  py::object folder =
                      vb::expand_home(root, "Unable to use ~ in the remote's root because $HOME is unset");
                  self.attr("root") = folder;
                  vb::import("os").attr("makedirs")(folder, py::arg("exist_ok") = true);
                  return py::none();
              })
        .method(
            "list", {vb::arg("folder")},
            [](py::object self, py::object folder) -> py::object {
                py::object path = resolve(self, folder);
                py::list names;
                if (!vb::truth(os_path().attr("isdir")(path))) return names;
                for (py::handle name : vb::import("os").attr("listdir")(path)) {
                    if (vb::is_partial_file_name(name)) continue;  // a copy under way
                    if (vb::truth(os_path().attr("isfile")(os_path().attr("join")(path, name)))) names.append(name);
                }
                return names;
            },
            "The names of the files in a folder of the store (empty when the folder does not exist).")
        .method(
            "upload", {vb::arg("local_path"), vb::arg("remote_path")},
            [](py::object self, py::object local_path, py::object remote_path) {
                py::object target = resolve(self, remote_path);
                py::object folder = os_path().attr("dirname")(target);
                vb::import("os").attr("makedirs")(folder, py::arg("exist_ok") = true);
                vb::remove_dead_partial_files(folder);
                copy_whole(local_path, target);
                return py::none();
            },
            "Copies a local file into the store.")
        .method(
            "download", {vb::arg("remote_path"), vb::arg("local_path")},
            [](py::object self, py::object remote_path, py::object local_path) {
                copy_whole(resolve(self, remote_path), local_path);
                return py::none();
            },
            "Copies a file of the store to a local path.")
        .finish();
}
