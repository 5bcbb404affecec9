// Tells whether the stack it lives on was unwound (by an exception, or by
// pthread_exit()).
#pragma once

#include <atomic>

namespace tavrin::test_support {

struct UnwindProbe {
  std::atomic<bool>& unwound;
  ~UnwindProbe() { unwound = true; }
};

}  // namespace tavrin::test_support
