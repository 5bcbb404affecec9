/*
 * Builds the process title from its parts and applies it. compose_title joins the app name, role
 * label, details and a directory@revision tail. set_title writes the title into the captured
 * argument area under the state lock and sets the thread name through prctl.
 */
#include "proctitle_unix/title.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "proctitle_unix/state.hpp"
#include "utils/utf8.hpp"

namespace tavrin::proctitle_unix {
namespace {

// The kernel keeps 16 bytes for a thread name, one of them the terminating zero.
constexpr std::size_t kKernelNameBytes = 15;

// The last component of the canonical working directory, when it has a usable one.
std::optional<std::string> directory_name(const std::filesystem::path& recorded) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::canonical(recorded, error);
  // When the path cannot be made canonical, the recorded path is used as it is.
  if (error) path = recorded;
  std::filesystem::path name = path.filename();
  // A trailing slash gives an empty filename, so "work/app/" takes "app" from its parent path.
  if (name.empty() && path.has_relative_path()) name = path.parent_path().filename();  // "dir/"
  std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Gives "dir@rev" with both parts, "dir" or "@rev" with one of them, and an empty string with
// neither.
std::string suffix(const std::optional<std::string>& directory, std::optional<std::string_view> revision) {
  if (directory && revision) return fmt::format("{}@{}", *directory, *revision);
  if (directory) return *directory;
  if (revision) return fmt::format("@{}", *revision);
  return {};
}

}  // namespace

std::string compose_title(const TitleParts& parts) {
  // A slot (2, 0) on type "worker" gives the label "worker#2/0".
  const std::string label = parts.slot ? fmt::format("{}#{}/{}", parts.process_type, parts.slot->first,
                                                     parts.slot->second)
                                       : std::string(parts.process_type);
  std::string title = parts.details ? fmt::format("tavrin-{} [{}:{}]", parts.app_name, label, *parts.details)
                                    : fmt::format("tavrin-{} [{}]", parts.app_name, label);
  const std::string tail = suffix(directory_name(parts.working_dir), parts.revision);
  if (!tail.empty()) title += ' ' + tail;
  return title;
}

std::optional<std::string> kernel_name(std::string_view title) {
  const std::string_view head = title.substr(0, std::min(title.size(), kKernelNameBytes));
  // A zero byte within the first 15 bytes would end the name early, so no name is set.
  if (head.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(clip_utf8(title, kKernelNameBytes));
}

void set_title(std::string_view title) {
  {
    const LockedState state = lock_state();
    if (state->start != 0) {
      auto* area = reinterpret_cast<char*>(state->start);
      std::memset(area, 0, state->length);
      // At most length−1 bytes are copied after the whole area is zeroed, so the last byte stays
      // zero: a 64-byte area and a 100-byte title copy 63 bytes.
      std::memcpy(area, title.data(), std::min(state->length - 1, title.size()));
    }
    // PR_SET_NAME names only the calling thread; it is called inside the block, so the state lock
    // covers it too.
    if (const std::optional<std::string> name = kernel_name(title)) ::prctl(PR_SET_NAME, name->c_str(), 0, 0, 0);
  }
  // Logged after the lock is released.
  TAVRIN_LOG_TRACE("tavrin::context", "Set process title: {}", title);
}

}  // namespace tavrin::proctitle_unix
