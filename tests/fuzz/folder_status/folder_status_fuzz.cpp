// Any bytes as the two replies of a folder status (status body, NUL, connections body, NUL, the
// server's device id): a record or the decoding message, and the record only when the status
// body is JSON by the reader rule for Syncthing's replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/limits.hpp"
#include "json/value.hpp"
#include "syncthing/folder_status.hpp"

namespace {

std::string_view next_part(std::string_view& rest) {
  const auto end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view status_body = next_part(rest);
  const std::string_view connections_body = next_part(rest);
  const std::string_view device_id = rest;

  const auto status = zv::syncthing::read_folder_status(status_body, connections_body, device_id);
  if (!status && status.error() != "error decoding response body") std::abort();
  const bool status_is_json = zv::json::parse(status_body, zv::json::limits::syncthing_reply).has_value();
  if (status.has_value() != status_is_json) std::abort();
  return 0;
}
