// A test's world for the update path: its own folder and temporary folder (TMPDIR), a key pair,
// the local HTTPS update server and updater settings aimed at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "updater/signing.hpp"
#include "updater/update.hpp"
#include "updater/update_server.hpp"

namespace zv::updater::test {

inline const std::string manifest_path = "/downloads/updater/latest.json";

class UpdateFixture : public ::testing::Test {
 protected:
  UpdateFixture() {
    std::filesystem::create_directories(temp_);
    // The updater writes under the system's temporary folder: this test's own.
    setenv("TMPDIR", temp_.c_str(), 1);
    settings_.endpoints = {server_.url(manifest_path)};
    settings_.pubkey = key_.public_key_base64();
    settings_.current_version = "0.3.0";
    settings_.client.ca_file = server_.ca_file();
  }

  // Serves `bytes` at `path` and gives a manifest of `version` whose url and signature point at it.
  std::string publish(const std::string& version, const std::string& path, const std::string& bytes,
                      bool legacy = false) {
    server_.set(path, {200, bytes, "application/octet-stream"});
    return R"({"version":")" + version + R"(","url":")" + server_.url(path) + R"(","signature":")" +
           key_.signature(bytes, legacy) + R"("})";
  }
  void serve_manifest(const std::string& manifest, int status = 200) { server_.set(manifest_path, {status, manifest}); }

  bool temp_is_empty() const { return std::filesystem::is_empty(temp_); }

  TempFolder folder_;
  std::filesystem::path temp_ = folder_.path() / "tmp";
  SigningKey key_{folder_.path()};
  UpdateServer server_{folder_.path()};
  Settings settings_;
};

}  // namespace zv::updater::test
