/*
 * Implements the test signing helpers by running the minisign command-line tool through the shell.
 * The constructor makes a password-less key pair in the given folder. Each signature call writes
 * the bytes to a new numbered file there, signs that file with the folder's secret key and reads
 * back the resulting signature file. Base64 uses libsodium's original variant, with padding.
 */
#include "updater/signing.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zv::updater::test {
namespace fs = std::filesystem;

// std::system gives 0 only when the shell ran and the command exited with status 0. All output is
// discarded, so a failure shows only as false.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
  // The encoded length includes the terminating NUL that sodium_bin2base64 writes, so out.data()
  // ends the returned string there.
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return out.data();
}

SigningKey::SigningKey(const fs::path& folder) : folder_(folder) {
  if (!run("minisign -G -W -f -p '" + (folder_ / "key.pub").string() + "' -s '" +
           (folder_ / "key.sec").string() + "'")) {
    throw std::runtime_error("minisign -G failed");
  }
}

std::string SigningKey::public_key_file() const { return read_file(folder_ / "key.pub"); }

std::string SigningKey::signature_file(std::string_view bytes, bool legacy,
                                       const std::string& trusted_comment) const {
  // count_ is mutable so this const method can number each file signed-1, signed-2 and so on, so
  // earlier signed bytes and their signatures are never overwritten.
  fs::path data = folder_ / ("signed-" + std::to_string(++count_));
  write_file(data, bytes);
  std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                        (folder_ / "key.sec").string() + "' -m '" + data.string() + "' -x '" +
                        data.string() + ".minisig'";
  if (!trusted_comment.empty()) command += " -t '" + trusted_comment + "'";
  if (!run(command)) throw std::runtime_error("minisign -S failed");
  return read_file(data.string() + ".minisig");
}

}  // namespace zv::updater::test
