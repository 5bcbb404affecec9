// Colouring of parts of message texts, with a process-wide switch.
#pragma once

#include <string>
#include <string_view>

#include "logging/env.hpp"

namespace tavrin::logging {

// ANSI foreground colour codes.
enum class AnsiColour : int { BrightMagenta = 95 };

// `text` in the colour followed by a reset while colouring is on, else unchanged.
std::string paint(std::string_view text, AnsiColour colour);

// The length of the escape sequence paint() writes (a colour's start or the
// reset) that `text` starts with, or 0. Such a sequence is the only one a
// console line lets through from a message text.
std::size_t paint_sequence_length(std::string_view text);

// Overrides the environment's decision for the whole process.
void set_text_colouring(bool on);
bool text_colouring();

// The decision without an override: CLICOLOR_FORCE other than "0" turns it on;
// else NO_COLOR with any value turns it off; else it is on when CLICOLOR is
// not "0" and standard output is a terminal.
bool text_colouring_from_env(const EnvLookup& env, bool stdout_terminal);

}  // namespace tavrin::logging
