// The recording fake service: cpp-httplib on 127.0.0.1 with one scripted rule per endpoint.
#include "support/fake_service/fake_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zv::test {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Headers that cpp-httplib adds to a request by itself; they never travelled on the wire.
bool is_added_by_server(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

Reply json_reply(nlohmann::ordered_json value) { return reply(200, value.dump()); }

}  // namespace

Reply reply(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply never_answer() {
  Reply r;
  r.never_answer = true;
  return r;
}

Reply delayed(std::chrono::milliseconds delay, Reply reply) {
  reply.delay = delay;
  return reply;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) values.push_back(value);
  }
  return values;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto values = header_values(name);
  if (values.size() != 1) return std::nullopt;
  return values.front();
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (body.empty()) return pairs;
  std::string_view rest = body;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(pair), "");
    } else {
      pairs.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return pairs;
}

struct FakeService::Impl {
  httplib::Server server;
  std::thread listener;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Rule> rules;
  std::vector<RecordedRequest> log;
  bool ending = false;

  void install_happy_rules() {
    rules.clear();
    rules[{"GET", std::string(app_password_path)}] = [](const RecordedRequest&) {
      return json_reply({{"ocs",
                          {{"meta", {{"status", "ok"}, {"statuscode", 200}, {"message", "OK"}}},
                           {"data", {{"apppassword", happy_app_password}}}}}});
    };
    rules[{"POST", std::string(create_code_path)}] = [](const RecordedRequest&) {
      return json_reply({{"code", happy_code}});
    };
    rules[{"POST", std::string(enroll_path)}] = [](const RecordedRequest& request) {
      std::string name;
      for (const auto& [key, value] : request.form()) {
        if (key == "device_name") name = value;
      }
      return reply(200, happy_enroll_body(name));
    };
    rules[{"POST", std::string(heartbeat_path)}] = [](const RecordedRequest&) {
      return reply(204, "", "text/plain");
    };
    rules[{"POST", std::string(disconnect_path)}] = [](const RecordedRequest&) { return reply(200, "{}"); };
    rules[{"POST", std::string(report_issue_path)}] = [](const RecordedRequest&) { return reply(200, "{}"); };
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record;
    record.method = req.method;
    record.target = req.target;
    record.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [key, value] : req.headers) {
      if (!is_added_by_server(key)) record.headers.emplace_back(key, value);
    }
    record.body = req.body;
    record.client_port = req.remote_port;
    record.received = std::chrono::steady_clock::now();

    Rule rule;
    {
      std::lock_guard lock(mutex);
      log.push_back(record);
      if (auto it = rules.find({record.method, record.path}); it != rules.end()) rule = it->second;
    }
    changed.notify_all();

    Reply answer = rule ? rule(record) : reply(404, "", "text/plain");
    {
      std::unique_lock lock(mutex);
      if (answer.never_answer) {
        changed.wait(lock, [&] { return ending; });
      } else if (answer.delay.count() > 0) {
        changed.wait_for(lock, answer.delay, [&] { return ending; });
      }
      if (ending && (answer.never_answer || answer.delay.count() > 0)) {
        // Drop the connection rather than answer late.
        res.status = 500;
        return;
      }
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type.c_str());
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  impl_->install_happy_rules();
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Options(".*", handler);
  // Held requests each keep a worker; give plenty so they never starve the others.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  impl_->server.set_keep_alive_timeout(1);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake service: no free loopback port");
  impl_->listener = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // The socket already listens after bind_to_any_port, so early connections wait in its backlog.
  // stop() before the loop runs does nothing, and the destructor's join would then wait for ever.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->ending = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

int FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeService::set_rule(std::string method, std::string path, Rule rule) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules[{std::move(method), std::move(path)}] = std::move(rule);
}

void FakeService::set_reply(std::string method, std::string path, Reply reply) {
  set_rule(std::move(method), std::move(path), [answer = std::move(reply)](const RecordedRequest&) { return answer; });
}

void FakeService::reset_rules() {
  std::lock_guard lock(impl_->mutex);
  impl_->install_happy_rules();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->log) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

bool FakeService::wait_for(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::ranges::count_if(
               impl_->log, [&](const RecordedRequest& r) { return r.path == path; })) >= count;
  });
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::string FakeService::happy_enroll_body(std::string_view device_name) {
  nlohmann::ordered_json body = {
      {"server_url", "https://voroz.example"},
      {"device_id", happy_device_id},
      {"device_name", device_name},
      {"agent_token", happy_agent_token},
      {"sync_folder", "/srv/zoderi/devices/42"},
      {"syncthing",
       {{"folder_id", happy_folder_id},
        {"server_device_id", happy_server_device_id},
        {"server_addresses", {happy_server_address}}}},
  };
  return body.dump();
}

int unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("fake service: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("fake service: no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace zv::test
