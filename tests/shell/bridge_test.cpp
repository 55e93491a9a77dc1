// The page bridge without a display: the messages the page script posts, through the real command
// table on a headless shell (with a few test commands on top), settled on a UI thread of the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/handlers.hpp"
#include "commands/harness.hpp"
#include "json/limits.hpp"
#include "shell/bridge.hpp"

namespace zv::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* origin = "zirora://app";
constexpr const char* own_page = "zirora://app/index.html";

// The test thread plays the UI thread: a task posted there runs at once, one posted from another
// thread waits until the test runs the queue, as with GLib's default main context.
class UiThread {
 public:
  PostToUi poster() {
    return [this](std::function<void()> task) {
      if (std::this_thread::get_id() == id_) return task();
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      ++posted_from_elsewhere_;
      changed_.notify_all();
    };
  }

  // Runs posted tasks until `done` holds; false when `limit` passes first.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      // Short waits: `done` may also turn true without a task.
      if (!changed_.wait_for(lock, 50ms, [&] { return !queue_.empty(); })) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        continue;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

  // Runs what is queued now.
  void drain() {
    run_until([this] {
      std::lock_guard lock(mutex_);
      return queue_.empty();
    }, 0s);
  }

  int posted_from_elsewhere() {
    std::lock_guard lock(mutex_);
    return posted_from_elsewhere_;
  }

 private:
  const std::thread::id id_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  int posted_from_elsewhere_ = 0;
};

// The product's command table under a few test commands, counting what reaches it.
struct Table {
  std::atomic<int> consulted = 0;
  std::atomic<int> workers_running = 0;

  CommandHandler handler() {
    return [this](AppHandle& app, std::string_view name, const CallPayload& payload, Answer answer) {
      ++consulted;
      if (name == "test_worker_echo") {
        const auto args = nlohmann::json::parse(payload.data);
        on_worker([answer, value = args.at("value").dump()] { answer(value); });
        return true;
      }
      if (name == "test_answer_twice") {
        on_worker([answer] {
          answer(std::string("\"first\""));
          answer(std::string("\"second\""));
        });
        return true;
      }
      if (name == "test_empty") {
        answer(std::string());
        return true;
      }
      if (name == "test_not_utf8") {
        answer(fail("a\xFF" "b"));
        return true;
      }
      if (name == "test_throw") throw std::runtime_error("thrown by the table");
      if (name == "test_throw_other") throw 7;
      return commands::handlers(app, name, payload, std::move(answer));
    };
  }

  void on_worker(std::function<void()> work) {
    ++workers_running;
    std::thread([this, work = std::move(work)] {
      std::this_thread::sleep_for(20ms);
      work();
      --workers_running;
    }).detach();
  }
};

struct Outcome {
  bool receiving = true;
  std::vector<std::string> replies;
  bool replied_inside_receive = false;
  bool replied_off_ui_thread = false;
};

class BridgeTest : public ::testing::Test {
 protected:
  ~BridgeTest() override {
    // Answers of detached workers still reach the table's counters.
    ui_.run_until([this] { return table_.workers_running == 0; }, 10s);
  }

  Outcome send(const std::string& page, const std::string& message) {
    auto outcome = std::make_shared<Outcome>();
    const auto ui_id = std::this_thread::get_id();
    bridge_.receive(page, [message] { return message; }, [outcome, ui_id](const std::string& text) {
      outcome->replies.push_back(text);
      if (outcome->receiving) outcome->replied_inside_receive = true;
      if (std::this_thread::get_id() != ui_id) outcome->replied_off_ui_thread = true;
    });
    outcome->receiving = false;
    // The table's own run time answers the asynchronous commands; the test's workers answer theirs.
    EXPECT_TRUE(ui_.run_until([&] { return !outcome->replies.empty() && table_.workers_running == 0; }, 30s))
        << message;
    ui_.drain();
    return *outcome;
  }

  test::Harness h_{test::Services::fake};
  UiThread ui_;
  Table table_;
  Bridge bridge_{h_.app(), table_.handler(), origin, ui_.poster()};
};

