// The one embedded Python interpreter of the test binary. A process may start
// an interpreter only once, so every test that needs Python goes through here.
#pragma once

#include <pybind11/embed.h>

namespace tavrin::test_support {

// Starts the interpreter on first use (never finalised: runtime threads may
// still release Python objects at exit) and holds the interpreter lock until
// the returned guard ends:
//
//   auto gil = test_support::python();
[[nodiscard]] pybind11::gil_scoped_acquire python();

}  // namespace tavrin::test_support
