// One HTTP request handed from a Python ASGI adapter to the dashboard. The
// class AsgiRequest only carries it: Python sees its constructor and nothing
// else, and nothing is normalised on the way in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace tavrin::types {

struct AsgiRequest {
  std::string method;
  std::string path;
  std::string query_string;
  // Byte strings in the adapter's order, duplicates kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Where the dashboard is mounted; it only prefixes the links it renders.
  std::string base_path;
};

// Binds AsgiRequest(method, path, query_string, headers, body, base_path=""),
// created once per process.
void register_asgi_request_class(pybind11::module_& m);

// The request an AsgiRequest object carries; nullptr for any other object.
const AsgiRequest* asgi_request_of(pybind11::handle obj);

}  // namespace tavrin::types
