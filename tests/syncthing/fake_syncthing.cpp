/*
 * Serves a scripted imitation of Syncthing's REST interface from an httplib server bound to a free
 * loopback port, with its loop on a background thread. The handler records every request of any
 * method, then answers from the reply scripted for the target's path, or with 404. script and
 * requests share one mutex with that handler. settings points a client at the bound port, and the
 * constructor returns only once the loop is running.
 */
#include "syncthing/fake_syncthing.hpp"

#include <thread>

#include <httplib.h>

namespace zv::test {

// Shared by the handler thread and the test thread. The mutex guards replies and requests, and
// port is written once, before the server thread starts.
struct FakeSyncthing::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, FakeReply> replies;
  std::vector<FakeRequest> requests;
};

FakeSyncthing::FakeSyncthing() : impl_(std::make_unique<Impl>()) {
  const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.push_back({req.method, req.target, req.get_header_value("X-API-Key"),
                               req.get_header_value("Content-Type"), req.body});
    // Cuts off the query, so /rest/db/status?folder=f looks up /rest/db/status and one script
    // answers every folder; an encoded path such as /rest/config/devices/SRV%2F1 is matched
    // exactly as sent.
    const std::string path = req.target.substr(0, req.target.find('?'));
    const auto reply = impl_->replies.find(path);
    if (reply == impl_->replies.end()) {
      res.status = 404;
      res.set_content("not scripted", "text/plain");
    } else {
      res.status = reply->second.status;
      res.set_content(reply->second.body, reply->second.content_type.c_str());
    }
  };
  // The pre-routing hook runs before the body is read, so every method gets a catch-all route.
  impl_->server.Get(".*", answer);
  impl_->server.Put(".*", answer);
  impl_->server.Post(".*", answer);
  impl_->server.Delete(".*", answer);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is lost on a server whose loop has not started yet
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSyncthing::~FakeSyncthing() {
  impl_->server.stop();
  impl_->thread.join();
}

void FakeSyncthing::script(const std::string& path, FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[path] = std::move(reply);
}

std::vector<FakeRequest> FakeSyncthing::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

syncthing::Settings FakeSyncthing::settings() const {
  syncthing::Settings settings;
  settings.gui_address = "127.0.0.1:" + std::to_string(impl_->port);
  settings.base = "http://" + settings.gui_address;
  // Three attempts 50 ms apart keep readiness waits short against a fake that is already gone.
  settings.ready_attempts = 3;
  settings.ready_pause = std::chrono::milliseconds(50);
  return settings;
}

}  // namespace zv::test
