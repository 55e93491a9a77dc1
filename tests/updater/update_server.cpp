#include "updater/update_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "updater/signing.hpp"

namespace zv::updater::test {
namespace fs = std::filesystem;

namespace {

void make_certificates(const fs::path& dir) {
  // Quotes each path for the shell, so a folder with spaces in its name still works.
  auto q = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
  std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  write_file(dir / "server.ext",
             "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The three commands run in order: a self-signed CA, then a server key with its signing request,
  // then the CA signs that request. && stops at the first command that fails.
  bool ok = run("openssl req -x509" + ec + " -keyout " + q("ca.key") + " -out " + q("ca.pem") +
                " -days 2 -subj '/CN=Zirora test CA'") &&
            run("openssl req" + ec + " -keyout " + q("server.key") + " -out " + q("server.csr") +
                " -subj '/CN=127.0.0.1'") &&
            run("openssl x509 -req -in " + q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " +
                q("ca.key") + " -CAcreateserial -out " + q("server.pem") + " -days 2 -extfile " +
                q("server.ext"));
  if (!ok) throw std::runtime_error("openssl could not make the test certificates");
}

}  // namespace

UpdateServer::UpdateServer(const fs::path& folder) : ca_file_(folder / "ca.pem") {
  make_certificates(folder);
  server_ = std::make_unique<httplib::SSLServer>((folder / "server.pem").c_str(),
                                                 (folder / "server.key").c_str());
  if (!server_->is_valid()) throw std::runtime_error("the test server could not load its certificate");
  server_->set_tcp_nodelay(true);  // else each small reply waits for a delayed ACK
  // The handler records each request before the lookup, so a path with no reply still shows in
  // requests() as well as getting a 404.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.path, request.get_header_value("Accept"),
                         request.get_header_value("User-Agent")});
    auto it = replies_.find(request.path);
    if (it == replies_.end()) {
      response.status = 404;
      return;
    }
    response.status = it->second.status;
    // An empty body sends only the status, with no content type.
    if (!it->second.body.empty()) response.set_content(it->second.body, it->second.content_type.c_str());
  });
  // Binds any free port rather than a fixed one; a port of 0 or less means the bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test server could not bind");
  // listen_after_bind blocks until stop(), so it gets its own thread. The loop below waits until
  // the server is running, so a request sent just after construction is not refused.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
  // stop() makes listen_after_bind return, and only then can join() finish.
  server_->stop();
  thread_.join();
}

void UpdateServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string UpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> UpdateServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace zv::updater::test
