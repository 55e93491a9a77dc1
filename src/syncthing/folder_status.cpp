/*
 * Turns Syncthing's folder status and connections replies into a FolderStatus. folder_status
 * fetches both bodies on one client and hands them to read_folder_counts and read_connected;
 * read_folder_status does the same for bodies already in hand. Transport errors pass through. Of
 * the bodies, only a status body that does not parse fails; any missing or mistyped field keeps
 * FolderStatus's default.
 */
#include "syncthing/folder_status.hpp"

#include "json/limits.hpp"
#include "json/value.hpp"
#include "http/percent_encode.hpp"
#include "syncthing/rest.hpp"

namespace zv::syncthing {
namespace {

// Only an integer written without fraction or exponent inside the signed 64-bit range counts.
std::int64_t counter(const json::Value& status, std::string_view key) {
  const json::Value* value = status.find(key);
  const std::int64_t* integer = value ? value->as_int64() : nullptr;
  // A missing key and a value as_int64 rejects both give 0, so one odd counter never fails the
  // whole read.
  return integer ? *integer : 0;
}

}  // namespace

Result<FolderStatus> read_folder_counts(std::string_view status_body) {
  // Parsing is bounded by the Syncthing reply limits; a body beyond them fails like one that is
  // not JSON.
  auto status = json::parse(status_body, json::limits::syncthing_reply);
  if (!status) return fail(http::decoding_error);
  FolderStatus out;
  // The state stays "unknown" when the key is absent or holds a non-string.
  if (const json::Value* state = status->find("state"); state && state->as_string())
    out.state = *state->as_string();
  out.global_bytes = counter(*status, "globalBytes");
  out.in_sync_bytes = counter(*status, "inSyncBytes");
  out.need_bytes = counter(*status, "needBytes");
  out.global_files = counter(*status, "globalFiles");
  out.in_sync_files = counter(*status, "inSyncFiles");
  out.need_files = counter(*status, "needFiles");
  return out;
}

bool read_connected(std::string_view connections_body, std::string_view server_device_id) {
  auto reply = json::parse(connections_body, json::limits::syncthing_reply);
  // An unparsable connections body is reported as not connected rather than as an error.
  if (!reply) return false;
  const json::Value* connections = reply->find("connections");
  const json::Value* device = connections ? connections->find(server_device_id) : nullptr;
  const json::Value* connected = device ? device->find("connected") : nullptr;
  // Both the pointer and the value must hold: a string "true" or a missing device gives false.
  return connected && connected->as_bool() && *connected->as_bool();
}

Result<FolderStatus> read_folder_status(std::string_view status_body,
                                        std::string_view connections_body,
                                        std::string_view server_device_id) {
  auto status = read_folder_counts(status_body);
  // The connection flag is set only on parsed counts; a failure is returned as read_folder_counts
  // gave it.
  if (status) status->connected = read_connected(connections_body, server_device_id);
  return status;
}

Result<FolderStatus> folder_status(const Instance& instance, const std::string& folder_id,
                                   const std::string& server_device_id, const Settings& settings) {
  auto client = make_client(settings);
  // Neither status is tested: the bodies decide.
  auto status_reply = rest_request(client, settings, instance, http::Method::get,
                                   "/rest/db/status?folder=" + http::encode_query_value(folder_id));
  if (!status_reply) return fail(status_reply.error());
  auto status = read_folder_counts(status_reply->body);
  // A status body that fails to parse ends the call before the connections request is sent.
  if (!status) return status;

  auto connections_reply =
      rest_request(client, settings, instance, http::Method::get, "/rest/system/connections");
  if (!connections_reply) return fail(connections_reply.error());
  status->connected = read_connected(connections_reply->body, server_device_id);
  return status;
}

}  // namespace zv::syncthing
