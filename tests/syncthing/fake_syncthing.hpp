// A stand-in for Syncthing's REST interface on a free loopback port, for reply shapes a real
// Syncthing never gives: it records each request and answers by path from a script.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "syncthing/settings.hpp"

namespace zv::test {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct FakeRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string api_key;
  std::string content_type;
  std::string body;
};

class FakeSyncthing {
 public:
  FakeSyncthing();  // every path answers 404 "not scripted"
  ~FakeSyncthing();
  FakeSyncthing(const FakeSyncthing&) = delete;
  FakeSyncthing& operator=(const FakeSyncthing&) = delete;

  // Answers requests whose path (the target without its query) is `path`.
  void script(const std::string& path, FakeReply reply);
  std::vector<FakeRequest> requests() const;
  syncthing::Settings settings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::test
