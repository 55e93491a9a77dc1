// Any bytes as a message of the page: the bridge's reader gives a call or its plain-text
// refusal, never more; the arguments it hands on are JSON by the page rule again, and every key
// the commands read gives a text or the shell's argument message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/arguments.hpp"
#include "json/limits.hpp"
#include "json/value.hpp"
#include "shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto call = zv::shell::read_call(message);
  if (!call) {
    if (!call.error().starts_with("invalid IPC message")) std::abort();
    return 0;
  }
  const auto& payload = call->payload;
  const auto& limits = zv::json::limits::page_message;
  // Written-out numbers may grow ("1e20"), so only a text within the size must read again.
  if (payload.kind == zv::shell::CallPayload::Kind::json && payload.data.size() <= limits.max_bytes &&
      !zv::json::parse(payload.data, limits)) {
    std::abort();
  }
  const zv::commands::Arguments arguments(call->name, payload);
  for (const char* key : {"username", "password", "deviceName", "folderPath", "message"}) {
    const auto value = arguments.string(key);
    if (!value && !value.error().starts_with("invalid args `")) std::abort();
  }
  return 0;
}
