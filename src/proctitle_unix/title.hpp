// The process title: "tavrin-{app} [{type}:{details}] {dir}@{revision}",
// written over the argument strings (the command line listings show) and,
// cut to 15 bytes, set as the calling thread's kernel name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::proctitle_unix {

struct TitleParts {
  std::string_view app_name;
  std::string_view process_type;
  std::optional<std::string_view> details;
  // (entry index, index within the entry) of a supervised child's slot.
  std::optional<std::pair<std::size_t, std::size_t>> slot;
  std::filesystem::path working_dir;
  std::optional<std::string_view> revision;
};

std::string compose_title(const TitleParts& parts);

// Zeroes the argument area and copies as much of `title` as fits before a
// final zero byte; then names the calling thread after its first 15 bytes,
// cut back to a character boundary. Title changes from all threads are
// serialised.
void set_title(std::string_view title);

// The kernel name for `title`: at most 15 bytes, never a split character;
// none when those bytes hold a zero byte.
std::optional<std::string> kernel_name(std::string_view title);

}  // namespace tavrin::proctitle_unix
