#include "logging/format.hpp"

namespace tavrin::logging {

// Console, and any value outside the enumerators, falls through to the console line, the only
// format that uses the colour flag.
std::string format_record(const Record& record, OutputStyle style) {
  switch (style.format) {
    case Format::Logfmt: return format_logfmt(record);
    case Format::Json: return format_json(record);
    case Format::Console: break;
  }
  return format_console(record, style.colour);
}

}  // namespace tavrin::logging
