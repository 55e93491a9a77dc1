// One page call as the command table receives it: its payload, the means to answer it, and the
// signature of the table the shell consults.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zv::shell {

class AppHandle;

// The payload of one call: the JSON text of the argument object, or binary data.
struct CallPayload {
  enum class Kind { json, bytes };
  Kind kind = Kind::json;
  std::string data;
};

// Settles one call: the compact JSON text of the result, or the ErrorText. Called exactly once,
// from whichever thread finishes the command (the bridge moves it to the UI thread).
using Answer = std::function<void(Result<std::string>)>;

// Runs on the UI thread, once per call. Returns whether it took the call: having answered, or
// having started what will answer. A call it does not take is left unanswered.
using CommandHandler =
    std::function<bool(AppHandle& app, std::string_view name, const CallPayload& payload, Answer answer)>;

}  // namespace zv::shell
