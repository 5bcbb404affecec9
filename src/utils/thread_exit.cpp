/*
 * Loops on pause(), which returns after each handled signal.
 */
#include "utils/thread_exit.hpp"

#include <unistd.h>

namespace tavrin::utils {

void park_until_process_exit() noexcept {
  for (;;) ::pause();
}

}  // namespace tavrin::utils
