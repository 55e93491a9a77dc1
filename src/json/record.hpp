// Helpers for the strict record readers built on json::Value: the fields of a record taken from
// an object or an array, and strict getters for the field types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"

namespace zv::json {

struct Field {
  std::string_view name;
  bool required = true;
};

enum class RecordForm {
  object,           // an object only
  object_or_array,  // an object, or an array of exactly one value per field in field order
};

// The values of the fields, in field order; nullptr for an absent optional field.
// Object form: each listed key at most once (a repeated listed key is refused, even for optional
// fields), every required key present; keys not listed are skipped however often they occur.
// Array form: exactly as many values as fields.
Result<std::vector<const Value*>> record_fields(const Value& value, std::span<const Field> fields,
                                                RecordForm form = RecordForm::object);

// Strict getters: the value must be of exactly that kind (null is refused everywhere).
Result<bool> get_bool(const Value& value);
Result<std::string> get_string(const Value& value);
// An integer without fraction or exponent in the signed 64-bit range.
Result<std::int64_t> get_int64(const Value& value);
// An integer without fraction or exponent in 0 .. 2^64-1.
Result<std::uint64_t> get_uint64(const Value& value);
Result<std::vector<std::string>> get_string_array(const Value& value);

}  // namespace zv::json
