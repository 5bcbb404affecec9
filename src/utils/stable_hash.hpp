// A hash of text that is the same in every process, build and platform (FNV-1a,
// 64 bits), for names derived from other names.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::utils {

constexpr std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace tavrin::utils
