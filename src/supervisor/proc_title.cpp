/*
 * Builds the title fields from the context, the slot and the process revision, then has
 * proctitle_unix compose and set the title.
 */
#include "supervisor/proc_title.hpp"

#include "process/host.hpp"
#include "proctitle_unix/title.hpp"

namespace tavrin::supervisor {

void set_proc_title(const context::AppContext& ctx, std::optional<std::pair<std::size_t, std::size_t>> slot,
                    std::string_view process_type, std::optional<std::string_view> details) {
  const std::optional<std::string>& revision = process::process_revision();
  proctitle_unix::set_title(proctitle_unix::compose_title({
      .app_name = ctx.app_name,
      .process_type = process_type,
      .details = details,
      .slot = slot,
      .working_dir = ctx.working_dir,
      .revision = revision ? std::optional<std::string_view>(*revision) : std::nullopt,
  }));
}

}  // namespace tavrin::supervisor
