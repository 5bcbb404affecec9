// The one error of the template engine: a template refused at registration or
// a render that failed, with the template's name and line and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin::templating {

class TemplateError : public std::runtime_error {
 public:
  // `line` 0 means the error belongs to no line (e.g. an unknown template name).
  TemplateError(std::string template_name, int line, std::string reason);

  const std::string& template_name() const { return template_name_; }
  int line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string template_name_;
  int line_;
  std::string reason_;
};

}  // namespace tavrin::templating
