#include "updater/package.hpp"

#include <zip.h>

#include <memory>
#include <optional>
#include <string>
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
  explicit ZipError(int code) { zip_error_init_with_code(&error, code); }
  ~ZipError() { zip_error_fini(&error); }
  std::string text() { return zip_error_strerror(&error); }
};

// An archive beyond the bounds gets the archive reader's own words, like any archive it refuses.
std::string beyond_bounds() { return ZipError(ZIP_ER_OPNOTSUPP).text(); }
// An entry that inflates to more than it claims, which libzip itself finds only at its end.
std::string inconsistent() { return ZipError(ZIP_ER_INCONS).text(); }

Result<void> write_file(const platform::PrivateFolder& folder, const fs::path& relative, std::string_view bytes) {
  auto file = folder.create_file(relative);
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return fail(written.error());
  return file->close();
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

struct Entry {
  zip_uint64_t index;
  std::string name;
  fs::path path;
  bool is_folder;
  zip_uint64_t size;  // as the archive claims it
};

// Every entry's name and claimed size, checked against the bounds before anything is written.
Result<std::vector<Entry>> list_entries(zip_t* archive) {
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail(zip_error_strerror(zip_get_error(archive)));
  if (static_cast<zip_uint64_t>(count) > max_zip_entries) return fail(beyond_bounds());
  std::vector<Entry> entries;
  zip_uint64_t claimed = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
    if (!name) return fail(zip_error_strerror(zip_get_error(archive)));
    auto path = entry_path(name);
    if (!path) return fail(std::string("the archive entry `") + name + "` would land outside the update folder");
    std::string_view text = name;
    bool is_folder = text.back() == '/' || text.back() == '\\';
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, i, 0, &stat) != 0) return fail(zip_error_strerror(zip_get_error(archive)));
    if (!(stat.valid & ZIP_STAT_SIZE)) return fail(inconsistent());
    zip_uint64_t size = is_folder ? 0 : stat.size;
    if (size > max_unpacked_bytes - claimed) return fail(beyond_bounds());
    claimed += size;
    entries.push_back({i, name, std::move(*path), is_folder, size});
  }
  return entries;
}

// Streams one entry to its new file in chunks. The claimed sizes fit within the bound together, so
// holding each entry to its claim holds the whole archive to the bound while it is written.
Result<void> unpack_entry(zip_t* archive, const Entry& entry, const platform::PrivateFolder& folder) {
  std::unique_ptr<zip_file_t, ZipFileCloser> source(zip_fopen_index(archive, entry.index, 0));
  if (!source) return fail(zip_error_strerror(zip_get_error(archive)));
  auto file = folder.create_file(entry.path);
  if (!file) return fail(file.error());
  zip_uint64_t left = entry.size;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(zip_error_strerror(zip_file_get_error(source.get())));
    if (n == 0) break;
    if (static_cast<zip_uint64_t>(n) > left) return fail(inconsistent());
    left -= static_cast<zip_uint64_t>(n);
    if (auto written = file->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return fail(written.error());
    }
  }
  return file->close();
}

Result<InstallerFile> unpack_zip(std::string_view bytes, const platform::PrivateFolder& folder,
                                 PackageTarget target) {
  ZipError error;
  std::unique_ptr<zip_source_t, ZipSourceFree> source(
      zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error));
  if (!source) return fail(error.text());
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error.error));
  if (!archive) return fail(error.text());
  source.release();  // the archive owns it now

  auto entries = list_entries(archive.get());
  if (!entries) return fail(entries.error());

  std::optional<InstallerFile> installer;
  for (const auto& entry : *entries) {
    if (entry.is_folder) {
      if (auto made = folder.make_folders(entry.path); !made) return fail(made.error());
      continue;
    }
    if (entry.path.has_parent_path()) {
      if (auto made = folder.make_folders(entry.path.parent_path()); !made) return fail(made.error());
    }
    if (auto unpacked = unpack_entry(archive.get(), entry, folder); !unpacked) return fail(unpacked.error());

    bool top_level = !entry.path.has_parent_path();
    if (!installer && top_level) {
      if (auto kind = installer_in_zip(entry.name, target)) installer = InstallerFile{folder.path() / entry.path, *kind};
    }
  }
  if (!installer) return fail("binary for the current target not found in the archive");
  return *installer;
}

Result<InstallerFile> write_one(std::string_view bytes, const platform::PrivateFolder& folder, const char* name,
                                InstallerFile::Kind kind) {
  if (auto written = write_file(folder, name, bytes); !written) return fail(written.error());
  return InstallerFile{folder.path() / name, kind};
}

Result<InstallerFile> write_into(std::string_view bytes, PackageKind kind, const platform::PrivateFolder& folder,
                                 PackageTarget target) {
  switch (kind) {
    case PackageKind::zip:
      return unpack_zip(bytes, folder, target);
    case PackageKind::executable:
      return write_one(bytes, folder, "zirora-vavizez-setup.exe", InstallerFile::Kind::executable);
    case PackageKind::msi:
      return write_one(bytes, folder, "zirora-vavizez-setup.msi", InstallerFile::Kind::msi);
    case PackageKind::deb:
      return write_one(bytes, folder, "zirora-vavizez-setup.deb", InstallerFile::Kind::deb);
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

Result<platform::PrivateFolder> make_update_folder(const fs::path& parent) {
  return platform::PrivateFolder::create(parent, "zirora-vavizez-update-");
}

Result<InstallerFile> write_package(std::string_view bytes, const fs::path& temp_root, PackageTarget target) {
  auto kind = package_kind(bytes, target);
  if (!kind) return fail(kind.error());
  auto folder = make_update_folder(temp_root);
  if (!folder) return fail(folder.error());
  auto written = write_into(bytes, *kind, *folder, target);
  if (!written) std::move(*folder).remove();  // a failed unpacking leaves nothing behind
  return written;
}

Result<InstallerFile> write_package(std::string_view bytes) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(platform::system_error_text(ec));
  return write_package(bytes, temp);
}

}  // namespace zv::updater
