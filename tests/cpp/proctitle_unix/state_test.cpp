/*
 * Tests parse_argument_area, which reads a /proc stat line and yields the start address and length
 * of the process argument area, and the process-wide state that init fills from it. Fields are
 * counted after the last closing parenthesis, so command names holding parentheses or blanks do
 * not shift them. The area runs from argument start to argument end and is shortened when the
 * environment starts inside it. Its length must be positive and at most 1 MiB. The last test
 * compares the located bytes with /proc/self/cmdline.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "proctitle_unix/state.hpp"

namespace tavrin::proctitle_unix {
namespace {

// A stat line with the argument start, argument end and environment start at
// pieces 46 to 48 after the command name (counted from 1), then `tail` pieces.
std::string stat_line(const std::string& name, const std::string& arg_start, const std::string& arg_end,
                      const std::string& env_start, int tail = 2) {
  // Forty-five zero pieces, the first turned into the state letter, so the three values pushed
  // next become pieces 46 to 48.
  std::vector<std::string> pieces(45, "0");
  pieces[0] = "S";
  pieces.push_back(arg_start);
  pieces.push_back(arg_end);
  pieces.push_back(env_start);
  for (int i = 0; i < tail; ++i) pieces.push_back("0");
  return fmt::format("4242 ({}) {}\n", name, fmt::join(pieces, " "));
}

struct AreaCase {
  const char* description;
  std::string stat;
  std::optional<ProcTitleState> expected;
};

// Lets failure messages show the case description instead of the raw stat line.
void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.description; }

class ParseArgumentAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(ParseArgumentAreaTest, FindsTheArea) { EXPECT_EQ(parse_argument_area(GetParam().stat), GetParam().expected); }

// Traced with start 1000 and end 1100: an environment start of 1040, inside the area, gives length
// 40, while one at 1000, below, above or unreadable leaves 100. A leading plus is accepted; a bare
// sign, a minus, a stray letter or an overflowing number rejects the line. Fewer than 48 pieces, a
// zero start or an end not above the start also give nothing. A length of 1048576 is accepted, and
// 1048577 only when an environment start at 2000 caps it to 1000.
INSTANTIATE_TEST_SUITE_P(
    Stat, ParseArgumentAreaTest,
    ::testing::Values(
        AreaCase{"plain", stat_line("python", "1000", "1100", "1100"), ProcTitleState{1000, 100}},
        AreaCase{"environment far above", stat_line("python", "1000", "1100", "5000"), ProcTitleState{1000, 100}},
        AreaCase{"environment inside caps the area", stat_line("python", "1000", "1100", "1040"),
                 ProcTitleState{1000, 40}},
        AreaCase{"environment below is ignored", stat_line("python", "1000", "1100", "500"),
                 ProcTitleState{1000, 100}},
        AreaCase{"environment unreadable is ignored", stat_line("python", "1000", "1100", "x"),
                 ProcTitleState{1000, 100}},
        AreaCase{"leading plus", stat_line("python", "+1000", "+1100", "+1050"), ProcTitleState{1000, 50}},
        AreaCase{"bare sign", stat_line("python", "+", "1100", "0"), std::nullopt},
        AreaCase{"negative", stat_line("python", "-1000", "1100", "0"), std::nullopt},
        AreaCase{"not a number", stat_line("python", "1000", "11x0", "0"), std::nullopt},
        AreaCase{"overflow", stat_line("python", "1000", "99999999999999999999999", "0"), std::nullopt},
        AreaCase{"name with parentheses and blanks", stat_line("a) 1 2 (b", "1000", "1010", "0"),
                 ProcTitleState{1000, 10}},
        AreaCase{"exactly 48 pieces", stat_line("python", "1000", "1100", "0", 0), ProcTitleState{1000, 100}},
        AreaCase{"47 pieces",
                 "4242 (python) " + fmt::format("{}", fmt::join(std::vector<std::string>(45, "0"), " ")) + " 1000 1100",
                 std::nullopt},
        AreaCase{"no closing parenthesis", "4242 python S 0 0", std::nullopt},
        AreaCase{"zero start", stat_line("python", "0", "1100", "0"), std::nullopt},
        AreaCase{"end equal to start", stat_line("python", "1000", "1000", "0"), std::nullopt},
        AreaCase{"end below start", stat_line("python", "1000", "900", "0"), std::nullopt},
        AreaCase{"environment at start leaves the whole area", stat_line("python", "1000", "1100", "1000"),
                 ProcTitleState{1000, 100}},
        AreaCase{"1 MiB", stat_line("python", "1000", std::to_string(1000 + 1048576), "0"),
                 ProcTitleState{1000, 1048576}},
        AreaCase{"above 1 MiB", stat_line("python", "1000", std::to_string(1000 + 1048577), "0"), std::nullopt},
        AreaCase{"above 1 MiB but capped by the environment",
                 stat_line("python", "1000", std::to_string(1000 + 2000000), "2000"), ProcTitleState{1000, 1000}},
        AreaCase{"tabs and surrounding blanks",
                 "  4242 (python)\t\t" + stat_line("x", "1000", "1100", "0").substr(9) + "  \n",
                 ProcTitleState{1000, 100}}));

// Reads the whole file as bytes, keeping the NULs that separate the arguments in cmdline.
std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// After init, the stored start must point at memory whose leading bytes equal this process's
// cmdline, compared over the shorter of the area and the file. init_state must give the same
// state.
TEST(ProcTitleStateTest, LocatesThisProcessArguments) {
  init();
  const ProcTitleState state = *lock_state();
  ASSERT_NE(state.start, 0u);
  const std::string cmdline = read_file("/proc/self/cmdline");
  const std::size_t compared = std::min(state.length, cmdline.size());
  ASSERT_GT(compared, 0u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(state.start), cmdline.data(), compared), 0);
  EXPECT_EQ(init_state(), state);
}

}  // namespace
}  // namespace tavrin::proctitle_unix
