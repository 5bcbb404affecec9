// The parts of the supervision method group of `Tavrin`, one per file.
#pragma once

#include <Python.h>

#include <span>

namespace tavrin::types {

std::span<const PyMethodDef> host_methods();  // set_proc_title, systemd_*, supervisor_plan_from_config

}  // namespace tavrin::types
