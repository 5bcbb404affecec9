// Process-wide logger controls.
//
// Until install_from_env() (install.hpp) or a LogCapture configures it, the
// filter admits nothing and every event is dropped at its call site.
#pragma once

#include <span>

#include <fmt/format.h>

#include "logging/callsite.hpp"
#include "logging/field.hpp"
#include "logging/filter.hpp"
#include "logging/format.hpp"

namespace tavrin::logging {

// Takes effect at every call site at once; returns the filter it replaces.
Filter replace_filter(Filter filter);

// Returns the style it replaces.
OutputStyle replace_output_style(OutputStyle style);

// Lines go to standard output unbuffered, one write each; this waits until a
// line another thread is writing is complete (call before _exit).
void flush();

// In a forked child: re-creates the logger's locks, which another thread of
// the parent may have held at the fork.
void reset_after_fork();

namespace detail {
// Formats the message and writes the event; the call site has already passed the filters.
void dispatch_event(const Callsite& site, std::span<const Field> fields, fmt::string_view format,
                    fmt::format_args args);
}  // namespace detail

}  // namespace tavrin::logging
