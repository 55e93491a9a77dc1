// Reader of the enrollment reply on the strict JSON document.
#include "enrollment/enroll_result.hpp"

#include <array>

#include "enrollment/reply_json.hpp"
#include "http/client.hpp"
#include "json/limits.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace zv::enrollment {
namespace {

// The order is what f[0] to f[2] in read_provisioning rely on, and the value order of the array
// form.
constexpr std::array<json::Field, 3> provisioning_fields{{
    {"folder_id"},
    {"server_device_id"},
    {"server_addresses"},
}};

// read_record indexes these in this order; "syncthing", at index 5, is itself a record read by
// read_provisioning.
constexpr std::array<json::Field, 6> enroll_fields{{
    {"server_url"},
    {"device_id"},
    {"device_name"},
    {"agent_token"},
    {"sync_folder"},
    {"syncthing"},
}};

Result<SyncthingProvisioning> read_provisioning(const json::Value& value) {
  // The nested record accepts the same two forms as the outer one.
  auto fields = json::record_fields(value, provisioning_fields, json::RecordForm::object_or_array);
  if (!fields) return fail(fields.error());
  const auto& f = *fields;
  SyncthingProvisioning out;
  auto folder_id = json::get_string(*f[0]);
  auto server_device_id = json::get_string(*f[1]);
  auto server_addresses = json::get_string_array(*f[2]);
  // Every field is converted before any is checked; a wrong type gives "refused", which
  // read_enroll_result replaces with the decoding message.
  if (!folder_id || !server_device_id || !server_addresses) return fail("refused");
  out.folder_id = std::move(*folder_id);
  out.server_device_id = std::move(*server_device_id);
  out.server_addresses = std::move(*server_addresses);
  return out;
}

Result<EnrollResult> read_record(const json::Value& value) {
  auto fields = json::record_fields(value, enroll_fields, json::RecordForm::object_or_array);
  if (!fields) return fail(fields.error());
  const auto& f = *fields;
  auto server_url = json::get_string(*f[0]);
  // get_int64 is what limits device_id to a signed 64-bit integer.
  auto device_id = json::get_int64(*f[1]);
  auto device_name = json::get_string(*f[2]);
  auto agent_token = json::get_string(*f[3]);
  auto sync_folder = json::get_string(*f[4]);
  auto syncthing = read_provisioning(*f[5]);
  // A refusal of the nested record counts like a wrong type of any outer field.
  if (!server_url || !device_id || !device_name || !agent_token || !sync_folder || !syncthing) {
    return fail("refused");
  }
  return EnrollResult{
      .server_url = std::move(*server_url),
      .device_id = *device_id,
      .device_name = std::move(*device_name),
      .agent_token = std::move(*agent_token),
      .sync_folder = std::move(*sync_folder),
      .syncthing = std::move(*syncthing),
  };
}

}  // namespace

Result<json::Value> parse_reply(std::string_view body) {
  // The service_reply limits bound the parse before any field is looked at.
  auto value = json::parse(body, json::limits::service_reply);
  // The parser's own reason is dropped; callers see only the client's decoding message.
  if (!value) return fail(http::decoding_error);
  return value;
}

Result<EnrollResult> read_enroll_result(std::string_view body) {
  auto value = parse_reply(body);
  if (!value) return fail(value.error());
  auto record = read_record(*value);
  // Whatever the fault, the caller sees the client's decoding message alone.
  if (!record) return fail(http::decoding_error);
  return record;
}

}  // namespace zv::enrollment
