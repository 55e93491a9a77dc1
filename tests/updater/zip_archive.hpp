// Test ZIP archives: built by libzip with any entry names, and then made to claim other sizes than
// their entries hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::updater::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive with these entries in this order, names as given, written at `path` and read back.
std::string zip_of(const std::filesystem::path& path, const ZipEntries& entries);

// `archive` with the uncompressed size of the entry `name` changed to `size`, in its central
// directory record and its local header alike; the data and its checksum stay as they are.
std::string claiming_size(std::string archive, std::string_view name, std::uint32_t size);

}  // namespace zv::updater::test
