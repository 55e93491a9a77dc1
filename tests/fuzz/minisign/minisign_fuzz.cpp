// The minisign readers and the Base64 decoder must take any bytes without crashing. The decoder
// is strict, so a text it accepts is the one canonical encoding of what it gives; a signature it
// reads never verifies a package against a key it was not made with.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace {

std::string encode(std::string_view bytes) {
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return out.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto decoded = base64_decode(text); decoded && encode(*decoded) != text) std::abort();

  auto key = parse_public_key(text);
  auto signature = parse_signature(text);
  (void)decode_public_key(text);
  (void)decode_signature(text);
  if (signature) {
    // The all-zero key is of small order: no signature verifies against it.
    PublicKey zero;
    zero.key_id = signature->key_id;
    const std::uint8_t package[] = {'M', 'Z'};
    if (verify(zero, *signature, package)) std::abort();
  }
  (void)key;
  return 0;
}
