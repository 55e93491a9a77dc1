// An enrolled agent whose service misbehaves: its heartbeat reports the failure within its bound,
// its memory stays small, it keeps answering, and "disconnect" never waits past a hung beat's
// deadline. The agent's own limits, except where a test says otherwise.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/background.hpp"
#include "commands/harness.hpp"
#include "creds/agent_token.hpp"
#include "heartbeat/heartbeat.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/hostile/hostile_server.hpp"

namespace zv::commands {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using test::Services;

// Points the process's standard error (where the heartbeat writes its lines) at a file.
class CapturedStderr {
 public:
  CapturedStderr() : file_(dir_.path() / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const {
    std::ifstream in(file_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Waits for a line holding `needle`; false when `limit` passes first.
  bool wait_for(const std::string& needle, std::chrono::seconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  test::TempFolder dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

long peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// As the start of an enrolled agent does it: its heartbeat loop on the stored token.
void the_first_beat_meets(test::Misbehaviour what) {
  test::HostileServer service(what);
  state::FixedValues fixed;
  fixed.server_base = service.url("");
  fixed.syncthing.base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  fixed.heartbeat_pause = 1h;  // the first beat is the one that counts
  Harness h(Services::fake, fixed, test::enrolled_config());
  ASSERT_TRUE(creds::save_agent_token(h.storage(), "agent-token"));
  CapturedStderr err;
  long before = peak_rss_mib();

  auto start = std::chrono::steady_clock::now();
  start_heartbeat(h.app(), "agent-token");
  ASSERT_TRUE(err.wait_for("[zirora-vavizez] heartbeat: ", 90s)) << err.text();
  auto took = std::chrono::steady_clock::now() - start;
  long grown = peak_rss_mib() - before;

  const std::string line =
      heartbeat::failure_line("request or response body error for url (" + service.url("/dorodaz/heartbeat") + ")");
  EXPECT_NE(err.text().find(line), std::string::npos) << err.text();
  EXPECT_LT(took, 90s);
  EXPECT_LT(grown, 100) << "grew by " << grown << " MiB";
  // Still running: it answers the page.
  EXPECT_TRUE(h.answer("get_local_state").starts_with("{"));
  std::cout << "failure line after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms; peak grew by " << grown << " MiB\n";
}

TEST(HostileService, AnEndlessFastHeartbeatReplyIsReportedAndTheAgentStaysSmall) {
  the_first_beat_meets(test::Misbehaviour::endless_body);
}

TEST(HostileService, AHeartbeatReplyTrickledAt2BytesASecondIsReportedWithin90Seconds) {
  the_first_beat_meets(test::Misbehaviour::trickled_body);
}

TEST(HostileService, DisconnectDuringAHungBeatAnswersWithinTheBeatsDeadline) {
  test::FakeService service;
  service.set_reply("POST", std::string(test::heartbeat_path), test::never_answer());
  state::FixedValues fixed;
  fixed.server_base = service.base_url();
  fixed.syncthing.base = service.base_url();
  fixed.heartbeat_pause = 1h;
  fixed.server_client.limits.total = 3s;
  Harness h(Services::fake, fixed, test::enrolled_config());
  ASSERT_TRUE(creds::save_agent_token(h.storage(), "agent-token"));
  CapturedStderr err;
  start_heartbeat(h.app(), "agent-token");
  ASSERT_TRUE(service.wait_for(test::heartbeat_path, 1, 10s));

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.answer("disconnect"), "null");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s + 2s);
  // The hung beat ended (its line written) before the notice went out.
  EXPECT_NE(err.text().find("[zirora-vavizez] heartbeat: "), std::string::npos);
  EXPECT_EQ(service.requests_to(test::disconnect_path).size(), 1u);
}

}  // namespace
}  // namespace zv::commands
