// Compact writing through nlohmann json's strict dump; only a text with broken UTF-8 takes the
// slower way through a repaired copy.
#include "json/compact.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace zv::json {
namespace {

template <class Json>
Json repaired(const Json& value) {
  if (value.is_string()) return Json(to_valid_utf8(value.template get_ref<const std::string&>()));
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(repaired(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[to_valid_utf8(key)] = repaired(item);
    return out;
  }
  return value;
}

template <class Json>
std::string compact_text(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    // the only failure of a dump: a string that is not valid UTF-8
    return repaired(value).dump();
  }
}

}  // namespace

std::string compact(const nlohmann::json& value) { return compact_text(value); }
std::string compact(const nlohmann::ordered_json& value) { return compact_text(value); }

}  // namespace zv::json
