/*
 * Turns a LocalConfig into JSON text and back. One writer emits the eight keys in a fixed order,
 * pretty for the file and compact for replies, and always writes syncthing_api_key as an empty
 * string. The reader parses within the config-file limits, maps the same eight names through the
 * fields table into positional values, and checks each value's type in that order. The table's
 * order and the index read for each field must agree.
 */
#include "creds/config_text.hpp"

#include <array>

#include "json/limits.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace zv::creds {

namespace {

void append_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(hex[(c >> 4) & 0xF]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// One writer for both forms: pretty (file) or compact (reply).
std::string write(const LocalConfig& config, bool pretty) {
  // Pretty adds line feeds, two-space indentation and ": "; compact drops all three, giving e.g.
  // {"enrolled":true,"sync_folder_path":"",…}.
  const char* nl = pretty ? "\n" : "";
  const char* indent = pretty ? "  " : "";
  const char* colon = pretty ? ": " : ":";
  std::string out = "{";
  out += nl;
  auto key = [&](std::string_view name) {
    out += indent;
    append_string(out, name);
    out += colon;
  };
  auto next = [&] {
    out += ",";
    out += nl;
  };
  key("enrolled");
  out += config.enrolled ? "true" : "false";
  next();
  key("sync_folder_path");
  append_string(out, config.sync_folder_path);
  next();
  key("device_id");
  out += std::to_string(config.device_id);
  next();
  key("device_name");
  append_string(out, config.device_name);
  next();
  key("folder_id");
  append_string(out, config.folder_id);
  next();
  key("server_device_id");
  append_string(out, config.server_device_id);
  next();
  key("server_addresses");
  // An empty list is "[]" in both forms; otherwise each address gets its own line with four spaces
  // only when pretty, and next() puts the commas between them.
  if (config.server_addresses.empty()) {
    out += "[]";
  } else {
    out += "[";
    out += nl;
    for (std::size_t i = 0; i < config.server_addresses.size(); ++i) {
      if (i > 0) next();
      if (pretty) out += "    ";
      append_string(out, config.server_addresses[i]);
    }
    out += nl;
    out += indent;
    out += "]";
  }
  next();
  key("syncthing_api_key");
  out += "\"\"";  // the stored copy lives in its credential entry
  out += nl;
  out += "}";
  return out;
}

// Position here is the index read below: v[0] is enrolled and v[7] is syncthing_api_key, whether
// the file held an object or an eight-value array.
constexpr std::array<json::Field, 8> fields{{
    {"enrolled"},
    {"sync_folder_path"},
    {"device_id"},
    {"device_name"},
    {"folder_id"},
    {"server_device_id"},
    {"server_addresses"},
    {"syncthing_api_key"},
}};

}  // namespace

std::string file_text(const LocalConfig& config) { return write(config, true); }

std::string reply_form(const LocalConfig& config) { return write(config, false); }

Result<LocalConfig> read_config_text(std::string_view text) {
  auto document = json::parse(text, json::limits::config_file);
  if (!document) return fail(document.error());
  auto values = json::record_fields(*document, fields, json::RecordForm::object_or_array);
  if (!values) return fail(values.error());
  const auto& v = *values;

  // Each value is checked in field order and the first wrong type ends the read with its error; no
  // field falls back to a default.
  auto enrolled = json::get_bool(*v[0]);
  if (!enrolled) return fail(enrolled.error());
  auto sync_folder_path = json::get_string(*v[1]);
  if (!sync_folder_path) return fail(sync_folder_path.error());
  auto device_id = json::get_int64(*v[2]);
  if (!device_id) return fail(device_id.error());
  auto device_name = json::get_string(*v[3]);
  if (!device_name) return fail(device_name.error());
  auto folder_id = json::get_string(*v[4]);
  if (!folder_id) return fail(folder_id.error());
  auto server_device_id = json::get_string(*v[5]);
  if (!server_device_id) return fail(server_device_id.error());
  auto server_addresses = json::get_string_array(*v[6]);
  if (!server_addresses) return fail(server_addresses.error());
  auto syncthing_api_key = json::get_string(*v[7]);
  if (!syncthing_api_key) return fail(syncthing_api_key.error());

  return LocalConfig{*enrolled,          std::move(*sync_folder_path), *device_id,
                     std::move(*device_name), std::move(*folder_id),     std::move(*server_device_id),
                     std::move(*server_addresses), std::move(*syncthing_api_key)};
}

}  // namespace zv::creds
