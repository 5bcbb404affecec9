#include <pybind11/pybind11.h>

#include "tavrin/version.hpp"

namespace py = pybind11;

PYBIND11_MODULE(tavrin, m) {
  m.attr("__version__") = tavrin::kVersion;
}
