// Logging macros: the header every subsystem includes.
//
//   TAVRIN_LOG_INFO("tavrin::worker", "Claimed {} jobs", n);
//   TAVRIN_LOG_EVENT(Debug, "tavrin::worker", ("job_id", id, "queue", queue), "found {} job(s)", n);
//
//   auto span = TAVRIN_SPAN(Info, "tavrin::worker", "polling", ("tid", tid));
//   auto entered = span.enter();  // events below carry the span until `entered` ends
//
// The level is an enumerator name of Level; the target and the field and span
// names are string literals. Fields are written as a parenthesised list of
// name, value pairs (`()` for none); values are numbers, booleans, text,
// std::optional of those (empty: field left out) or anything fmt formats.
//
// A call the level filter rejects costs two atomic loads at its call site:
// neither the message arguments nor the fields are formatted or evaluated.
// The message is a fmt format string checked at compile time.
//
// A guard from enter() belongs to its thread: do not hold one across a
// co_await that may resume elsewhere. Carry SpanContext::current() into the
// coroutine or thread instead and enter it there after each resumption.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "logging/callsite.hpp"
#include "logging/field.hpp"
#include "logging/level.hpp"
#include "logging/logger.hpp"
#include "logging/silence_polling.hpp"
#include "logging/span.hpp"

namespace tavrin::logging::detail {

template <std::size_t N, class... Args>
void emit(const Callsite& site, const std::array<Field, N>& fields, fmt::format_string<Args...> format,
          Args&&... args) {
  dispatch_event(site, fields, format, fmt::make_format_args(args...));
}

inline bool passes(const Callsite& site) noexcept {
  return site.enabled() && SilencePollingFilter::enabled(site.target());
}

}  // namespace tavrin::logging::detail

#define TAVRIN_LOG_EVENT(level, target, field_list, ...)                                                  \
  do {                                                                                                    \
    static constinit ::tavrin::logging::Callsite tavrin_log_site_{::tavrin::logging::Level::level, target, \
                                                                  __LINE__};                             \
    if (::tavrin::logging::detail::passes(tavrin_log_site_)) {                                            \
      ::tavrin::logging::detail::emit(tavrin_log_site_, ::tavrin::logging::make_fields field_list,        \
                                      __VA_ARGS__);                                                       \
    }                                                                                                     \
  } while (false)

#define TAVRIN_LOG_ERROR(target, ...) TAVRIN_LOG_EVENT(Error, target, (), __VA_ARGS__)
#define TAVRIN_LOG_WARN(target, ...) TAVRIN_LOG_EVENT(Warn, target, (), __VA_ARGS__)
#define TAVRIN_LOG_INFO(target, ...) TAVRIN_LOG_EVENT(Info, target, (), __VA_ARGS__)
#define TAVRIN_LOG_DEBUG(target, ...) TAVRIN_LOG_EVENT(Debug, target, (), __VA_ARGS__)
#define TAVRIN_LOG_TRACE(target, ...) TAVRIN_LOG_EVENT(Trace, target, (), __VA_ARGS__)

// A Span, or an empty one when the filters leave it out (entering that changes nothing).
#define TAVRIN_SPAN(level, target, name, field_list)                                                      \
  ([&]() -> ::tavrin::logging::Span {                                                                     \
    static constinit ::tavrin::logging::Callsite tavrin_span_site_{::tavrin::logging::Level::level, target, \
                                                                   __LINE__};                            \
    if (!::tavrin::logging::detail::passes(tavrin_span_site_)) return {};                                 \
    return ::tavrin::logging::Span(name, target, ::tavrin::logging::make_fields field_list);               \
  }())
