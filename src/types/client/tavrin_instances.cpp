#include "types/client/tavrin_instances.hpp"

#include <map>

#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "utils/py_ref.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

// Never destroyed: its clients live as long as the process.
std::map<std::string, PyRef, std::less<>>& instance_map() {
  static auto* instances = new std::map<std::string, PyRef, std::less<>>;
  return *instances;
}

PyObject* get_instance(PyObject*, PyObject* args, PyObject* kwargs) {
  return types::guarded([&] {
    const auto [url_object] = match_arguments<1>(args, kwargs, "get_instance", {"url"}, 1);
    const std::string url = url_argument(url_object);
    if (const auto it = instance_map().find(url); it != instance_map().end()) return Py_NewRef(it->second.get());
    py::object client = wrap_client(create_client(url, py::none()));
    // Built with the interpreter lock held throughout, so no other thread entered this URL meanwhile.
    instance_map()[url] = PyRef::borrow(client.ptr());
    return client.release().ptr();
  });
}

const PyMethodDef kInstanceMethods[] = {
    {"get_instance", types::with_keywords(get_instance),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, "get_instance(url)\n--\n\n"},
};

}  // namespace

void forget_instance(const std::string& url) {
  // Released only after the map is consistent again: the client's release may run Python code.
  const auto entry = instance_map().extract(url);
}

std::span<const PyMethodDef> instance_methods() { return kInstanceMethods; }

}  // namespace tavrin::types
