// A small JSON document that keeps what the strict readers need to see: object members in their
// order, repeated keys included, and the kind of every number as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "json/limits.hpp"

namespace zv::json {

struct Member;
class Value;

using Array = std::vector<Value>;
using Object = std::vector<Member>;  // in document order; a key may occur more than once

enum class Kind {
  null,
  boolean,
  integer,           // no fraction, no exponent, within the signed 64-bit range
  unsigned_integer,  // no fraction, no exponent, above the signed 64-bit range, within 64 bits
  floating,          // a fraction or an exponent ("12.0", "1e3"), or an integer beyond 64 bits
  string,
  array,
  object,
};

class Value {
 public:
  Value();  // null
  explicit Value(bool b);
  explicit Value(std::int64_t i);
  explicit Value(std::uint64_t u);  // kept as integer when it fits the signed range
  explicit Value(double d);
  explicit Value(std::string s);
  explicit Value(Array a);
  explicit Value(Object o);
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  // Each gives nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::int64_t* as_int64() const { return std::get_if<std::int64_t>(&data_); }
  const std::uint64_t* as_uint64() const { return std::get_if<std::uint64_t>(&data_); }
  const double* as_double() const { return std::get_if<double>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The first member of that key, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;
  // The last member of that key, the one JavaScript's JSON.parse keeps, or nullptr.
  const Value* find_last(std::string_view key) const;

  bool operator==(const Value&) const;

 private:
  // The index of each alternative is its Kind.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>
      data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// Strict RFC 8259: one value, only blanks (space, tab, line feed, carriage return) around it, no
// byte-order mark, no comments, valid UTF-8 only, no lone surrogate in an escape. A text longer
// than `limits.max_bytes` is refused before it is read, and one nested deeper than
// `limits.max_depth` as soon as the parser reaches that depth: nothing deeper is ever built, and
// the parser itself does not recurse. The error text names the first fault.
Result<Value> parse(std::string_view text, const Limits& limits);

}  // namespace zv::json
