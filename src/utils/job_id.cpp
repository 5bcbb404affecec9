/*
 * Builds each id from a per-thread 64-bit Mersenne Twister. The generator is reseeded from the
 * random device whenever its recorded owner differs from getpid(), as after a fork.
 */
#include "utils/job_id.hpp"

#include <unistd.h>

#include <random>
#include <string_view>

namespace tavrin::utils {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLength = 12;

struct Generator {
  pid_t owner = 0;
  std::mt19937_64 engine;
};

std::mt19937_64& engine_of_this_process() {
  thread_local Generator generator;
  const pid_t pid = getpid();
  // A new thread starts with owner 0, which differs from the caller's pid, so its first call seeds
  // the engine.
  if (generator.owner != pid) {
    std::random_device seed;
    std::seed_seq sequence{seed(), seed(), seed(), seed()};
    generator.engine.seed(sequence);
    generator.owner = pid;
  }
  return generator.engine;
}

}  // namespace

std::string new_job_id() {
  std::mt19937_64& engine = engine_of_this_process();
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string id(kLength, ' ');
  for (char& c : id) c = kAlphabet[pick(engine)];
  return id;
}

}  // namespace tavrin::utils
