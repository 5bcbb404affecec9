// A client inherited through fork() refuses its methods until the child calls
// reset_after_fork(): the parent's runtime, pool and threads are not the
// child's to use, and a call that waited on them would wait for ever.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace tavrin::types {

// `methods` (of `Tavrin`, ending with the empty entry) with each instance
// method but those named in `allowed` first refusing, with the "inherited
// through fork()" RuntimeError, in a process that inherited its client.
std::vector<PyMethodDef> refusing_when_inherited(std::vector<PyMethodDef> methods,
                                                 std::initializer_list<std::string_view> allowed);

}  // namespace tavrin::types