TEST_F(BridgeTest, EachCallIsSettledOnceWithItsReplyText) {
  struct Case {
    const char* name;
    std::string page;
    std::string message;
    std::string reply;
    bool reaches_table;
    bool answered_later;  // from another thread, through the UI thread's queue
  };
  const Case cases[] = {
      {"a good call", own_page, R"({"cmd":"get_local_state","args":{}})",
       R"({"ok":{"enrolled":false,"sync_folder_path":"","device_id":0,"device_name":"","folder_id":"",)"
       R"("server_device_id":"","server_addresses":[],"syncthing_api_key":""}})",
       true, false},
      {"a missing argument", own_page, R"({"cmd":"login","args":{"username":"u","password":"p"}})",
       R"({"err":"invalid args `deviceName` for command `login`: command login missing required key deviceName"})",
       true, true},
      {"a facility of the shell", own_page, R"({"cmd":"plugin:x|y","args":{}})",
       R"({"err":"Command plugin:x|y not allowed by ACL"})", false, false},
      {"an unknown name", own_page, R"({"cmd":"nope","args":{}})", R"({"err":"Command nope not found"})", true,
       false},
      {"an answer from another thread", own_page, R"({"cmd":"test_worker_echo","args":{"value":"from a worker"}})",
       R"({"ok":"from a worker"})", true, true},
      {"a second answer is dropped", own_page, R"({"cmd":"test_answer_twice","args":{}})", R"({"ok":"first"})", true,
       true},
      {"binary data", own_page, R"({"cmd":"report_issue","bytes":[1,2,255]})",
       R"({"err":"invalid args `message` for command `report_issue`: command report_issue expected a value for key )"
       R"(message but the IPC call used a bytes payload"})",
       true, true},
      {"no value is null", own_page, R"({"cmd":"test_empty","args":{}})", R"({"ok":null})", true, false},
      {"an error text that is not UTF-8", own_page, R"({"cmd":"test_not_utf8","args":{}})",
       "{\"err\":\"a\xEF\xBF\xBD" "b\"}", true, false},
      {"a table that throws", own_page, R"({"cmd":"test_throw","args":{}})", R"({"err":"thrown by the table"})", true,
       false},
      {"a table that throws no exception", own_page, R"({"cmd":"test_throw_other","args":{}})",
       R"({"err":"command failed"})", true, false},
      {"not JSON", own_page, "{cmd", R"({"err":"invalid IPC message: invalid JSON at byte 2"})", false, false},
      {"a name that is no text", own_page, R"({"cmd":7,"args":{}})", R"({"err":"invalid IPC message"})", false,
       false},
      {"bytes that are no bytes", own_page, R"({"cmd":"report_issue","bytes":[1,256]})",
       R"({"err":"invalid IPC message"})", false, false},
      {"a repeated name: the last counts, as in the page", own_page, R"({"cmd":"plugin:x|y","cmd":"nope","args":{}})",
       R"({"err":"Command nope not found"})", true, false},
      {"no name", own_page, R"({"args":{}})", R"({"err":"invalid IPC message"})", false, false},
      {"no arguments", own_page, R"({"cmd":"nope"})", R"({"err":"invalid IPC message"})", false, false},
      {"a page of another origin", "https://example.com/", R"({"cmd":"test_worker_echo","args":{"value":"x"}})",
       R"({"err":"IPC call from a page outside the application refused"})", false, false},
      {"an unknown page", "", R"({"cmd":"get_local_state","args":{}})",
       R"({"err":"IPC call from a page outside the application refused"})", false, false},
  };
  for (const auto& c : cases) {
    const int consulted_before = table_.consulted;
    const int posted_before = ui_.posted_from_elsewhere();
    const Outcome outcome = send(c.page, c.message);
    EXPECT_EQ(outcome.replies, std::vector<std::string>{c.reply}) << c.name;
    EXPECT_EQ(table_.consulted > consulted_before, c.reaches_table) << c.name;
    EXPECT_EQ(outcome.replied_inside_receive, !c.answered_later) << c.name;
    EXPECT_EQ(ui_.posted_from_elsewhere() > posted_before, c.answered_later) << c.name;
    EXPECT_FALSE(outcome.replied_off_ui_thread) << c.name;
  }
}

// A message over the page rule's depth or size gets a plain-text error before anything walks or
// writes it (100,000 levels once overflowed the UI thread's stack), and the next call is answered.
TEST_F(BridgeTest, RefusesAMessageOverTheLimitsAndAnswersTheNextCall) {
  const json::Limits& limit = json::limits::page_message;
  const std::string too_deep =
      R"({"err":"invalid IPC message: JSON nested deeper than )" + std::to_string(limit.max_depth) + R"( levels"})";
  const std::string too_long =
      R"({"err":"invalid IPC message: JSON text longer than )" + std::to_string(limit.max_bytes) + R"( bytes"})";
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string echo = R"({"cmd":"test_worker_echo","args":{"value":)";
  // The message and its arguments are two levels of their own.
  const std::string deepest_value = nested(limit.max_depth - 2);
  // A message of exactly the size: the echoed text fills what the rest leaves.
  const std::string filler(limit.max_bytes - echo.size() - 2 - 2, 'x');
  const std::string longest = echo + "\"" + filler + "\"}}";

  struct Case {
    const char* name;
    std::string message;
    std::string reply;
    bool reaches_table;
  };
  const Case cases[] = {
      {"100,000 levels in the arguments", echo + nested(100'000) + "}}", too_deep, false},
      {"100,000 levels as the whole message", nested(100'000), too_deep, false},
      {"100,000 open brackets that never close", echo + std::string(100'000, '['), too_deep, false},
      {"one level over the depth", echo + "[" + deepest_value + "]}}", too_deep, false},
      {"at the depth", echo + deepest_value + "}}", R"({"ok":)" + deepest_value + "}", true},
      {"one byte over the size", echo + "\"x" + filler + "\"}}", too_long, false},
      {"at the size", longest, R"({"ok":")" + filler + "\"}", true},
  };
  for (const auto& c : cases) {
    const int consulted_before = table_.consulted;
    const Outcome refused = send(own_page, c.message);
    ASSERT_EQ(refused.replies.size(), 1u) << c.name;
    EXPECT_TRUE(refused.replies[0] == c.reply) << c.name << ": " << refused.replies[0].substr(0, 200);
    EXPECT_EQ(table_.consulted > consulted_before, c.reaches_table) << c.name;
    EXPECT_EQ(send(own_page, R"({"cmd":"test_worker_echo","args":{"value":"next"}})").replies,
              std::vector<std::string>{R"({"ok":"next"})"})
        << c.name << ": the next call";
  }
}

// The page script reads {"ok":…} as the value and {"err":…} as the failure: any JSON value passes
// as it is, and the error text stays one JSON string whatever it holds.
TEST(ReplyText, KeepsTheValueAndQuotesTheError) {
  EXPECT_EQ(reply_text(std::string(R"({"a":[1,2]})")), R"({"ok":{"a":[1,2]}})");
  EXPECT_EQ(reply_text(std::string("null")), R"({"ok":null})");
  EXPECT_EQ(reply_text(fail("say \"é\"\n")), "{\"err\":\"say \\\"é\\\"\\n\"}");
}

}  // namespace
}  // namespace zv::shell
