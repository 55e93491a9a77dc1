// The command table: which names it takes, how arguments are read and refused with the shell's
// texts, how answers are encoded, and the three commands of the UI thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands/arguments.hpp"
#include "commands/handlers.hpp"
#include "commands/harness.hpp"
#include "creds/config_text.hpp"
#include "json/found_text.hpp"

namespace zv::commands {
namespace {

using test::Harness;
using test::Services;

// Matching is exact: case, blanks around the name, a trailing newline, a plugin-style name, the
// empty name and a longer name sharing the prefix are all not taken and never answered.
TEST(Dispatch, OnlyTheElevenNamesAreTaken) {
  Harness h(Services::fake);
  for (const char* name : {"Login", "login ", " login", "get_sync_status\n", "plugin:dialog|open", "", "loginx"}) {
    auto outcome = h.call(name, "{}");
    EXPECT_FALSE(outcome.taken) << "'" << name << "'";
    EXPECT_EQ(outcome.answers, 0) << "'" << name << "'";
  }
  // Not enrolled: every command answers at once without Syncthing or the service.
  struct Case {
    const char* name;
    const char* answer;
  };
  // get_local_state has no fixed text here; its answer depends on the config and is compared with
  // reply_form below.
  const Case cases[] = {
      {"get_sync_status", R"({"enrolled":false,"has_folder":false})"},
      {"force_rescan", "error: not_ready"},
      {"disconnect", "null"},
      {"report_issue", "error: not_logged_in"},
      {"open_sync_folder", "error: not_ready"},
      {"choose_sync_folder", "null"},
      {"get_local_state", nullptr},
  };
  for (const auto& c : cases) {
    // These arguments carry both message and folderPath, so every command finds the keys it reads.
    auto outcome = h.call(c.name, R"({"message":"m","folderPath":"/x"})");
    EXPECT_TRUE(outcome.taken) << c.name;
    EXPECT_EQ(outcome.answers, 1) << c.name;
  }
  for (const auto& c : cases) {
    if (c.answer) {
      // Cases with a null answer are skipped here; the first loop already checked that they were
      // taken and answered once.
      EXPECT_EQ(h.answer(c.name, R"({"message":"m","folderPath":"/x"})"), c.answer) << c.name;
    }
  }
  EXPECT_EQ(h.answer("get_local_state"), creds::reply_form(creds::LocalConfig{}));
}

TEST(Dispatch, ArgumentsAreReadInTableOrderWithTheShellsTexts) {
  Harness h(Services::fake);
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    const char* error;
  };
  // Keys are read in table order (username, password, deviceName for login), so the first missing
  // one is named. A type error on an earlier key is reported before a later key is found missing.
  // Numbers that fit an unsigned integer are reported as integers, while 1e3 is a floating point
  // number and prints as 1000.0. Non-object or unparsable arguments read as an empty object, so
  // the first key is reported missing.
  const Case cases[] = {
      {"device_name is not deviceName", "login", R"({"username":"a","password":"b","device_name":"c"})",
       "invalid args `deviceName` for command `login`: command login missing required key deviceName"},
      {"first missing key wins", "login", R"({"password":"b","device_name":"c"})",
       "invalid args `username` for command `login`: command login missing required key username"},
      {"keys keep their case", "login", R"({"Username":"a","password":"b","deviceName":"c"})",
       "invalid args `username` for command `login`: command login missing required key username"},
      {"integer", "set_sync_folder", R"({"folderPath":5})",
       "invalid args `folderPath` for command `set_sync_folder`: invalid type: integer `5`, expected a string"},
      {"negative integer", "set_sync_folder", R"({"folderPath":-7})",
       "invalid args `folderPath` for command `set_sync_folder`: invalid type: integer `-7`, expected a string"},
      {"large unsigned integer", "set_sync_folder", R"({"folderPath":18446744073709551615})",
       "invalid args `folderPath` for command `set_sync_folder`: invalid type: integer `18446744073709551615`, "
       "expected a string"},
      {"floating point", "set_sync_folder", R"({"folderPath":2.5})",
       "invalid args `folderPath` for command `set_sync_folder`: invalid type: floating point `2.5`, expected a "
       "string"},
      {"floating point without fraction", "set_sync_folder", R"({"folderPath":1e3})",
       "invalid args `folderPath` for command `set_sync_folder`: invalid type: floating point `1000.0`, expected "
       "a string"},
      {"null", "login", R"({"username":"a","password":"b","deviceName":null})",
       "invalid args `deviceName` for command `login`: invalid type: null, expected a string"},
      {"boolean", "report_issue", R"({"message":true})",
       "invalid args `message` for command `report_issue`: invalid type: boolean `true`, expected a string"},
      {"sequence", "report_issue", R"({"message":["x"]})",
       "invalid args `message` for command `report_issue`: invalid type: sequence, expected a string"},
      {"map", "report_issue", R"({"message":{"x":1}})",
       "invalid args `message` for command `report_issue`: invalid type: map, expected a string"},
      {"arguments not an object", "report_issue", R"(["message"])",
       "invalid args `message` for command `report_issue`: command report_issue missing required key message"},
      {"arguments not JSON", "set_sync_folder", "{folderPath",
       "invalid args `folderPath` for command `set_sync_folder`: command set_sync_folder missing required key "
       "folderPath"},
      {"type checked before a later key is missing", "login", R"({"username":1})",
       "invalid args `username` for command `login`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto outcome = h.call(c.command, c.args);
    ASSERT_TRUE(outcome.answer) << c.name;
    EXPECT_EQ(outcome.answers, 1) << c.name;
    ASSERT_FALSE(*outcome.answer) << c.name;
    EXPECT_EQ(outcome.answer->error(), c.error) << c.name;
  }
  // Arguments deeper than the page rule allows are read as no object at all, never walked.
  const std::string deep = R"({"message":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_EQ(h.answer("report_issue", deep),
            "error: invalid args `message` for command `report_issue`: command report_issue missing required key "
            "message");
  // A refused argument stops the body before any step: nothing reached the store.
  EXPECT_EQ(h.fake_credentials()->calls().write, 0);
}

TEST(Dispatch, BytesPayload) {
  Harness h(Services::fake);
  shell::CallPayload payload{shell::CallPayload::Kind::bytes, "\x01\x02"};
  // The answer may arrive on another thread, so it is handed over under a mutex and awaited for at
  // most ten seconds.
  std::optional<Result<std::string>> got;
  std::mutex m;
  std::condition_variable cv;
  ASSERT_TRUE(handlers(h.app(), "report_issue", payload, [&](Result<std::string> r) {
    std::lock_guard lock(m);
    got = std::move(r);
    cv.notify_all();
  }));
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
  ASSERT_FALSE(*got);
  // A bytes payload carries no keys; the refusal names the first key the command expected.
  EXPECT_EQ(got->error(),
            "invalid args `message` for command `report_issue`: command report_issue expected a value for key "
            "message but the IPC call used a bytes payload");
}

TEST(Dispatch, ExtraKeysAreIgnoredAndStringsPassUnchanged) {
  Harness h(Services::fake);
  EXPECT_EQ(h.answer("get_sync_status", R"({"folderPath":"/x","extra":[1,{"a":null}]})"),
            R"({"enrolled":false,"has_folder":false})");
  // The folder rule sees the text exactly as sent: the blanks make it another, missing folder.
  std::filesystem::create_directories(h.dir() / "Sync");
  // The blanks are kept, so the path names a folder that does not exist even though Sync was just
  // created.
  nlohmann::json args = {{"folderPath", " " + (h.dir() / "Sync").string() + " "}, {"other", 1}};
  EXPECT_EQ(h.answer("set_sync_folder", args.dump()), "error: not_a_directory");
}

TEST(FloatingText, ShortestWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Floating point values print in their shortest form with no exponent, and whole values keep a
  // ".0": 1e21 prints as 1000000000000000000000.0 and 1e-7 as 0.0000001.
  const Case cases[] = {{2.5, "2.5"},         {5.0, "5.0"},         {-0.5, "-0.5"},
                        {1e21, "1000000000000000000000.0"},         {1e-7, "0.0000001"},
                        {0.1, "0.1"},         {123.456, "123.456"}, {1.8446744073709552e19, "18446744073709552000.0"}};
  for (const auto& c : cases) EXPECT_EQ(json::floating_text(c.value), c.text) << c.value;
}

// The synchronous commands run inside the call and answer before it returns.
TEST(LocalCommands, AnsweredOnTheCallingThread) {
  auto config = test::enrolled_config("secret-key");
  config.sync_folder_path = "/somewhere";
  Harness h(Services::fake, {}, config);
  std::thread::id answered_on;
  bool answered = false;
  for (const char* name : {"get_local_state", "open_sync_folder", "choose_sync_folder"}) {
    answered = false;
    // An empty payload is enough because none of these three commands reads arguments.
    ASSERT_TRUE(handlers(h.app(), name, {}, [&](Result<std::string>) {
      answered = true;
      answered_on = std::this_thread::get_id();
    }));
    EXPECT_TRUE(answered) << name;
    // The callback must already have run, and on this thread, before handlers returned.
    EXPECT_TRUE(answered_on == std::this_thread::get_id()) << name;
  }
}

TEST(LocalCommands, GetLocalStateHidesTheKey) {
  auto config = test::enrolled_config("secret-key");
  config.sync_folder_path = "C:\\Users\\Ana\\Sync";
  Harness h(Services::fake, {}, config);
  std::string answer = h.answer("get_local_state");
  EXPECT_EQ(answer, creds::reply_form(config));
  EXPECT_EQ(answer.find("secret-key"), std::string::npos);
  // The key field is still present but emptied, so the reply keeps the shape of reply_form.
  EXPECT_NE(answer.find(R"("syncthing_api_key":"")"), std::string::npos);
}

TEST(LocalCommands, OpenSyncFolder) {
  auto config = test::enrolled_config();
  Harness empty(Services::fake, {}, config);
  // With no folder path stored, nothing is opened.
  EXPECT_EQ(empty.answer("open_sync_folder"), "error: not_ready");
  EXPECT_TRUE(empty.app().opened().empty());

  config.sync_folder_path = "/data/Sync";
  Harness h(Services::fake, {}, config);
  EXPECT_EQ(h.answer("open_sync_folder"), "null");
  EXPECT_EQ(h.app().opened(), std::vector<std::string>{"/data/Sync"});
  // The next open fails, and the system's text is passed through after "error: ".
  h.app().script_open_failure("No such file or directory (os error 2)");
  EXPECT_EQ(h.answer("open_sync_folder"), "error: No such file or directory (os error 2)");
}

TEST(LocalCommands, ChooseSyncFolder) {
  Harness h(Services::fake);
  auto sync = h.home() / "Mes Documents";
  // Creating the .git child also creates Mes Documents, whose blank tests percent-decoding of file
  // URLs.
  std::filesystem::create_directories(sync / ".git");
  struct Case {
    const char* name;
    std::optional<std::string> picked;
    std::string answer;
  };
  // A file URL on this host is decoded (%20 becomes a blank) and answered as a plain JSON path
  // string. Other hosts or schemes, the home folder in either form, a .git folder and a missing
  // folder answer null, the same as a cancelled picker.
  const Case cases[] = {
      {"cancelled", std::nullopt, "null"},
      {"a folder path", sync.string(), nlohmann::json(sync.string()).dump()},
      {"a file URL", "file://" + h.home().string() + "/Mes%20Documents", nlohmann::json(sync.string()).dump()},
      {"a URL of another host", "file://server/share", "null"},
      {"another scheme", "https://example.org/x", "null"},
      {"the home folder", h.home().string(), "null"},
      {"the home folder as URL", "file://" + h.home().string() + "/", "null"},
      {"a .git folder", (sync / ".git").string(), "null"},
      {"a missing folder", (sync / "missing").string(), "null"},
  };
  for (const auto& c : cases) {
    h.app().script_picker(c.picked);
    EXPECT_EQ(h.answer("choose_sync_folder"), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace zv::commands
