// The command table that the shell consults for every page call not addressed to its own facilities.
#pragma once

#include <string_view>

#include "shell/call.hpp"

namespace zv::commands {

// Runs on the UI thread. For the eleven command names: answers (synchronous commands) or starts the
// task that will answer, and returns true. Any other name: returns false without answering.
bool handlers(shell::AppHandle& app, std::string_view name, const shell::CallPayload& payload, shell::Answer answer);

}  // namespace zv::commands
