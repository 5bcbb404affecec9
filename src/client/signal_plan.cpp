/*
 * Maps a received signal number to the action the binding carries out and logs each reception;
 * handled_signals() lists the names to install handlers for, without SIGTSTP on a terminal.
 */
#include "client/signal_plan.hpp"

#include <csignal>

#include "logging/log.hpp"

namespace tavrin::client {

SignalAction signal_action(int signum, bool supervised) {
  switch (signum) {
    case SIGQUIT:
      if (supervised) {
        TAVRIN_LOG_WARN("tavrin::types", "Received SIGQUIT, exiting immediately");
        return SignalAction::Exit;
      }
      TAVRIN_LOG_INFO("tavrin::types", "Received SIGQUIT (standalone process), draining gracefully");
      return SignalAction::GracefulShutdown;
    case SIGUSR1:
    case SIGTSTP:
      TAVRIN_LOG_INFO("tavrin::types", "Received {}, entering quiet mode (no new jobs)",
                      signum == SIGUSR1 ? "SIGUSR1" : "SIGTSTP");
      return SignalAction::Quiet;
    default:
      // Any other signal, SIGINT and SIGTERM among them, drains.
      TAVRIN_LOG_INFO("tavrin::types", "Received signal {}, initiating graceful shutdown", signum);
      return SignalAction::GracefulShutdown;
  }
}

std::vector<const char*> handled_signals(bool on_terminal) {
  // The order of the names means nothing to signal_action(), which matches by number.
  if (on_terminal) return {"SIGINT", "SIGTERM", "SIGQUIT", "SIGUSR1"};
  return {"SIGINT", "SIGTERM", "SIGQUIT", "SIGTSTP", "SIGUSR1"};
}

}  // namespace tavrin::client
