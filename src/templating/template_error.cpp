/*
 * Formats TemplateError's message from name, line and reason, and keeps the three apart for later
 * reading.
 */
#include "templating/template_error.hpp"

#include <fmt/format.h>

namespace tavrin::templating {

namespace {

std::string template_error_message(const std::string& name, int line, const std::string& reason) {
  // A line of 0 or below is left out: ("page", 0, "x") gives "page: x".
  if (line > 0) return fmt::format("{} line {}: {}", name, line, reason);
  return fmt::format("{}: {}", name, reason);
}

}  // namespace

TemplateError::TemplateError(std::string template_name, int line, std::string reason)
    : std::runtime_error(template_error_message(template_name, line, reason)),
      template_name_(std::move(template_name)),
      line_(line),
      reason_(std::move(reason)) {}

}  // namespace tavrin::templating
