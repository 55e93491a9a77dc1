#include "commands/arguments.hpp"

#include <nlohmann/json.hpp>

#include "json/found_text.hpp"

namespace zv::commands {

struct Arguments::Parsed {
  nlohmann::json value;
  bool valid = false;
};

Arguments::Arguments(std::string_view command, const shell::CallPayload& payload)
    : command_(command), bytes_(payload.kind == shell::CallPayload::Kind::bytes), parsed_(std::make_unique<Parsed>()) {
  if (bytes_) return;
  try {
    parsed_->value = nlohmann::json::parse(payload.data);
    parsed_->valid = true;
  } catch (const std::exception&) {
    parsed_->valid = false;
  }
}

Arguments::~Arguments() = default;

Result<std::string> Arguments::string(std::string_view key) const {
  std::string frame = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
  if (bytes_) {
    return fail(frame + "command " + command_ + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const nlohmann::json& args = parsed_->value;
  if (!parsed_->valid || !args.is_object() || !args.contains(key)) {
    return fail(frame + "command " + command_ + " missing required key " + std::string(key));
  }
  const nlohmann::json& value = args.at(key);
  if (value.is_string()) return value.get<std::string>();
  return fail(frame + json::invalid_type(value, "a string"));
}

}  // namespace zv::commands
