// The generated protobuf message classes of the core data model.
//
// The build compiles protos/*.proto into one descriptor set (data_model.desc beside this
// module); importing the module adds its files to protobuf's default descriptor pool
// and makes one message class per top-level message, as a module attribute named after
// the message.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(protobufs, m) {
    m.doc() = "Generated protobuf message classes of the core data model, one attribute per message.";
    py::object os_path = vb::import("os.path");
    py::object here = os_path.attr("dirname")(m.attr("__file__"));
    py::object desc_path = os_path.attr("join")(here, "data_model.desc");
    if (!vb::truth(os_path.attr("isfile")(desc_path))) {
        vb::raise(py::handle(PyExc_ImportError),
                  "the compiled data-model messages (data_model.desc) are missing: the build makes them with "
                  "grpcio-tools (tools/setup-env installs it); rebuild the package");
    }
    py::object data = vb::read_binary_file(desc_path);
    py::object descriptor_pb2 = vb::import("google.protobuf.descriptor_pb2");
    py::object pool = vb::import("google.protobuf.descriptor_pool").attr("Default")();
    py::object get_class = vb::import("google.protobuf.message_factory").attr("GetMessageClass");
    py::object file_set = descriptor_pb2.attr("FileDescriptorSet")();
    file_set.attr("ParseFromString")(data);
    py::list files;
    for (py::handle file_proto : file_set.attr("file")) {
        // Adding a file that the pool already holds with the same content is a no-op.
        py::object fd = pool.attr("AddSerializedFile")(file_proto.attr("SerializeToString")());
        files.append(fd);
        for (py::handle item : fd.attr("message_types_by_name").attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            m.attr(kv[0]) = get_class(kv[1]);
        }
    }
    m.attr("FILE_DESCRIPTORS") = py::tuple(files);
}
