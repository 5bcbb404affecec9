/*
 * Decides whether paint() emits ANSI colour sequences, taking the environment's answer on first
 * use unless set_text_colouring chose first. It also recognises exactly the sequences paint()
 * writes, so the console formatter can let those through.
 */
#include "logging/text_colour.hpp"

#include <atomic>
#include <charconv>

#include <fmt/format.h>

namespace tavrin::logging {
namespace {

enum Decision : int { kUndecided, kOff, kOn };

std::atomic<int> g_decision{kUndecided};

constexpr std::string_view kSequenceStart = "\x1b[";
constexpr int kResetCode = 0;

bool is_paint_code(int code) {
  if (code == kResetCode) return true;
  switch (static_cast<AnsiColour>(code)) {
    case AnsiColour::BrightMagenta: return true;
  }
  return false;
}

}  // namespace

std::string paint(std::string_view text, AnsiColour colour) {
  // With colouring on, x in BrightMagenta becomes ESC[95m, x, ESC[0m, with nothing between them.
  if (!text_colouring()) return std::string(text);
  return fmt::format("{}{}m{}{}{}m", kSequenceStart, static_cast<int>(colour), text, kSequenceStart, kResetCode);
}

std::size_t paint_sequence_length(std::string_view text) {
  if (!text.starts_with(kSequenceStart)) return 0;
  const std::string_view rest = text.substr(kSequenceStart.size());
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return 0;
  int code = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  // Needs digits, then m, then a code paint() writes, e.g. ESC[95mjob returns 2+2+1 = 5; ESC[31m,
  // an unterminated ESC[95 or an overflowing number return 0.
  if (error != std::errc() || end == rest.data() + rest.size() || *end != 'm' || !is_paint_code(code)) return 0;
  return kSequenceStart.size() + static_cast<std::size_t>(end - rest.data()) + 1;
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
  // CLICOLOR_FORCE outranks NO_COLOR: CLICOLOR_FORCE=0 with NO_COLOR set gives off, and CLICOLOR
  // unset on a terminal gives on.
  if (const auto force = env("CLICOLOR_FORCE"); force && *force != "0") return true;
  if (env("NO_COLOR")) return false;
  const auto clicolor = env("CLICOLOR");
  return (!clicolor || *clicolor != "0") && stdout_terminal;
}

}  // namespace tavrin::logging
