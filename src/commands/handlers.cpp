/*
 * Maps each page call name to a body that reads the call's arguments, runs one command and turns
 * its result into JSON answer text. handlers looks the name up in a fixed table. Commands marked
 * for the UI thread run inline; the others run on a run-time task. Both paths share one
 * OnceAnswer, so the first answer wins and later ones are dropped. run_guarded wraps every body so
 * that an exception becomes a failure text.
 */
#include "commands/handlers.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/arguments.hpp"
#include "commands/disconnect.hpp"
#include "commands/local_commands.hpp"
#include "commands/login.hpp"
#include "commands/report_issue.hpp"
#include "commands/status.hpp"
#include "commands/sync_folder.hpp"
#include "commands/update_commands.hpp"
#include "creds/config_text.hpp"
#include "json/compact.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace zv::commands {

namespace {

constexpr const char* null_json = "null";

// A chosen path is sent as a JSON string, quoted and escaped, rather than as raw text.
std::string string_json(const std::string& text) { return json::compact(nlohmann::json(text)); }

// Answers at most once, whatever the body does; a second answer is dropped.
class OnceAnswer {
 public:
  explicit OnceAnswer(shell::Answer answer) : answer_(std::move(answer)) {}
  void operator()(Result<std::string> result) {
    // The flag is set before the shell is called, so an answer that throws is still counted as
    // given and is never retried.
    if (done_.exchange(true)) return;
    try {
      answer_(std::move(result));
    } catch (...) {
      // the shell's own failure; nothing is left to tell
    }
  }
  bool done() const { return done_; }

 private:
  shell::Answer answer_;
  std::atomic<bool> done_ = false;
};

Result<std::string> as_json(Result<void> result) {
  if (!result) return fail(result.error());
  // A command that succeeds with no value answers the JSON text null.
  return std::string(null_json);
}

Result<std::string> as_json(Result<creds::LocalConfig> result) {
  if (!result) return fail(result.error());
  return creds::reply_form(*result);
}

// The body of one call and its answer; `call` fills the answer, or leaves it unanswered when the
// process is ending (a started installer).
using Body = void (*)(shell::AppHandle& app, const Arguments& args, OnceAnswer& answer);

void run_get_local_state(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  answer(creds::reply_form(get_local_state(app.state())));
}
void run_open_sync_folder(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  answer(as_json(open_sync_folder(app)));
}
void run_choose_sync_folder(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  auto chosen = choose_sync_folder(app);
  // A cancelled or rejected choice answers null and not a failure.
  answer(chosen ? string_json(*chosen) : std::string(null_json));
}
void run_login(shell::AppHandle& app, const Arguments& args, OnceAnswer& answer) {
  // Arguments are read one at a time; the first missing or mistyped one answers its failure, and
  // the command never runs.
  auto username = args.string("username");
  if (!username) return answer(fail(username.error()));
  auto password = args.string("password");
  if (!password) return answer(fail(password.error()));
  auto device_name = args.string("deviceName");
  if (!device_name) return answer(fail(device_name.error()));
  answer(as_json(login(app, *username, *password, *device_name)));
}
void run_set_sync_folder(shell::AppHandle& app, const Arguments& args, OnceAnswer& answer) {
  auto folder_path = args.string("folderPath");
  if (!folder_path) return answer(fail(folder_path.error()));
  answer(as_json(set_sync_folder(app, *folder_path)));
}
void run_get_sync_status(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  auto status = get_sync_status(app.state());
  // A failure keeps its own text; a success is serialised with to_json.
  answer(status ? Result<std::string>(to_json(*status)) : fail(status.error()));
}
void run_force_rescan(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  answer(as_json(force_rescan(app.state())));
}
void run_disconnect(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  answer(as_json(disconnect(app)));
}
void run_check_for_update(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  auto found = check_for_update(app, app.state());
  answer(found ? Result<std::string>(to_json(*found)) : fail(found.error()));
}
void run_install_update(shell::AppHandle& app, const Arguments&, OnceAnswer& answer) {
  // Success: the installer runs and the process is ending; the call stays unanswered.
  if (auto installed = install_update(app, app.state()); !installed) answer(fail(installed.error()));
}
void run_report_issue(shell::AppHandle& app, const Arguments& args, OnceAnswer& answer) {
  auto message = args.string("message");
  if (!message) return answer(fail(message.error()));
  answer(as_json(report_issue(app, *message)));
}

struct Command {
  std::string_view name;
  bool on_ui_thread;
  Body body;
};

// The three entries marked true are answered before handlers returns; the others run on a worker
// of the run time.
constexpr std::array<Command, 11> table{{
    {"get_local_state", true, run_get_local_state},
    {"open_sync_folder", true, run_open_sync_folder},
    {"choose_sync_folder", true, run_choose_sync_folder},
    {"login", false, run_login},
    {"set_sync_folder", false, run_set_sync_folder},
    {"get_sync_status", false, run_get_sync_status},
    {"force_rescan", false, run_force_rescan},
    {"disconnect", false, run_disconnect},
    {"check_for_update", false, run_check_for_update},
    {"install_update", false, run_install_update},
    {"report_issue", false, run_report_issue},
}};

// No exception leaves a body: one that escapes answers with its text.
void run_guarded(const Command& command, shell::AppHandle& app, const shell::CallPayload& payload, OnceAnswer& answer) {
  try {
    // The payload is parsed inside the try, so an exception thrown while parsing is answered like
    // one thrown by a body.
    Arguments args(command.name, payload);
    command.body(app, args, answer);
  } catch (const std::exception& e) {
    // If the body already answered before throwing, this answer is dropped by OnceAnswer.
    answer(fail(std::string("internal error: ") + e.what()));
  } catch (...) {
    answer(fail("internal error"));
  }
}

}  // namespace

bool handlers(shell::AppHandle& app, std::string_view name, const shell::CallPayload& payload, shell::Answer answer) {
  const Command* command = nullptr;
  // The loop keeps the last match; the table's names are distinct, so at most one entry matches.
  for (const Command& c : table) {
    if (c.name == name) command = &c;
  }
  if (!command) return false;

  // The answer is shared so the task can outlive this call and still answer exactly once.
  auto once = std::make_shared<OnceAnswer>(std::move(answer));
  if (command->on_ui_thread) {
    run_guarded(*command, app, payload, *once);
    return true;
  }
  try {
    // The payload is captured by value because the task runs after this call returns; app is
    // captured by reference, so it must outlive every task.
    app.runtime().spawn([command, &app, payload, once] { run_guarded(*command, app, payload, *once); });
  } catch (...) {
    // A task that cannot be started is answered at once; true is still returned because the name
    // was known.
    once->operator()(fail("internal error: the task could not be started"));
  }
  return true;
}

}  // namespace zv::commands
