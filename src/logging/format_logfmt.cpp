/*
 * Writes one logfmt line whose values all go through append_plain_value, so each is quoted only
 * when it needs to be.
 */
#include "logging/format.hpp"
#include "logging/format_text.hpp"

namespace tavrin::logging {

std::string format_logfmt(const Record& record) {
  std::string out = "ts=" + detail::rfc3339(record.time);
  out += " level=";
  out += level_lower(record.level);
  out += " target=";
  detail::append_plain_value(out, std::string(record.target));

  if (record.span) {
    // span is the innermost name and span_path joins the chain outermost first, e.g. outer then
    // inner gives span=inner span_path=outer>inner.
    std::string path;
    for (const SpanNode* span : detail::spans_from_root(record.span)) {
      if (!path.empty()) path += '>';
      path += span->name;
    }
    out += " span=";
    detail::append_plain_value(out, std::string(record.span->name));
    out += " span_path=";
    detail::append_plain_value(out, path);
  }

  out += " message=";
  detail::append_plain_value(out, std::string(record.message));
  detail::append_plain_fields(out, record.fields, " ");
  return out;
}

}  // namespace tavrin::logging
