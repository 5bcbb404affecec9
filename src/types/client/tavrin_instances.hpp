// The per-URL registry of Tavrin.get_instance(): one client per exact URL text
// in a process. Guarded by the interpreter lock: every reader and writer
// holds it, and construction keeps it throughout.
#pragma once

#include <string>

namespace tavrin::types {

// Drops the entry for `url`, whatever client it holds. Needs the interpreter lock.
void forget_instance(const std::string& url);

}  // namespace tavrin::types
