// Any bytes as an enroll reply: the reader gives a record or the decoding message, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "enrollment/enroll_result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto result = zv::enrollment::read_enroll_result(body);
  if (!result && result.error() != "error decoding response body") std::abort();
  return 0;
}
