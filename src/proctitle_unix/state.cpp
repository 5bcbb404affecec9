/*
 * Finds the argument strings' address range from /proc/self/stat. The text after the command name
 * is split on whitespace, and the argument-start, argument-end and environment-start fields are
 * parsed and checked. The range is captured once into a function-local static with its mutex.
 * lock_state() hands out a LockedState that holds that mutex for as long as it lives.
 */
#include "proctitle_unix/state.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavrin::proctitle_unix {
namespace {

// Caps the area at 1 MiB; a longer span is rejected as implausible.
constexpr std::size_t kMaxAreaLength = 1024 * 1024;

// Pieces after the command name: piece 1 is the state (field 3 of the line),
// so fields 48, 49 and 50 are pieces 46, 47 and 48.
constexpr std::size_t kArgStartPiece = 46;
constexpr std::size_t kArgEndPiece = 47;
constexpr std::size_t kEnvStartPiece = 48;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > begin) pieces.push_back(text.substr(begin, i - begin));
  }
  return pieces;
}

// An unsigned decimal number; a leading "+" is accepted, a bare sign is not.
std::optional<std::uintptr_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes no sign for an unsigned type, so "+" is stripped first and the first
  // remaining character must be a digit; "+" alone or "-5" gives none.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uintptr_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters and values too large for uintptr_t both give none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProcTitleState> parse_argument_area(std::string_view stat) {
  // The command name may itself contain ")", so its field ends at the last one.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  // Splitting starts after the last ")", so spaces inside the command name do not shift the field
  // positions.
  const auto pieces = split_whitespace(stat.substr(name_end + 1));
  // At least 48 pieces are needed to reach the environment start.
  if (pieces.size() < kEnvStartPiece) return std::nullopt;
  const auto arg_start = parse_unsigned(pieces[kArgStartPiece - 1]);
  const auto arg_end = parse_unsigned(pieces[kArgEndPiece - 1]);
  // An area must start above address 0 and end after it starts.
  if (!arg_start || !arg_end || *arg_start == 0 || *arg_end <= *arg_start) return std::nullopt;
  std::size_t length = *arg_end - *arg_start;
  // Example: a start of 1000, an end of 1200 and an environment start of 1100 give a length of
  // 100; an environment start at or below 1000 is ignored.
  if (const auto env_start = parse_unsigned(pieces[kEnvStartPiece - 1]); env_start && *env_start > *arg_start) {
    length = std::min<std::size_t>(length, *env_start - *arg_start);
  }
  if (length < 1 || length > kMaxAreaLength) return std::nullopt;
  return ProcTitleState{*arg_start, length};
}

std::optional<ProcTitleState> init_state() {
  std::ifstream file("/proc/self/stat", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Reaching end of file is expected; only a read error gives none.
  if (file.bad()) return std::nullopt;
  return parse_argument_area(text);
}

namespace {

struct GuardedState {
  std::mutex mutex;
  // A failed capture leaves start 0, which set_title treats as having no area to write.
  ProcTitleState state = init_state().value_or(ProcTitleState{});
};

GuardedState& guarded_state() {
  // Function-local statics are initialised once, even when several threads make the first call at
  // once.
  static GuardedState instance;
  return instance;
}

}  // namespace

void init() { guarded_state(); }

LockedState lock_state() {
  auto& guarded = guarded_state();
  // The returned object keeps the mutex locked until it is destroyed.
  return LockedState(guarded.mutex, guarded.state);
}

}  // namespace tavrin::proctitle_unix
