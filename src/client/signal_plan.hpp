// What the signals a job-queue process handles ask of it. The binding
// installs the handler and carries the action out.
#pragma once

#include <vector>

namespace tavrin::client {

enum class SignalAction {
  Exit,              // at once, without draining
  GracefulShutdown,  // drain, then exit
  Quiet,             // stop claiming new jobs
};

// Logs the reception (SIGQUIT of a supervised process at WARN, the rest at
// INFO) and gives the action: SIGQUIT exits a process whose supervisor
// restarts it and drains any other, SIGUSR1 and SIGTSTP quiet, anything else
// drains.
SignalAction signal_action(int signum, bool supervised);

// The names of the signals to handle; on a terminal, SIGTSTP stays with the
// shell's job control.
std::vector<const char*> handled_signals(bool on_terminal);

}  // namespace tavrin::client
