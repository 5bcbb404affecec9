// The dashboard methods of `Tavrin`: a server of its own, or one request at a
// time for an ASGI adapter (see client/dashboard.hpp).
#include <fmt/format.h>

#include "client/dashboard.hpp"
#include "http/server.hpp"
#include "types/client/tavrin_client.hpp"
#include "types/client/tavrin_methods.hpp"
#include "types/dashboard/asgi_request.hpp"
#include "types/support/call_frame.hpp"
#include "types/support/gil_release.hpp"
#include "types/support/python_class_support.hpp"
#include "types/support/python_exception.hpp"

namespace py = pybind11;

namespace tavrin::types {
namespace {

PyObject* start_control_plane(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, "start_control_plane", {"addr"}, 1);
    const std::string address = str_argument(value, "addr");
    const std::shared_ptr<client::Client> core = core_of(self);
    try {
      // GilRelease lives inside the try, so the lock is taken back as the scope unwinds, before
      // the catch block raises the OSError.
      GilRelease released;
      client::start_control_plane(*core, address);
    } catch (const http::BindError& error) {
      // Only a BindError becomes an OSError naming the address; any other exception passes on to
      // guarded.
      raise_python_error(PyExc_OSError, fmt::format("Failed to bind control plane to {}: {}", address, error.what()));
    }
    Py_RETURN_NONE;
  });
}

// Bytes are built from the data and its size, so embedded NUL bytes are kept.
py::bytes as_bytes(const std::string& text) { return py::bytes(text.data(), text.size()); }

PyObject* handle_control_plane_request(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [value] = match_arguments<1>(args, kwargs, "handle_control_plane_request", {"req"}, 1);
    // asgi_request_of checks for the exact type, so a subclass of AsgiRequest is refused here as
    // well.
    const AsgiRequest* request = asgi_request_of(value);
    if (!request) {
      throw py::type_error(fmt::format("argument 'req': '{}' object is not an instance of 'AsgiRequest'",
                                       type_qualname(value)));
    }
    // The fields are copied into the bridge request, because the AsgiRequest belongs to the Python
    // object while the lock is released.
    control_plane::BridgeRequest parts{request->method, request->path,  request->query_string,
                                       request->headers, request->body, request->base_path};
    const std::shared_ptr<client::Client> core = core_of(self);
    control_plane::BridgeResponse answer;
    {
      GilRelease unlocked;
      answer = client::handle_control_plane_request(*core, std::move(parts));
    }
    py::list headers;
    // Header names and values go back as pairs of bytes, in the order the response lists them.
    for (const auto& [name, header_value] : answer.headers) headers.append(py::make_tuple(as_bytes(name), as_bytes(header_value)));
    return py::make_tuple(answer.status, std::move(headers), as_bytes(answer.body)).release().ptr();
  });
}

const PyMethodDef kMethods[] = {
    {"start_control_plane", with_keywords(start_control_plane),
     METH_VARARGS | METH_KEYWORDS,
     "start_control_plane($self, addr)\n--\n\nServes the dashboard on `addr` (\"host:port\") from the client's "
     "runtime until the client closes; returns once bound. OSError when `addr` cannot be bound."},
    {"handle_control_plane_request",
     with_keywords(handle_control_plane_request),
     METH_VARARGS | METH_KEYWORDS,
     "handle_control_plane_request($self, req)\n--\n\nAnswers one dashboard request (an AsgiRequest) as a tuple "
     "(status, [(name, value), ...], body)."},
};

}  // namespace

std::span<const PyMethodDef> dashboard_methods() { return kMethods; }

}  // namespace tavrin::types
