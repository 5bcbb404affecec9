/*
 * Renders one fixed Record as console text (plain and coloured), logfmt and JSON, and compares
 * each result with an exact expected line. The record has a fixed timestamp, two nested spans and
 * three fields. Parametrised tables pin down how each level is named and coloured, which control
 * bytes in console messages get escaped, and when plain field values are quoted. Further tests
 * check how C++ values convert to FieldValue, and that format_record calls the formatter its style
 * names.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/chrono.h>

#include "logging/format.hpp"
#include "logging/format_text.hpp"

namespace tavrin::logging {
namespace {

using namespace std::chrono;

// 2024-05-01T12:34:56.789012Z
const system_clock::time_point kTime = sys_days{year{2024} / 5 / 1} + 12h + 34min + 56s + 789012us;

// The inner span's parent is the outer one, so every span path renders outermost first: polling,
// then runner. The empty-valued "pid" and "gone" fields appear in none of the expected lines.
class FormatTest : public ::testing::Test {
 protected:
  // A null parent ends the span chain.
  std::shared_ptr<const SpanNode> outer = std::make_shared<const SpanNode>(
      SpanNode{"polling", "tavrin::worker", {Field{"tid", std::string("w-1")}, Field{"pid", std::monostate{}}}, nullptr});
  std::shared_ptr<const SpanNode> inner = std::make_shared<const SpanNode>(
      SpanNode{"runner", "tavrin::worker", {Field{"queue", std::string("mail")}}, outer});
  std::array<Field, 3> fields{Field{"job_id", std::int64_t{7}}, Field{"ok", true}, Field{"gone", std::monostate{}}};

  Record record(const SpanNode* span) const {
    return Record{kTime, Level::Info, "tavrin::worker", 42, "Claimed 3 jobs", fields, span};
  }
};

// Layout: timestamp, level padded to five characters (hence two spaces before INFO), spans as
// name{fields} joined by ':', target, line, message, then key=value fields.
TEST_F(FormatTest, ConsoleLineInsideSpans) {
  EXPECT_EQ(format_console(record(inner.get()), false),
            "2024-05-01T12:34:56.789012Z  INFO polling{tid=w-1}:runner{queue=mail}: tavrin::worker: 42: "
            "Claimed 3 jobs job_id=7 ok=true");
}

// With colour, the level is green, span names bold, and separators, target and line number dim.
// Message and fields stay unstyled.
TEST_F(FormatTest, ConsoleLineWithColour) {
  EXPECT_EQ(format_console(record(inner.get()), true),
            "2024-05-01T12:34:56.789012Z \x1b[32m INFO\x1b[0m "
            "\x1b[1mpolling\x1b[0m{tid=w-1}\x1b[2m:\x1b[0m\x1b[1mrunner\x1b[0m{queue=mail}\x1b[2m:\x1b[0m "
            "\x1b[2mtavrin::worker:\x1b[0m \x1b[2m42:\x1b[0m Claimed 3 jobs job_id=7 ok=true");
}

TEST_F(FormatTest, ConsoleLineOutsideSpans) {
  EXPECT_EQ(format_console(record(nullptr), false),
            "2024-05-01T12:34:56.789012Z  INFO tavrin::worker: 42: Claimed 3 jobs job_id=7 ok=true");
}

// Only the innermost span goes in span=. The whole chain goes in span_path, joined by '>'. Span
// fields are not written, and the message is quoted because it contains spaces.
TEST_F(FormatTest, LogfmtLineInsideSpans) {
  EXPECT_EQ(format_logfmt(record(inner.get())),
            "ts=2024-05-01T12:34:56.789012Z level=info target=tavrin::worker span=runner "
            "span_path=polling>runner message=\"Claimed 3 jobs\" job_id=7 ok=true");
}

TEST_F(FormatTest, LogfmtLineOutsideSpans) {
  EXPECT_EQ(format_logfmt(record(nullptr)),
            "ts=2024-05-01T12:34:56.789012Z level=info target=tavrin::worker message=\"Claimed 3 jobs\" "
            "job_id=7 ok=true");
}

// JSON writes the message and event fields before target and line_number. Spans become an array,
// outermost first, each object giving its name and then its fields.
TEST_F(FormatTest, JsonLineInsideSpans) {
  EXPECT_EQ(format_json(record(inner.get())),
            R"({"timestamp":"2024-05-01T12:34:56.789012Z","level":"INFO","message":"Claimed 3 jobs","job_id":7,)"
            R"("ok":true,"target":"tavrin::worker","line_number":42,)"
            R"("spans":[{"name":"polling","tid":"w-1"},{"name":"runner","queue":"mail"}]})");
}

// With no span, the "spans" key is left out entirely rather than written as an empty array.
TEST_F(FormatTest, JsonLineOutsideSpansHasNoSpans) {
  EXPECT_EQ(format_json(record(nullptr)),
            R"({"timestamp":"2024-05-01T12:34:56.789012Z","level":"INFO","message":"Claimed 3 jobs","job_id":7,)"
            R"("ok":true,"target":"tavrin::worker","line_number":42})");
}

// The stray 0xFF byte is replaced by U+FFFD (bytes EF BF BD), so the JSON line stays valid UTF-8.
TEST_F(FormatTest, JsonSurvivesInvalidUtf8) {
  auto r = record(nullptr);
  r.message = "bad \xff byte";
  EXPECT_NE(format_json(r).find("\"message\":\"bad \xEF\xBF\xBD byte\""), std::string::npos);
}

// The colour flag in the style is passed on only for Console. Logfmt and JSON take none.
TEST_F(FormatTest, StyleChoosesTheFormat) {
  const auto r = record(nullptr);
  EXPECT_EQ(format_record(r, {Format::Console, true}), format_console(r, true));
  EXPECT_EQ(format_record(r, {Format::Logfmt, true}), format_logfmt(r));
  EXPECT_EQ(format_record(r, {Format::Json, true}), format_json(r));
}

struct FormatLevelCase {
  Level level;
  const char* console;
  const char* console_colour;
  const char* logfmt;
  const char* json;
};

class LevelRenderingTest : public ::testing::TestWithParam<FormatLevelCase> {};

TEST_P(LevelRenderingTest, EachFormatNamesTheLevel) {
  const auto& c = GetParam();
  const Record r{kTime, c.level, "t", 1, "m", {}, nullptr};
  // Plain console pads each level to width five, so WARN and INFO gain a leading space.
  EXPECT_EQ(format_console(r, false), std::string("2024-05-01T12:34:56.789012Z ") + c.console + " t: 1: m");
  // Offset 28 is the 27-character timestamp plus one space, so the substring starts at the level's
  // colour escape.
  EXPECT_EQ(format_console(r, true).substr(28, std::string_view(c.console_colour).size()), c.console_colour);
  // Logfmt names levels in lower case. JSON uses upper case without padding.
  EXPECT_NE(format_logfmt(r).find(std::string(" level=") + c.logfmt + " "), std::string::npos);
  EXPECT_NE(format_json(r).find(std::string("\"level\":\"") + c.json + "\""), std::string::npos);
}

// Colour codes: Error 31 (red), Warn 33 (yellow), Info 32 (green), Debug 34 (blue), Trace 35
// (magenta).
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelRenderingTest,
    ::testing::Values(FormatLevelCase{Level::Error, "ERROR", "\x1b[31mERROR\x1b[0m", "error", "ERROR"},
                      FormatLevelCase{Level::Warn, " WARN", "\x1b[33m WARN\x1b[0m", "warn", "WARN"},
                      FormatLevelCase{Level::Info, " INFO", "\x1b[32m INFO\x1b[0m", "info", "INFO"},
                      FormatLevelCase{Level::Debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m", "debug", "DEBUG"},
                      FormatLevelCase{Level::Trace, "TRACE", "\x1b[35mTRACE\x1b[0m", "trace", "TRACE"}));

// The description only names the case in test output. The message is a std::string so it can hold
// an embedded NUL.
struct ConsoleMessageCase {
  const char* description;
  std::string message;
  const char* written;
};

void PrintTo(const ConsoleMessageCase& c, std::ostream* os) { *os << c.description; }

class ConsoleMessageTest : public ::testing::TestWithParam<ConsoleMessageCase> {};

// Values formatted into a message cannot forge a line or drive the terminal;
// with or without colour, only the line's own styling stays raw.
TEST_P(ConsoleMessageTest, EscapesControlCharacters) {
  const auto& c = GetParam();
  // A field value holding a newline and an escape sequence is quoted and escaped, and it comes out
  // the same with and without colour.
  const std::array<Field, 1> fields{Field{"queue", std::string("a\nb\x1b[2J")}};
  const Record r{kTime, Level::Info, "t", 1, c.message, fields, nullptr};
  // The message and field tail must be identical in both modes. Only the line's own styling
  // differs.
  const std::string tail = std::string(c.written) + " queue=\"a\\nb\\u001b[2J\"";
  EXPECT_EQ(format_console(r, false), "2024-05-01T12:34:56.789012Z  INFO t: 1: " + tail);
  EXPECT_EQ(format_console(r, true),
            "2024-05-01T12:34:56.789012Z \x1b[32m INFO\x1b[0m \x1b[2mt:\x1b[0m \x1b[2m1:\x1b[0m " + tail);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ConsoleMessageTest,
    ::testing::Values(
        ConsoleMessageCase{"newline and carriage return", "prefix: x\n2024-01-01T00:00:00Z ERROR forged\r",
                           R"(prefix: x\n2024-01-01T00:00:00Z ERROR forged\r)"},
        ConsoleMessageCase{"tab, NUL and DEL", std::string("a\tb\0c\x7f", 6), R"(a\tb\u0000c\u007f)"},
        ConsoleMessageCase{"terminal sequences", "\x1b[2J\x1b]0;title\x07\x1b[1A\x1b[8m",
                           R"(\u001b[2J\u001b]0;title\u0007\u001b[1A\u001b[8m)"},
        ConsoleMessageCase{"painted parts keep their colour", "executed in: \x1b[95m1.5s\x1b[0m",
                           "executed in: \x1b[95m1.5s\x1b[0m"},
        ConsoleMessageCase{"near misses of a painted part", "\x1b[-0m\x1b[95\x1b[m\x1b[", R"(\u001b[-0m\u001b[95\u001b[m\u001b[)"},
        ConsoleMessageCase{"backslashes and other text stay", R"(c:\tmp "q" é)", R"(c:\tmp "q" é)"}));

struct ValueCase {
  FieldValue value;
  const char* plain;
};

class PlainValueTest : public ::testing::TestWithParam<ValueCase> {};

// A string is quoted only when it is empty or holds a space, '=', a quote or a control byte.
// Inside quotes, quote, backslash and newline are escaped. An unquoted backslash stays raw, as in
// c:\tmp. An empty value writes nothing.
TEST_P(PlainValueTest, QuotesOnlyWhatNeedsIt) {
  std::string out;
  detail::append_plain_value(out, GetParam().value);
  EXPECT_EQ(out, GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PlainValueTest,
    ::testing::Values(ValueCase{std::string("mail"), "mail"}, ValueCase{std::string(""), R"("")"},
                      ValueCase{std::string("two words"), R"("two words")"},
                      ValueCase{std::string("a=b"), R"("a=b")"},
                      ValueCase{std::string(R"(say "hi")"), R"("say \"hi\"")"},
                      ValueCase{std::string("line\nnext\\"), R"("line\nnext\\")"},
                      ValueCase{std::string("bell\x07"), R"("bell\u0007")"},
                      ValueCase{std::string(R"(c:\tmp)"), R"(c:\tmp)"}, ValueCase{false, "false"},
                      ValueCase{std::int64_t{-5}, "-5"},
                      ValueCase{std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
                      ValueCase{0.25, "0.25"}, ValueCase{std::monostate{}, ""}));

// Unsigned integers widen to uint64 and signed ones to int64. String literals become std::string.
// An empty optional becomes the empty FieldValue, an engaged one becomes its value, and a duration
// becomes text with its unit, such as 5s.
TEST(FieldValueTest, ConversionKeepsNumbersAndDropsEmptyOptionals) {
  EXPECT_EQ(to_field_value(std::uint16_t{3}), FieldValue(std::uint64_t{3}));
  EXPECT_EQ(to_field_value(-3), FieldValue(std::int64_t{-3}));
  EXPECT_EQ(to_field_value(true), FieldValue(true));
  EXPECT_EQ(to_field_value("text"), FieldValue(std::string("text")));
  EXPECT_EQ(to_field_value(std::optional<int>{}), FieldValue());
  EXPECT_EQ(to_field_value(std::optional<int>{4}), FieldValue(std::int64_t{4}));
  EXPECT_EQ(to_field_value(std::chrono::seconds(5)), FieldValue(std::string("5s")));
}

}  // namespace
}  // namespace tavrin::logging
