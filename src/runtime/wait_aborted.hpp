// What our waits throw when cancelled, as the losing branch of every `||`
// select does many times a second. Not Boost's system_error: its constructor
// formats the message with strerror_r(), which reads the C library's message
// catalogue under the lock that also guards locales. A fork() that catches a
// thread there hands that lock to the child held, and the child's exit (a
// library destructor freeing its locale) then waits for it forever.
#pragma once

#include <exception>

#include <boost/system/error_code.hpp>

namespace tavrin::runtime {

class WaitAborted final : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation canceled"; }
};

// For a timer or wait awaited as a tuple: cancellation is the one error either ends with.
inline void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec) throw WaitAborted();
}

}  // namespace tavrin::runtime
