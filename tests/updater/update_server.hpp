// A local HTTPS update server for tests: a certificate authority and a server certificate for
// 127.0.0.1 made with openssl, canned answers by path, and a record of the requests.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace zv::updater::test {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

class UpdateServer {
 public:
  // Certificates are made in `folder`.
  explicit UpdateServer(const std::filesystem::path& folder);
  ~UpdateServer();

  void set(const std::string& path, Reply reply);
  std::string url(const std::string& path) const;
  // The CA bundle that the client under test trusts (its test seam).
  std::string ca_file() const { return ca_file_.string(); }
  std::vector<SeenRequest> requests() const;

 private:
  std::filesystem::path ca_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<SeenRequest> requests_;
};

}  // namespace zv::updater::test
