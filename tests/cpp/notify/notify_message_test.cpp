/*
 * Checks read_notify_message on JSON text. The object form needs string "queue" and "event"
 * fields, in any order, and ignores extra fields; the array form needs exactly two elements.
 * Everything else throws std::invalid_argument whose text must start with the expected error.
 */
#include <gtest/gtest.h>

#include <string>

#include "notify/notify_message.hpp"

namespace tavrin::notify {
namespace {

struct ReadCase {
  const char* text;
  const char* queue;  // nullptr: reading fails
  const char* error;  // the start of the error text
};

TEST(NotifyMessage, ReadsTheObjectAndArrayForms) {
  const ReadCase cases[] = {
      {R"({"queue":"mail","event":"enqueued"})", "mail", ""},
      {R"({"event":"e","queue":"mail","extra":[1]})", "mail", ""},
      {R"(["mail","x"])", "mail", ""},
      {R"({"queue":"mail"})", nullptr, "missing field `event`"},
      {R"({"event":"e"})", nullptr, "missing field `queue`"},
      {R"({"queue":1,"event":"e"})", nullptr, "invalid type: integer `1`, expected a string"},
      {R"(["mail"])", nullptr, "invalid length 1, expected struct NotifyMessage with 2 elements"},
      {R"(["mail","x","y"])", nullptr, "invalid length 3, expected struct NotifyMessage with 2 elements"},
      {R"("mail")", nullptr, "invalid type: string \"mail\", expected struct NotifyMessage"},
      {"null", nullptr, "invalid type: unit value, expected struct NotifyMessage"},
      {"{", nullptr, "[json.exception.parse_error"},
  };
  // A case passes either by being read when it names a queue or by throwing when its queue is
  // null; the empty error text of a readable case is never checked.
  for (const auto& c : cases) {
    try {
      const NotifyMessage message = read_notify_message(c.text);
      EXPECT_NE(c.queue, nullptr) << c.text << " was read";
      // The guard keeps a null queue out of the comparison, since the line above has already
      // recorded that failure.
      if (c.queue) EXPECT_EQ(message.queue, c.queue) << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.queue, nullptr) << c.text << ": " << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << c.text << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tavrin::notify
