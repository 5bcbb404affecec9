// Naming this process in process listings after the role it plays.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "context/app_context.hpp"

namespace tavrin::supervisor {

// "tavrin-{app} [{type}:{details}] {dir}@{revision}" (see
// proctitle_unix/title.hpp) from the context's application name and working
// directory, the process's `slot` ((entry index, index within it), none when
// unsupervised) and the source revision. Call from the main thread: the
// kernel name is the calling thread's.
void set_proc_title(const context::AppContext& ctx, std::optional<std::pair<std::size_t, std::size_t>> slot,
                    std::string_view process_type, std::optional<std::string_view> details);

}  // namespace tavrin::supervisor
