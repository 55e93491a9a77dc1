/*
 * Parses a call's JSON payload once, when the object is built, and answers keyed string lookups
 * from that single parse, framing each failure with the key and command name. A bytes payload is
 * never parsed, so every lookup on it fails with the bytes text.
 */
#include "commands/arguments.hpp"

#include "json/found_text.hpp"
#include "json/limits.hpp"
#include "json/value.hpp"

namespace zv::commands {

// Read by the page rule, as the bridge read the message: nothing deep is built or walked.
struct Arguments::Parsed {
  Result<json::Value> value;
};

Arguments::Arguments(std::string_view command, const shell::CallPayload& payload)
    : command_(command), bytes_(payload.kind == shell::CallPayload::Kind::bytes) {
  // parsed_ stays null for a bytes payload; string() checks bytes_ before it touches parsed_.
  if (!bytes_) parsed_ = std::make_unique<Parsed>(json::parse(payload.data, json::limits::page_message));
}

Arguments::~Arguments() = default;

Result<std::string> Arguments::string(std::string_view key) const {
  std::string frame = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
  if (bytes_) {
    return fail(frame + "command " + command_ + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  // A payload that failed to parse holds no value and is reported the same way as an absent key.
  const json::Value* value = parsed_->value ? parsed_->value->find_last(key) : nullptr;
  if (!value) return fail(frame + "command " + command_ + " missing required key " + std::string(key));
  if (const std::string* text = value->as_string()) return *text;
  return fail(frame + json::invalid_type(*value, "a string"));
}

}  // namespace zv::commands
