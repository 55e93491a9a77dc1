/*
 * Reads a record's fields from a strict document and checks each scalar for its exact kind.
 * record_fields returns pointers into `value`, so the document must outlive them, and the getters
 * then turn each pointer into a typed value. Every refusal is a Result error text, and type errors
 * use found_text's wording.
 */
#include "json/record.hpp"

#include "json/found_text.hpp"

namespace zv::json {

Result<std::vector<const Value*>> record_fields(const Value& value, std::span<const Field> fields,
                                                RecordForm form) {
  // Slot i belongs to field i; a slot left nullptr after the loops means an optional field that
  // was absent.
  std::vector<const Value*> found(fields.size(), nullptr);
  if (const Object* object = value.as_object()) {
    for (const Member& member : *object) {
      // Each member is matched against every listed field; a key not listed matches none and
      // leaves `found` unchanged.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (member.key != fields[i].name) continue;
        // A second copy of a listed key is refused before the required check runs, so
        // {"a":1,"a":2} fails as a duplicate even when `a` is optional.
        if (found[i]) return fail("duplicate field `" + std::string(fields[i].name) + "`");
        found[i] = &member.value;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !found[i]) return fail("missing field `" + std::string(fields[i].name) + "`");
    }
    return found;
  }
  // An array is only taken in object_or_array form; in object form it falls through to the
  // invalid-type error below.
  if (const Array* array = value.as_array(); array && form == RecordForm::object_or_array) {
    if (array->size() != fields.size()) {
      return fail("invalid length " + std::to_string(array->size()) + ", expected " +
                  std::to_string(fields.size()) + " values");
    }
    // Item i goes to field i by position alone, with no kind check; the getters check kinds, and a
    // null item is a non-null pointer here.
    for (std::size_t i = 0; i < fields.size(); ++i) found[i] = &(*array)[i];
    return found;
  }
  // A string "x" in object form gives "invalid type: string \"x\", expected an object".
  return fail(invalid_type(value, form == RecordForm::object ? "an object" : "an object or an array"));
}

Result<bool> get_bool(const Value& value) {
  if (const bool* b = value.as_bool()) return *b;
  return fail(invalid_type(value, "a boolean"));
}

Result<std::string> get_string(const Value& value) {
  if (const std::string* s = value.as_string()) return *s;
  return fail(invalid_type(value, "a string"));
}

Result<std::int64_t> get_int64(const Value& value) {
  if (const std::int64_t* i = value.as_int64()) return *i;
  return fail(invalid_type(value, "a signed 64-bit integer"));
}

Result<std::uint64_t> get_uint64(const Value& value) {
  if (const std::uint64_t* u = value.as_uint64()) return *u;
  // A uint64 slot only holds values above the int64 maximum (see Value's constructor), so
  // non-negative int64 values are taken too; -1 is still refused.
  if (const std::int64_t* i = value.as_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return fail(invalid_type(value, "an unsigned 64-bit integer"));
}

Result<std::vector<std::string>> get_string_array(const Value& value) {
  const Array* array = value.as_array();
  if (!array) return fail(invalid_type(value, "an array of strings"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const Value& item : *array) {
    auto s = get_string(item);
    // The first item that is not a string ends the whole read with its own error, which does not
    // name the index.
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace zv::json
