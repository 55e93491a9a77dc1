// Test packages for the Linux update path: a real Debian package built by dpkg-deb, and an `ar`
// archive made by ar that is not one.
#pragma once

#include <filesystem>
#include <string>

namespace zv::updater::test {

// The bytes of a small Debian package of `version`, built with "dpkg-deb --build" in `folder`.
std::string debian_package(const std::filesystem::path& folder, const std::string& version = "0.4.0");

// The bytes of an `ar` archive with one member "notes.txt", made with "ar rc" in `folder`.
std::string plain_ar_archive(const std::filesystem::path& folder);

}  // namespace zv::updater::test
