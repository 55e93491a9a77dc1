#include "updater/package.hpp"

#include <sodium.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/system_error.hpp"

namespace zv::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view msi_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// An `ar` archive whose first member is "debian-binary", as dpkg reads it: the 16-byte name field
// holds the name, maybe a GNU "/" after it, then blanks; the 60-byte header ends in "`\n".
bool is_debian_package(std::string_view bytes) {
  constexpr std::string_view ar_magic = "!<arch>\n";
  constexpr std::size_t header_size = 60;
  constexpr std::string_view member = "debian-binary";
  if (!bytes.starts_with(ar_magic) || bytes.size() < ar_magic.size() + header_size) return false;
  std::string_view header = bytes.substr(ar_magic.size(), header_size);
  if (!header.ends_with("`\n") || !header.starts_with(member)) return false;
  std::string_view rest = header.substr(member.size(), 16 - member.size());
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.find_first_not_of(' ') == std::string_view::npos;
}

// The installer that a ZIP archive's entry name stands for on `target`, if any.
std::optional<InstallerFile::Kind> installer_in_zip(std::string_view name, PackageTarget target) {
  if (target == PackageTarget::debian) {
    if (name.ends_with(".deb")) return InstallerFile::Kind::deb;
    return std::nullopt;
  }
  if (name.ends_with(".exe")) return InstallerFile::Kind::executable;
  if (name.ends_with(".msi")) return InstallerFile::Kind::msi;
  return std::nullopt;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ZipError {
  zip_error_t error;
  ZipError() { zip_error_init(&error); }
  ~ZipError() { zip_error_fini(&error); }
  std::string text() { return zip_error_strerror(&error); }
};

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return fail(platform::system_error_text(errno != 0 ? errno : EIO));
  return {};
}

// The relative path of an entry inside the folder, or nullopt when its name would land outside it
// (absolute, a drive letter, or a ".." step; "\" counts as a separator too, as on Windows).
std::optional<fs::path> entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos) {
      return std::nullopt;  // Windows streams and device names, and cut names
    }
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<InstallerFile> unpack_zip(std::string_view bytes, const fs::path& folder, PackageTarget target) {
  ZipError error;
  std::unique_ptr<zip_source_t, ZipSourceFree> source(
      zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error));
  if (!source) return fail(error.text());
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error.error));
  if (!archive) return fail(error.text());
  source.release();  // the archive owns it now

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  struct Entry {
    zip_uint64_t index;
    std::string name;
    fs::path path;
  };
  std::vector<Entry> entries;
  // Every name is checked before anything is written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return fail(zip_error_strerror(zip_get_error(archive.get())));
    auto path = entry_path(name);
    if (!path) return fail(std::string("the archive entry `") + name + "` would land outside the update folder");
    entries.push_back({static_cast<zip_uint64_t>(i), name, std::move(*path)});
  }

  std::optional<InstallerFile> installer;
  for (const auto& entry : entries) {
    fs::path file_path = folder / entry.path;
    std::error_code ec;
    bool is_dir = entry.name.back() == '/' || entry.name.back() == '\\';
    fs::create_directories(is_dir ? file_path : file_path.parent_path(), ec);
    if (ec) return fail(platform::system_error_text(ec));
    if (is_dir) continue;

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), entry.index, 0));
    if (!file) return fail(zip_error_strerror(zip_get_error(archive.get())));
    std::string content;
    char buffer[65536];
    while (true) {
      zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) return fail(zip_error_strerror(zip_file_get_error(file.get())));
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    if (auto written = write_file(file_path, content); !written) return fail(written.error());

    bool top_level = !entry.path.has_parent_path() || entry.path.parent_path().empty();
    if (!installer && top_level) {
      if (auto kind = installer_in_zip(entry.name, target)) installer = InstallerFile{file_path, *kind};
    }
  }
  if (!installer) return fail("binary for the current target not found in the archive");
  return *installer;
}

Result<InstallerFile> write_one(std::string_view bytes, const fs::path& file, InstallerFile::Kind kind) {
  if (auto written = write_file(file, bytes); !written) return fail(written.error());
  return InstallerFile{file, kind};
}

Result<InstallerFile> write_into(std::string_view bytes, PackageKind kind, const fs::path& folder,
                                 PackageTarget target) {
  switch (kind) {
    case PackageKind::zip:
      return unpack_zip(bytes, folder, target);
    case PackageKind::executable:
      return write_one(bytes, folder / "zirora-vavizez-setup.exe", InstallerFile::Kind::executable);
    case PackageKind::msi:
      return write_one(bytes, folder / "zirora-vavizez-setup.msi", InstallerFile::Kind::msi);
    case PackageKind::deb:
      return write_one(bytes, folder / "zirora-vavizez-setup.deb", InstallerFile::Kind::deb);
  }
  return fail("invalid updater binary format");
}

}  // namespace

Result<PackageKind> package_kind(std::string_view bytes, PackageTarget target) {
  if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06") || bytes.starts_with("PK\x07\x08") ||
      bytes.starts_with("PK00PK\x03\x04")) {
    return PackageKind::zip;
  }
  if (target == PackageTarget::debian) {
    if (is_debian_package(bytes)) return PackageKind::deb;
  } else {
    if (bytes.starts_with("MZ")) return PackageKind::executable;
    if (bytes.starts_with(msi_magic)) return PackageKind::msi;
  }
  return fail("invalid updater binary format");
}

Result<fs::path> make_update_folder(const fs::path& parent) {
  if (sodium_init() < 0) return fail("the random generator could not be initialised");
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    fs::path folder = parent / (std::string("zirora-vavizez-update-") + hex);
    std::error_code ec;
    if (fs::create_directory(folder, ec)) {
      // Only this user may put files beside the installer.
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) return fail(platform::system_error_text(ec));
      return folder;
    }
    if (ec) return fail(platform::system_error_text(ec));
  }
  return fail(platform::system_error_text(EEXIST));
}

Result<InstallerFile> write_package(std::string_view bytes, const fs::path& temp_root, PackageTarget target) {
  auto kind = package_kind(bytes, target);
  if (!kind) return fail(kind.error());
  auto folder = make_update_folder(temp_root);
  if (!folder) return fail(folder.error());
  auto written = write_into(bytes, *kind, *folder, target);
  if (!written) {
    std::error_code ec;
    fs::remove_all(*folder, ec);  // a failed unpacking leaves nothing behind
  }
  return written;
}

Result<InstallerFile> write_package(std::string_view bytes) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(platform::system_error_text(ec));
  return write_package(bytes, temp);
}

}  // namespace zv::updater
