#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "utils/job_id.hpp"

namespace tavrin::utils {
namespace {

TEST(NewJobId, TwelveCharactersOfLowerCaseLettersAndDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_job_id();
    ASSERT_EQ(id.size(), 12u);
    for (const char c : id) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// A child that went on from the parent's generator state would repeat the
// parent's next id.
TEST(NewJobId, AForkedChildDrawsAnotherSequence) {
  new_job_id();  // the generator of this thread exists before the fork
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = new_job_id();
    const bool written = write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    _exit(written ? 0 : 1);
  }
  const std::string parent_id = new_job_id();
  char buffer[12];
  ASSERT_EQ(read(pipe_ends[0], buffer, sizeof buffer), 12);
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_NE(std::string(buffer, sizeof buffer), parent_id);
}

}  // namespace
}  // namespace tavrin::utils
