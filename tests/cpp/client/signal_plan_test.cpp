/*
 * Checks which action signal_action picks for each signal, and whether the process being
 * supervised changes it. Checks the single event each call logs. Checks which signals
 * handled_signals lists, depending on whether the process runs on a terminal. EventCapture
 * collects the events raised while it is alive, so each case compares the call's log output as a
 * whole.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "client/signal_plan.hpp"
#include "context/settings_test_support.hpp"

namespace tavrin::client {
namespace {

TEST(SignalPlanTest, EachSignalHasItsActionAndLogLine) {
  // Each row gives a signal, the supervised flag, the expected action and the one expected event.
  // SIGQUIT is the only signal listed both ways: supervised it exits, standalone it drains
  // gracefully.
  const struct {
    int signum;
    bool supervised;
    SignalAction action;
    std::string event;
  } cases[] = {
      {SIGQUIT, true, SignalAction::Exit, "WARN tavrin::types: Received SIGQUIT, exiting immediately"},
      {SIGQUIT, false, SignalAction::GracefulShutdown,
       "INFO tavrin::types: Received SIGQUIT (standalone process), draining gracefully"},
      {SIGUSR1, true, SignalAction::Quiet, "INFO tavrin::types: Received SIGUSR1, entering quiet mode (no new jobs)"},
      {SIGTSTP, false, SignalAction::Quiet, "INFO tavrin::types: Received SIGTSTP, entering quiet mode (no new jobs)"},
      {SIGTERM, true, SignalAction::GracefulShutdown,
       "INFO tavrin::types: Received signal 15, initiating graceful shutdown"},
      {SIGINT, false, SignalAction::GracefulShutdown,
       "INFO tavrin::types: Received signal 2, initiating graceful shutdown"},
  };
  for (const auto& c : cases) {
    // Constructed inside the loop so each case sees only the event from its own call, not those of
    // earlier rows.
    context::test::EventCapture events;
    // Streaming the event into the message identifies the failing row, since the table has no
    // separate description.
    EXPECT_EQ(signal_action(c.signum, c.supervised), c.action) << c.event;
    EXPECT_EQ(events.events(), std::vector<std::string>{c.event});
  }
}

TEST(SignalPlanTest, TerminalStopStaysWithTheShellOnATerminal) {
  // Converts the C strings to std::string so the vectors compare by text rather than by pointer.
  const auto names = [](bool on_terminal) {
    const std::vector<const char*> handled = handled_signals(on_terminal);
    return std::vector<std::string>(handled.begin(), handled.end());
  };
  // On a terminal SIGTSTP is left out of the list. The comparison also fixes the order in which
  // signals are listed.
  EXPECT_EQ(names(true), (std::vector<std::string>{"SIGINT", "SIGTERM", "SIGQUIT", "SIGUSR1"}));
  EXPECT_EQ(names(false), (std::vector<std::string>{"SIGINT", "SIGTERM", "SIGQUIT", "SIGTSTP", "SIGUSR1"}));
}

}  // namespace
}  // namespace tavrin::client
