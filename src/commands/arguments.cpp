#include "commands/arguments.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace zv::commands {

struct Arguments::Parsed {
  nlohmann::json value;
  bool valid = false;
};

namespace {

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + floating_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "a string";  // not reached: strings are accepted
  }
}

}  // namespace

std::string floating_text(double value) {
  char buffer[64];
  // scientific form: the shortest digits, which are then written out without exponent
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "0.0";
  std::string text(buffer, end);
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") return text;

  // Split "-d.ddde±x" into sign, digits and the position of the decimal point.
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  int exponent = 0;
  if (auto e = text.find('e'); e != std::string::npos) {
    exponent = std::atoi(text.c_str() + e + 1);
    text.erase(e);
  }
  auto dot = text.find('.');
  std::string digits = text;
  int point = static_cast<int>(text.size());
  if (dot != std::string::npos) {
    digits.erase(dot, 1);
    point = static_cast<int>(dot);
  }
  point += exponent;

  std::string whole;
  std::string fraction;
  if (point <= 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    whole = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    whole = digits.substr(0, static_cast<std::size_t>(point));
    fraction = digits.substr(static_cast<std::size_t>(point));
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  return sign + whole + "." + fraction;
}

Arguments::Arguments(std::string_view command, const shell::CallPayload& payload)
    : command_(command), bytes_(payload.kind == shell::CallPayload::Kind::bytes), parsed_(std::make_unique<Parsed>()) {
  if (bytes_) return;
  try {
    parsed_->value = nlohmann::json::parse(payload.data);
    parsed_->valid = true;
  } catch (const std::exception&) {
    parsed_->valid = false;
  }
}

Arguments::~Arguments() = default;

Result<std::string> Arguments::string(std::string_view key) const {
  std::string frame = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
  if (bytes_) {
    return fail(frame + "command " + command_ + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  const nlohmann::json& args = parsed_->value;
  if (!parsed_->valid || !args.is_object() || !args.contains(key)) {
    return fail(frame + "command " + command_ + " missing required key " + std::string(key));
  }
  const nlohmann::json& value = args.at(key);
  if (value.is_string()) return value.get<std::string>();
  return fail(frame + "invalid type: " + describe(value) + ", expected a string");
}

}  // namespace zv::commands
