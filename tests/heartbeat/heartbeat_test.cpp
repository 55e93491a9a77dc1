// The heartbeat loop against the recording fake service, with a shortened pause.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "heartbeat/heartbeat.hpp"
#include "http/raw_server.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_service/fake_service.hpp"

namespace zv::heartbeat {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::RecordedRequest;
using test::Reply;

const std::string beat_path(test::heartbeat_path);

// Collects failure lines from the loops' worker threads.
class Lines {
 public:
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

Settings with_pause(std::chrono::milliseconds pause, Lines& lines) {
  Settings settings;
  settings.pause = pause;
  settings.write_line = lines.sink();
  return settings;
}

class Heartbeat : public testing::Test {
 protected:
  FakeService service;
  Lines lines;
  runtime::Runtime runtime;  // declared last: ends first, so no loop outlives the service
};

TEST_F(Heartbeat, FirstBeatGoesAtOnceWithTheTokenInTheForm) {
  auto loop = start_loop(runtime, service.base_url() + "//", "a&b=c+d e", with_pause(1h, lines));
  ASSERT_TRUE(service.wait_for(beat_path, 1, 10s));
  auto beat = service.requests_to(beat_path).at(0);
  EXPECT_EQ(beat.method, "POST");
  EXPECT_EQ(beat.target, "/dorodaz/heartbeat");
  EXPECT_TRUE(beat.header_values("Authorization").empty());
  EXPECT_EQ(beat.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(beat.body, "password=a%26b%3Dc%2Bd+e");
  loop.stop();
  EXPECT_TRUE(lines.all().empty());  // 204 is a success
}

TEST_F(Heartbeat, NextBeatStartsAPauseAfterThePreviousEnded) {
  constexpr auto answer_delay = 300ms;
  constexpr auto pause = 500ms;
  service.set_reply("POST", beat_path, test::delayed(answer_delay, test::reply(204)));
  auto loop = start_loop(runtime, service.base_url(), "tok", with_pause(pause, lines));
  ASSERT_TRUE(service.wait_for(beat_path, 3, 20s));
  loop.stop();
  auto beats = service.requests_to(beat_path);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_GE(beats[i].received - beats[i - 1].received, answer_delay + pause) << "beat " << i;
  }
}

TEST_F(Heartbeat, EveryBeatOpensItsOwnConnection) {
  auto loop = start_loop(runtime, service.base_url(), "tok", with_pause(50ms, lines));
  ASSERT_TRUE(service.wait_for(beat_path, 3, 20s));
  loop.stop();
  auto beats = service.requests_to(beat_path);
  EXPECT_NE(beats[0].client_port, beats[1].client_port);
  EXPECT_NE(beats[1].client_port, beats[2].client_port);
}

TEST(HeartbeatBeat, StatusDecidesTheOutcome) {
  struct Row {
    int status;
    std::optional<std::string> error;
  };
  FakeService service;
  for (const auto& row : {Row{200, {}}, Row{204, {}}, Row{299, {}},
                          Row{401, "heartbeat_failed_401 Unauthorized"},
                          Row{503, "heartbeat_failed_503 Service Unavailable"},
                          Row{302, "heartbeat_failed_302 Found"},
                          Row{599, "heartbeat_failed_599 <unknown status code>"}}) {
    SCOPED_TRACE(row.status);
    service.set_reply("POST", beat_path, test::reply(row.status, "ignored"));
    auto outcome = send_heartbeat(service.base_url(), "tok");
    if (row.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *row.error);
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
    }
  }
}

TEST_F(Heartbeat, FailedBeatsWriteTheirLineAndTheLoopGoesOn) {
  for (auto [status, line] : {std::pair{401, "[zirora-vavizez] heartbeat: heartbeat_failed_401 Unauthorized\n"},
                              std::pair{503, "[zirora-vavizez] heartbeat: heartbeat_failed_503 Service Unavailable\n"}}) {
    SCOPED_TRACE(status);
    Lines lines;
    // Ends before `lines`: a beat still on the wire after stop() writes its line into it.
    runtime::Runtime own_runtime;
    service.set_reply("POST", beat_path, test::reply(status));
    auto loop = start_loop(own_runtime, service.base_url(), "tok", with_pause(50ms, lines));
    ASSERT_TRUE(lines.wait_for(2, 20s));
    loop.stop();
    auto written = lines.all();
    EXPECT_EQ(written[0], line);
    EXPECT_EQ(written[1], line);
  }
}

TEST_F(Heartbeat, UnreachableServerGivesALinePerBeat) {
  auto base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  auto loop = start_loop(runtime, base + "/", "tok", with_pause(50ms, lines));
  ASSERT_TRUE(lines.wait_for(3, 20s));
  loop.stop();
  for (const auto& line : lines.all()) {
    EXPECT_EQ(line, "[zirora-vavizez] heartbeat: error sending request for url (" + base + "/dorodaz/heartbeat)\n");
  }
}

// libcurl would follow the first location while a rule reading the last saw the same origin.
TEST_F(Heartbeat, ARedirectNamingTwoLocationsTakesTheTokenNowhere) {
  http::testing::RawServer other([](const std::string&) { return http::testing::plain_reply(200, ""); });
  http::testing::RawServer server([&](const std::string&) {
    return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + other.url(beat_path) + "\r\nLocation: " + beat_path +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  auto loop = start_loop(runtime, server.url(""), "tok", with_pause(1h, lines));
  ASSERT_TRUE(lines.wait_for(1, 20s));
  loop.stop();
  EXPECT_EQ(lines.all()[0],
            "[zirora-vavizez] heartbeat: error following redirect for url (" + server.url(beat_path) + ")\n");
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Heartbeat, DefaultSinkIsStandardError) {
  service.set_reply("POST", beat_path, test::reply(401));
  Settings settings;
  settings.pause = 1h;
  testing::internal::CaptureStderr();
  auto loop = start_loop(runtime, service.base_url(), "tok", settings);
  ASSERT_TRUE(service.wait_for(beat_path, 1, 10s));
  loop.stop_and_wait();  // the beat's line is written before the beat ends
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[zirora-vavizez] heartbeat: heartbeat_failed_401 Unauthorized\n");
}

TEST_F(Heartbeat, TwoLoopsPostTheirOwnTokens) {
  auto first = start_loop(runtime, service.base_url(), "token-one", with_pause(100ms, lines));
  auto second = start_loop(runtime, service.base_url(), "token-two", with_pause(100ms, lines));
  std::size_t one = 0, two = 0;
  // Counts one snapshot of the beats; gives how many it holds.
  auto count = [&] {
    auto beats = service.requests_to(beat_path);
    one = two = 0;
    for (const auto& beat : beats) {
      one += beat.body == "password=token-one";
      two += beat.body == "password=token-two";
    }
    return beats.size();
  };
  // Each loop keeps its own rhythm: wait for two beats of each, however the two interleave.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       count(), (one < 2 || two < 2) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  first.stop();
  second.stop();
  std::size_t all = count();
  EXPECT_GE(one, 2u);
  EXPECT_GE(two, 2u);
  EXPECT_EQ(one + two, all);
}

TEST_F(Heartbeat, StoppedLoopPostsNothingMore) {
  LoopHandle loop;
  std::mutex mutex;
  std::condition_variable stopped;
  int seen = 0;
  // Stop the loop while its second beat is on the wire, so no later beat may start.
  service.set_rule("POST", beat_path, [&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    if (++seen == 2) {
      stopped.wait(lock, [&] { return static_cast<bool>(loop); });
      loop.stop();
    }
    return test::reply(204);
  });
  {
    std::lock_guard lock(mutex);
    loop = start_loop(runtime, service.base_url(), "tok", with_pause(50ms, lines));
  }
  stopped.notify_all();
  ASSERT_TRUE(service.wait_for(beat_path, 2, 20s));
  std::this_thread::sleep_for(1s);  // twenty pauses
  EXPECT_TRUE(loop.stopped());
  EXPECT_EQ(service.requests_to(beat_path).size(), 2u);
}

TEST_F(Heartbeat, StopAndWaitReturnsOnlyAfterTheBeatOnTheWireHasEnded) {
  service.set_reply("POST", beat_path, test::delayed(500ms, test::reply(503)));
  LoopHandle loop = start_loop(runtime, service.base_url(), "tok", with_pause(50ms, lines));
  ASSERT_TRUE(service.wait_for(beat_path, 1, 20s));
  loop.stop_and_wait();
  // The beat's answer and its failure line came before the return.
  EXPECT_EQ(lines.all().size(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service.requests_to(beat_path).size(), 1u);
}

TEST_F(Heartbeat, HungServerHoldsOnlyItsOwnLoopAndFailsWithinTheLimit) {
  service.set_rule("POST", beat_path, [](const RecordedRequest& request) {
    return request.body == "password=stuck" ? test::never_answer() : test::reply(204);
  });
  Settings hung = with_pause(1h, lines);
  hung.client.limits.stall = 3s;
  auto stuck = start_loop(runtime, service.base_url(), "stuck", hung);
  ASSERT_TRUE(service.wait_for(beat_path, 1, 10s));
  auto lively = start_loop(runtime, service.base_url(), "lively", with_pause(20ms, lines));
  // The other loop beats on while the first one's request hangs.
  ASSERT_TRUE(service.wait_for(beat_path, 4, 20s));
  EXPECT_TRUE(lines.all().empty());
  lively.stop();

  ASSERT_TRUE(lines.wait_for(1, 30s));
  stuck.stop();
  auto line = lines.all().at(0);
  EXPECT_TRUE(line.starts_with("[zirora-vavizez] heartbeat: ")) << line;
  EXPECT_TRUE(line.ends_with(" for url (" + service.base_url() + "/dorodaz/heartbeat)\n")) << line;
}

}  // namespace
}  // namespace zv::heartbeat
