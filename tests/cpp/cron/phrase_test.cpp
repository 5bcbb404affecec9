#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cron/phrase.hpp"
#include "cron/schedule.hpp"

namespace tavrin::cron {
namespace {

struct PhraseCase {
  std::string phrase;
  std::string expression;
};

const PhraseCase kPhrases[] = {
    {"every second", "* * * * * * *"},
    {"every 5 seconds", "*/5 * * * * * *"},
    {"every 1 second", "*/1 * * * * * *"},
    {"every minute", "0 * * * * * *"},
    {"every 15 minutes", "0 */15 * * * * *"},
    {"every hour", "0 0 * * * * *"},
    {"every 2 hours", "0 0 */2 * * * *"},
    {"every day", "0 0 0 * * * *"},
    {"every day at 9am", "0 0 9 * * * *"},
    {"every day at 9 PM", "0 0 21 * * * *"},
    {"every day at 5:30pm", "0 30 17 * * * *"},
    {"every day at 12am", "0 0 0 * * * *"},
    {"every day at 12:05pm", "0 5 12 * * * *"},
    {"every day at 0:00", "0 0 0 * * * *"},
    {"every day at 23:59", "0 59 23 * * * *"},
    {"daily at noon", "0 0 12 * * * *"},
    {"every day at midnight", "0 0 0 * * * *"},
    {"every weekday at 9am", "0 0 9 * * MON-FRI *"},
    {"every weekend at 10am", "0 0 10 * * SAT,SUN *"},
    {"every monday at 8:15", "0 15 8 * * MON *"},
    {"every monday and thursday at 17:00", "0 0 17 * * MON,THU *"},
    {"every tue, fri, and sunday", "0 0 0 * * TUE,FRI,SUN *"},
    {"every month on the 1st at 6am", "0 0 6 1 * * *"},
    {"every month on 15", "0 0 0 15 * * *"},
    {"monthly on the 31st at 23:00", "0 0 23 31 * * *"},
    {"every year on january 1 at midnight", "0 0 0 1 1 * *"},
    {"every year on the 29th of feb", "0 0 0 29 2 * *"},
    {"annually on dec 25th at 7:30am", "0 30 7 25 12 * *"},
    {"hourly", "0 0 * * * * *"},
    {"daily", "0 0 0 * * * *"},
    {"weekly", "0 0 0 * * SUN *"},
    {"monthly", "0 0 0 1 * * *"},
    {"yearly", "0 0 0 1 1 * *"},
    {"  EVERY   Monday  AND  Thursday   AT 17:00 ", "0 0 17 * * MON,THU *"},
};

TEST(CronPhrase, ConvertsKnownPhrases) {
  for (const auto& c : kPhrases) {
    SCOPED_TRACE(c.phrase);
    const auto converted = phrase_to_cron(c.phrase);
    EXPECT_EQ(converted ? converted->expression : "<refused>", c.expression);
  }
}

// Callers keep the first six fields; the parser must take them.
TEST(CronPhrase, ResultsParseWithoutTheYear) {
  for (const auto& c : kPhrases) {
    SCOPED_TRACE(c.phrase);
    std::istringstream fields(phrase_to_cron(c.phrase)->expression);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words.back(), "*");
    std::string six;
    for (std::size_t i = 0; i < 6; ++i) six += (i ? " " : "") + words[i];
    EXPECT_NO_THROW(Schedule::parse(six));
  }
}

struct StepsCase {
  std::string phrase;
  std::string uneven_steps;  // empty: the steps are even
};

TEST(CronPhrase, NamesTheActualStepsWhenTheCountDoesNotDivideThePeriod) {
  const StepsCase cases[] = {
      {"every 7 seconds", "at second 0, 7, ..., 56 of each minute: steps of 7 s and of 4 s across the minute boundary"},
      {"every 40 seconds", "at second 0, 40 of each minute: steps of 40 s and of 20 s across the minute boundary"},
      {"every 59 seconds", "at second 0, 59 of each minute: steps of 59 s and of 1 s across the minute boundary"},
      {"every 25 minutes", "at minute 0, 25, 50 of each hour: steps of 25 min and of 10 min across the hour boundary"},
      {"every 5 hours", "at hour 0, 5, ..., 20 of each day: steps of 5 h and of 4 h across the day boundary"},
      {"every 30 seconds", ""},
      {"every 1 second", ""},
      {"every 15 minutes", ""},
      {"every 8 hours", ""},
      {"every second", ""},
      {"every day at 9am", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    const auto converted = phrase_to_cron(c.phrase);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->uneven_steps.value_or(""), c.uneven_steps);
  }
}

TEST(CronPhrase, RefusesWhatItDoesNotUnderstand) {
  for (std::string text : {
           "", "*/5 * * * *", "0 0 0 * * * *", "@daily", "every", "every 0 minutes",
           "every 60 seconds", "every 24 hours", "every 5", "every minutes", "every day at",
           "every day at 25:00", "every day at 13pm", "every day at 0am", "every day at 9:5",
           "every day at 9:60", "every day 9am", "every funday", "every monday and",
           "every month on the 32nd", "every year on february 30", "every year on the 1st",
           "hourly at 5", "daily at noon please", "every 2 days", "sometimes",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(phrase_to_cron(text).has_value());
  }
}

}  // namespace
}  // namespace tavrin::cron
