// Compact writing through nlohmann json's strict dump; only a text with broken UTF-8 takes the
// slower way through a repaired copy. A strict reader's document is walked here with a stack of its
// own, its scalars written by the same dump.
#include "json/compact.hpp"

#include <vector>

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

std::string scalar_text(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return *value.as_bool() ? "true" : "false";
    case Kind::integer: return std::to_string(*value.as_int64());
    case Kind::unsigned_integer: return std::to_string(*value.as_uint64());
    case Kind::floating: return compact_text(nlohmann::json(*value.as_double()));
    case Kind::string: return compact_text(nlohmann::json(*value.as_string()));
    case Kind::array:
    case Kind::object: break;
  }
  return "null";
}

}  // namespace

std::string compact(const nlohmann::json& value) { return compact_text(value); }
std::string compact(const nlohmann::ordered_json& value) { return compact_text(value); }

std::string compact(const Value& value) {
  // Each open container with the index of its next item.
  struct Open {
    const Value* container;
    std::size_t next;
  };
  std::vector<Open> open;
  std::string out;
  const Value* item = &value;
  for (;;) {
    if (item) {
      if (item->as_array()) {
        out += '[';
        open.push_back({item, 0});
      } else if (item->as_object()) {
        out += '{';
        open.push_back({item, 0});
      } else {
        out += scalar_text(*item);
      }
      item = nullptr;
    }
    if (open.empty()) return out;
    Open& top = open.back();
    if (const Array* array = top.container->as_array()) {
      if (top.next == array->size()) {
        out += ']';
        open.pop_back();
        continue;
      }
      if (top.next > 0) out += ',';
      item = &(*array)[top.next++];
    } else {
      const Object& object = *top.container->as_object();
      if (top.next == object.size()) {
        out += '}';
        open.pop_back();
        continue;
      }
      if (top.next > 0) out += ',';
      const Member& member = object[top.next++];
      out += compact_text(nlohmann::json(member.key));
      out += ':';
      item = &member.value;
    }
  }
}

}  // namespace zv::json
