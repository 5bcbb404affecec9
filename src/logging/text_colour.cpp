#include "logging/text_colour.hpp"

#include <atomic>

#include <fmt/format.h>

namespace tavrin::logging {
namespace {

enum Decision : int { kUndecided, kOff, kOn };

std::atomic<int> g_decision{kUndecided};

}  // namespace

std::string paint(std::string_view text, AnsiColour colour) {
  if (!text_colouring()) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", static_cast<int>(colour), text);
}

void set_text_colouring(bool on) { g_decision.store(on ? kOn : kOff, std::memory_order_relaxed); }

bool text_colouring() {
  int decision = g_decision.load(std::memory_order_relaxed);
  if (decision == kUndecided) {
    const int decided = text_colouring_from_env(process_env(), stdout_is_terminal()) ? kOn : kOff;
    // An override made meanwhile wins over the environment.
    g_decision.compare_exchange_strong(decision, decided, std::memory_order_relaxed);
    decision = g_decision.load(std::memory_order_relaxed);
  }
  return decision == kOn;
}

bool text_colouring_from_env(const EnvLookup& env, bool stdout_terminal) {
  if (const auto force = env("CLICOLOR_FORCE"); force && *force != "0") return true;
  if (env("NO_COLOR")) return false;
  const auto clicolor = env("CLICOLOR");
  return (!clicolor || *clicolor != "0") && stdout_terminal;
}

}  // namespace tavrin::logging
