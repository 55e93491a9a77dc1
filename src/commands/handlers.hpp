// The command table that the shell consults for every page call not addressed to its own facilities.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// The payload of one call: the JSON text of the argument object, or binary data.
struct CallPayload {
  enum class Kind { json, bytes };
  Kind kind = Kind::json;
  std::string data;
};

// Settles one call: the compact JSON text of the result, or the ErrorText. Called exactly once,
// from whichever thread finishes the command (the shell moves it to its UI thread).
using Answer = std::function<void(Result<std::string>)>;

// Runs on the UI thread. For the eleven command names: answers (synchronous commands) or starts the
// task that will answer, and returns true. Any other name: returns false without answering.
bool handlers(shell::AppHandle& app, std::string_view name, const CallPayload& payload, Answer answer);

}  // namespace zv::commands
