/*
 * Tokenizes a template in one pass: the literal text between tags becomes text tokens, each {{ }}
 * or {% %} tag becomes an open token, its expression tokens and a close token, and {# #} comments
 * produce nothing. The Lexer keeps a byte position and a line counter that move together through
 * advance_to, plus a flag that a closing "-" sets to strip leading blanks from the next text. The
 * token list always ends with an end token.
 */
#include "templating/lexer.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "templating/template_error.hpp"

namespace tavrin::templating {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool starts_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool continues_name(char c) { return starts_name(c) || is_digit(c); }

constexpr std::array<std::string_view, 4> kTwoCharSymbols = {"==", "!=", "<=", ">="};
constexpr std::string_view kOneCharSymbols = "()[].,|~+-=<>";

class Lexer {
 public:
  Lexer(const std::string& name, std::string_view source) : name_(name), src_(source) {}

  std::vector<Token> run() {
    while (pos_ < src_.size()) {
      const std::size_t tag = next_tag_start();
      // A "-" right after the two-character opener asks to trim the blanks before the tag; the
      // opener and dash are then skipped.
      const bool trims_before = tag + 2 < src_.size() && src_[tag + 2] == '-';
      add_text(src_.substr(pos_, tag - pos_), trims_before);
      // No further tag: the remaining text has just been added.
      if (tag == src_.size()) break;
      const char kind = src_[tag + 1];
      // Kept so that an unclosed tag or comment is reported at the line where it opened.
      const int open_line = line_;
      pos_ = tag + (trims_before ? 3 : 2);
      if (kind == '#') {
        skip_comment(open_line);
      } else {
        tokens_.push_back({kind == '{' ? TokenKind::output_open : TokenKind::statement_open, {}, open_line});
        read_tag(kind == '{' ? "}}" : "%}", kind == '{' ? "{{" : "{%", open_line);
      }
    }
    tokens_.push_back({TokenKind::end, {}, line_});
    return std::move(tokens_);
  }

 private:
  [[noreturn]] void fail(int line, std::string reason) const { throw TemplateError(name_, line, std::move(reason)); }

  // A "{" not followed by "{", "%" or "#" is literal text, so "a {b}" holds no tag; the text's
  // size is returned when no tag is left.
  std::size_t next_tag_start() const {
    for (std::size_t at = src_.find('{', pos_); at != std::string_view::npos; at = src_.find('{', at + 1)) {
      if (at + 1 < src_.size() && (src_[at + 1] == '{' || src_[at + 1] == '%' || src_[at + 1] == '#')) return at;
    }
    return src_.size();
  }

  void advance_to(std::size_t to) {
    // Each newline crossed raises the line count, so moves past text that can hold newlines go
    // through here to keep the lines right.
    line_ += static_cast<int>(std::count(src_.begin() + pos_, src_.begin() + to, '\n'));
    pos_ = to;
  }

  void add_text(std::string_view text, bool trim_end) {
    // Taken before advancing so the token carries the line its text starts on.
    const int line = line_;
    advance_to(pos_ + text.size());
    if (trim_next_) {
      while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    }
    if (trim_end) {
      while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    }
    trim_next_ = false;
    // Text emptied by trimming yields no token.
    if (!text.empty()) tokens_.push_back({TokenKind::text, std::string(text), line});
  }

  void skip_comment(int open_line) {
    const std::size_t end = src_.find("#}", pos_);
    if (end == std::string_view::npos) fail(open_line, "comment '{#' is not closed");
    // "-#}" trims the blanks after the comment.
    trim_next_ = end > pos_ && src_[end - 1] == '-';
    advance_to(end + 2);
  }

  void read_tag(std::string_view closer, std::string_view opener, int open_line) {
    for (;;) {
      while (pos_ < src_.size() && is_blank(src_[pos_])) advance_to(pos_ + 1);
      if (pos_ >= src_.size()) fail(open_line, fmt::format("tag '{}' is not closed", opener));
      const std::string_view rest = src_.substr(pos_);
      // A "-" counts as trim only when the closer follows it at once; any other "-" is read as the
      // minus symbol.
      if (rest.starts_with(closer) || (rest.size() > 2 && rest[0] == '-' && rest.substr(1).starts_with(closer))) {
        trim_next_ = rest[0] == '-';
        tokens_.push_back({TokenKind::close, {}, line_});
        advance_to(pos_ + closer.size() + (trim_next_ ? 1 : 0));
        return;
      }
      read_token();
    }
  }

  void read_token() {
    const char c = src_[pos_];
    if (starts_name(c)) {
      std::size_t end = pos_;
      while (end < src_.size() && continues_name(src_[end])) ++end;
      push(TokenKind::name, std::string(src_.substr(pos_, end - pos_)), end);
    } else if (is_digit(c)) {
      std::size_t end = pos_;
      while (end < src_.size() && is_digit(src_[end])) ++end;
      // A point becomes part of a number only when a digit follows, so "1.5" is real while "3.x"
      // is the integer 3, the symbol "." and a name.
      const bool fraction = end + 1 < src_.size() && src_[end] == '.' && is_digit(src_[end + 1]);
      if (fraction) {
        for (++end; end < src_.size() && is_digit(src_[end]);) ++end;
      }
      push(fraction ? TokenKind::real : TokenKind::integer, std::string(src_.substr(pos_, end - pos_)), end);
    } else if (c == '"' || c == '\'') {
      read_string(c);
    } else if (const auto two = src_.substr(pos_, 2);
               std::find(kTwoCharSymbols.begin(), kTwoCharSymbols.end(), two) != kTwoCharSymbols.end()) {
      push(TokenKind::symbol, std::string(two), pos_ + 2);
    } else if (kOneCharSymbols.find(c) != std::string_view::npos) {
      push(TokenKind::symbol, std::string(1, c), pos_ + 1);
    } else {
      fail(line_, fmt::format("unexpected character '{}'", c));
    }
  }

  void read_string(char quote) {
    const int start_line = line_;
    std::string value;
    std::size_t at = pos_ + 1;
    // Only \n, \t, \\, \" and \' are accepted; a string may span lines, which the final advance_to
    // counts.
    for (;; ++at) {
      if (at >= src_.size()) fail(start_line, "string is not closed");
      const char c = src_[at];
      if (c == quote) break;
      if (c != '\\') {
        value.push_back(c);
        continue;
      }
      if (++at >= src_.size()) fail(start_line, "string is not closed");
      switch (src_[at]) {
        case 'n': value.push_back('\n'); break;
        case 't': value.push_back('\t'); break;
        case '\\': case '"': case '\'': value.push_back(src_[at]); break;
        default: fail(line_, fmt::format("unknown escape '\\{}' in string", src_[at]));
      }
    }
    tokens_.push_back({TokenKind::string, std::move(value), start_line});
    advance_to(at + 1);
  }

  void push(TokenKind kind, std::string text, std::size_t end) {
    tokens_.push_back({kind, std::move(text), line_});
    advance_to(end);
  }

  // Held by reference; the name passed to tokenize outlives the temporary Lexer.
  const std::string& name_;
  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool trim_next_ = false;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(const std::string& template_name, std::string_view source) {
  return Lexer(template_name, source).run();
}

}  // namespace tavrin::templating
