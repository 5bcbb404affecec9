#include <pybind11/pybind11.h>

#include "tavrin/version.hpp"
#include "types/policies.hpp"
#include "types/queue_config.hpp"

namespace py = pybind11;

PYBIND11_MODULE(tavrin, m) {
  tavrin::types::register_policy_classes(m);
  tavrin::types::register_queue_config_classes(m);
  m.attr("__version__") = tavrin::kVersion;
}
