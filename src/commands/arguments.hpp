// Reading a command's arguments the way the shell does, with the shell's own texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/call.hpp"

namespace zv::commands {

// The arguments of one call, parsed once by the page rule (json::limits::page_message); keys are
// read one at a time in the command's order. A repeated key gives its last value, as the page's
// own JSON reader does.
class Arguments {
 public:
  Arguments(std::string_view command, const shell::CallPayload& payload);
  ~Arguments();
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // The value of `key` when it is a JSON string, unchanged. Otherwise the argument frame
  // "invalid args `KEY` for command `NAME`: " with the reason: "command NAME missing required key
  // KEY" (absent, or the arguments are no object), "invalid type: FOUND, expected a string", or
  // "command NAME expected a value for key KEY but the IPC call used a bytes payload".
  Result<std::string> string(std::string_view key) const;

 private:
  struct Parsed;
  std::string command_;
  bool bytes_ = false;
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace zv::commands
