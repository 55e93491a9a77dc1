/*
 * Builds real test inputs by running system tools and returning the resulting bytes.
 * debian_package lays out a tree with a control file and a README, sets the control folder's mode
 * and runs dpkg-deb. plain_ar_archive makes an ar archive that is not a Debian package. Each
 * throws std::runtime_error when its tool fails.
 */
#include "updater/debian_package.hpp"

#include <stdexcept>

#include "updater/signing.hpp"

namespace zv::updater::test {
namespace fs = std::filesystem;

std::string debian_package(const fs::path& folder, const std::string& version) {
  fs::path tree;
  // Takes the first deb-tree-N that does not exist, so a second call in the same folder builds in
  // deb-tree-2 and leaves the first package intact.
  for (int i = 1; fs::exists(tree = folder / ("deb-tree-" + std::to_string(i))); ++i) {
  }
  fs::create_directories(tree / "DEBIAN");
  fs::create_directories(tree / "usr" / "share" / "doc" / "zirora-vavizez");
  // The version goes into the control file and the README, so packages of different versions
  // differ in their bytes.
  write_file(tree / "DEBIAN" / "control", "Package: zirora-vavizez\nVersion: " + version +
                                              "\nArchitecture: amd64\nMaintainer: Test <test@example.invalid>\n"
                                              "Description: Zirora Vavizez test package\n");
  write_file(tree / "usr" / "share" / "doc" / "zirora-vavizez" / "README", "Zirora Vavizez " + version + "\n");
  // dpkg-deb wants the control folder 0755 whatever the umask.
  fs::permissions(tree / "DEBIAN", fs::perms(0755));
  fs::path out = tree.string() + ".deb";
  // --root-owner-group records root as owner in the package whatever user runs the test. Both
  // paths are single-quoted for the shell.
  if (!run("dpkg-deb --root-owner-group -Zgzip --build '" + tree.string() + "' '" + out.string() + "'")) {
    throw std::runtime_error("dpkg-deb --build failed");
  }
  return read_file(out);
}

std::string plain_ar_archive(const fs::path& folder) {
  fs::path dir = folder / "ar-archive";
  fs::create_directories(dir);
  write_file(dir / "notes.txt", "not a Debian package\n");
  if (!run("cd '" + dir.string() + "' && ar rc archive.a notes.txt")) throw std::runtime_error("ar rc failed");
  return read_file(dir / "archive.a");
}

}  // namespace zv::updater::test
