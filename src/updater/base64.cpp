/*
 * Decodes standard padded Base64 and rejects any text that is not in canonical form. A 256-entry
 * table, built at compile time, maps each alphabet character to its 6-bit value and every other
 * byte to -1. base64_decode first scans and validates the symbols up to the first '=', checks the
 * length and the padding, and then feeds the symbols through a bit accumulator that emits one byte
 * for each 8 bits.
 */
#include "updater/base64.hpp"

#include <array>
#include <cstdint>

namespace zv::updater {
namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, so the scan can reject a symbol with a single sign test.
  table.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto table = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  std::size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    auto byte = static_cast<unsigned char>(text[symbols]);
    if (table[byte] < 0) return fail(symbol_error("Invalid symbol ", byte, symbols));
    ++symbols;
  }
  // Padding only at the very end.
  for (std::size_t i = symbols; i < text.size(); ++i) {
    if (text[i] != '=') {
      return fail(symbol_error("Invalid symbol ", static_cast<unsigned char>(text[symbols]), symbols));
    }
  }
  // A lone symbol left after the full groups carries only 6 bits, which is less than a byte; for
  // example, "QUJDR" has 5 symbols.
  if (symbols % 4 == 1) return fail("Invalid input length: " + std::to_string(symbols));
  std::size_t padding = text.size() - symbols;
  // The padding must complete a group of 4: two leftover symbols need "==", three need "=", and
  // none need nothing. So "QQ==" passes, while "QQ=" and "QQ" fail.
  if (text.size() % 4 != 0 || padding != (4 - symbols % 4) % 4) return fail("Invalid padding");

  std::string out;
  // This is an upper bound: 3 bytes for each full group plus at most 2 for a partial one.
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]);
    held += 6;
    // held cycles through 6, 4, 2 and 0, so four symbols yield three bytes; bits shifted out of
    // the 32-bit word are never read again.
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  // The bits left over after the last byte must be zero.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) {
    return fail(symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[symbols - 1]),
                             symbols - 1));
  }
  return out;
}

}  // namespace zv::updater
