// Composing a process title and the kernel name cut from it.
#include "proctitle_unix/title.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <array>
#include <filesystem>
#include <thread>

namespace tavrin::proctitle_unix {
namespace {

struct TitleCase {
  const char* name;
  TitleParts parts;
  std::string expected;
};

class ComposeTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ComposeTitle, Composes) { EXPECT_EQ(compose_title(GetParam().parts), GetParam().expected); }

using Slot = std::pair<std::size_t, std::size_t>;

// A title is "tavrin-" plus the name, then the role in brackets with an optional "#index/count"
// slot and ":details", then the final directory name and "@revision". A root or "." directory
// contributes no name, a trailing separator is skipped, and a revision without a directory still
// follows a blank. Empty details keep the colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeTitle,
    ::testing::Values(
        TitleCase{"DetailsDirectoryAndRevision", {"billing", "worker", "3", {}, "/srv/app", "abc1234"},
                  "tavrin-billing [worker:3] app@abc1234"},
        TitleCase{"SlotWithoutDetails", {"tavrin", "worker", {}, Slot{0, 1}, "/srv/app", {}},
                  "tavrin-tavrin [worker#0/1] app"},
        TitleCase{"SlotWithDetails", {"a", "dispatcher", "x", Slot{2, 0}, "/", {}}, "tavrin-a [dispatcher#2/0:x]"},
        TitleCase{"RootAndNoRevision", {"tavrin", "supervisor", {}, {}, "/", {}}, "tavrin-tavrin [supervisor]"},
        TitleCase{"RevisionWithoutDirectory", {"tavrin", "scheduler", {}, {}, "/", "f00d"},
                  "tavrin-tavrin [scheduler] @f00d"},
        TitleCase{"EmptyDetailsKeepTheColon", {"tavrin", "worker", "", {}, "/", {}}, "tavrin-tavrin [worker:]"},
        TitleCase{"TrailingSeparator", {"tavrin", "worker", {}, {}, "/nonexistent/app/", {}},
                  "tavrin-tavrin [worker] app"},
        TitleCase{"DotDirectory", {"tavrin", "worker", {}, {}, "nonexistent/.", {}}, "tavrin-tavrin [worker]"}),
    [](const auto& info) { return info.param.name; });

// The directory is resolved through the symbolic link, so the title shows the target's name
// "release-7", not "current".
TEST(ComposeTitle, ResolvesSymbolicLinks) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("tavrin-title-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "release-7");
  std::filesystem::create_directory_symlink(base / "release-7", base / "current");
  EXPECT_EQ(compose_title({"tavrin", "worker", {}, {}, base / "current", {}}), "tavrin-tavrin [worker] release-7");
  std::filesystem::remove_all(base);
}

// At most 15 bytes are kept, dropping any character that would cross that limit. "tavrin-abcdefg"
// is 14 bytes and the two-byte é would end at byte 16, so it goes. A NUL inside the kept bytes
// gives nullopt, while one past the cut is dropped with the rest.
TEST(KernelName, TakesFifteenBytesWithoutSplittingACharacter) {
  EXPECT_EQ(kernel_name("tavrin-billing [worker:3]"), "tavrin-billing ");
  EXPECT_EQ(kernel_name("short"), "short");
  EXPECT_EQ(kernel_name("tavrin-caf\xc3\xa9-\xc3\xa9\xc3\xa9"), "tavrin-caf\xc3\xa9-\xc3\xa9");
  EXPECT_EQ(kernel_name("tavrin-abcdefg\xc3\xa9"), "tavrin-abcdefg");
  EXPECT_EQ(kernel_name(std::string_view("tavrin\0x", 8)), std::nullopt);
  EXPECT_EQ(kernel_name(std::string("tavrin-long-name") + '\0'), "tavrin-long-nam");
}

// PR_GET_NAME fills 16 bytes including the terminator, so the thread name reads back as the first
// 15 bytes of the title.
TEST(SetTitle, NamesTheCallingThread) {
  // On a thread of its own, so the test runner keeps its name.
  std::array<char, 16> name{};
  std::thread([&] {
    set_title("tavrin-test [worker]");
    ::prctl(PR_GET_NAME, name.data(), 0, 0, 0);
  }).join();
  EXPECT_STREQ(name.data(), "tavrin-test [wo");
}

}  // namespace
}  // namespace tavrin::proctitle_unix
