/*
 * Builds ZIP archives with libzip and then edits their raw bytes. zip_of writes the entries to a
 * file and returns the file's bytes. claiming_size finds the central directory through the end
 * record, walks it, and rewrites one entry's uncompressed size in both its central and local
 * headers. read_le and write_le32 read and write the little-endian fields those headers use.
 */
#include "updater/zip_archive.hpp"

#include <zip.h>

#include <stdexcept>

#include "updater/signing.hpp"

namespace zv::updater::test {
namespace {

// Checks the bounds first, so a truncated archive throws instead of reading past the end. Bytes
// are combined from the last one down: 34 12 at width 2 gives 0x1234.
std::uint32_t read_le(const std::string& bytes, std::size_t at, int width) {
  if (at + width > bytes.size()) throw std::runtime_error("ZIP record cut short");
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void write_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i, value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
}

}  // namespace

std::string zip_of(const std::filesystem::path& path, const ZipEntries& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed: " + std::to_string(error));
  for (const auto& [name, content] : entries) {
    // With 0 as the last argument, libzip does not take ownership of the buffer. The entries'
    // strings must therefore stay alive until zip_close, which is where the data is read.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // After a failed add, the source still belongs to the caller and is freed here; zip_discard
      // drops the unfinished archive without writing it.
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed for " + name);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

std::string claiming_size(std::string archive, std::string_view name, std::uint32_t size) {
  // The end-of-central-directory record: signature, then the count at +10 and the offset at +16.
  const std::size_t end = archive.rfind("PK\x05\x06", std::string::npos, 4);
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  const std::uint32_t count = read_le(archive, end + 10, 2);
  std::size_t record = read_le(archive, end + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (archive.compare(record, 4, "PK\x01\x02", 4) != 0) throw std::runtime_error("bad central record");
    const std::uint32_t name_size = read_le(archive, record + 28, 2);
    const std::uint32_t extra_size = read_le(archive, record + 30, 2);
    const std::uint32_t comment_size = read_le(archive, record + 32, 2);
    // The comparison uses the stored name length, so the name "a" does not match an entry named
    // "ab".
    if (archive.compare(record + 46, name_size, name) == 0) {
      // Offset 24 in a central record holds the uncompressed size, and offset 42 holds the local
      // header's position; within the local header, the size sits at offset 22.
      write_le32(archive, record + 24, size);
      const std::size_t local = read_le(archive, record + 42, 4);
      if (archive.compare(local, 4, "PK\x03\x04", 4) != 0) throw std::runtime_error("bad local header");
      write_le32(archive, local + 22, size);
      return archive;
    }
    // Each central record has 46 fixed bytes, followed by its name, extra field and comment.
    record += 46 + name_size + extra_size + comment_size;
  }
  throw std::runtime_error("no entry " + std::string(name));
}

}  // namespace zv::updater::test
