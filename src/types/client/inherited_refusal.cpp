// CPython hands a method only its object and arguments, so each wrapped
// method gets a function of its own that knows its place in the table.
#include "types/client/inherited_refusal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "types/client/tavrin_client.hpp"
#include "types/support/python_class_support.hpp"

namespace tavrin::types {
namespace {

// Each slot needs its own instantiated trampoline pair, so the number of wrappable methods is
// fixed here, and refusing_when_inherited throws length_error beyond it.
constexpr std::size_t kMaxWrapped = 128;

// The methods as written, filled once when the class is made.
std::array<PyMethodDef, kMaxWrapped> wrapped;

template <std::size_t Index>
PyObject* refusing(PyObject* self, PyObject* arg) {
  // The check runs first, so an inherited client never reaches the parent's runtime through the
  // original method.
  return guarded([&] {
    client_of(self).ensure_not_inherited();
    return wrapped[Index].ml_meth(self, arg);
  });
}

template <std::size_t Index>
PyObject* refusing_with_keywords(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    client_of(self).ensure_not_inherited();
    // The stored ml_meth is typed as PyCFunction, but for a METH_KEYWORDS entry it points to a
    // three-argument function, so it is cast back through a generic function pointer.
    const auto method = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(wrapped[Index].ml_meth));
    return method(self, args, kwargs);
  });
}

template <std::size_t... Index>
auto refusing_table(std::index_sequence<Index...>) {
  return std::array<PyCFunction, sizeof...(Index)>{refusing<Index>...};
}

template <std::size_t... Index>
auto refusing_with_keywords_table(std::index_sequence<Index...>) {
  return std::array<PyCFunction, sizeof...(Index)>{with_keywords(refusing_with_keywords<Index>)...};
}

// Slot n of each table calls wrapped[n], so an entry placed at index n must get the trampoline
// from the same n.
const auto kRefusing = refusing_table(std::make_index_sequence<kMaxWrapped>());
const auto kRefusingWithKeywords = refusing_with_keywords_table(std::make_index_sequence<kMaxWrapped>());

}  // namespace

std::vector<PyMethodDef> refusing_when_inherited(std::vector<PyMethodDef> methods,
                                                 std::initializer_list<std::string_view> allowed) {
  std::size_t next = 0;
  for (PyMethodDef& method : methods) {
    // Static and class methods receive no client instance to check, so they stay unwrapped.
    const bool of_the_class = (method.ml_flags & (METH_STATIC | METH_CLASS)) != 0;
    // The terminating empty entry has a null name and is skipped, like the allowed names.
    if (!method.ml_name || of_the_class || std::ranges::find(allowed, method.ml_name) != allowed.end()) continue;
    if (next == kMaxWrapped) throw std::length_error("Tavrin has more methods than refusing_when_inherited wraps");
    wrapped[next] = method;
    // The flags stay as written, so the trampoline must match the calling convention they declare.
    method.ml_meth = (method.ml_flags & METH_KEYWORDS) ? kRefusingWithKeywords[next] : kRefusing[next];
    ++next;
  }
  return methods;
}

}  // namespace tavrin::types
