// The page bridge without a backend: reading the message the page script posts, refusing what the
// page may not call, dispatching to the command table, the once-only answer and the reply text
// that settles the page's promise. A backend feeds the messages in and returns the replies.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/call.hpp"

namespace zv::shell {

// One call as the page script posts it: {"cmd":NAME,"args":VALUE}, or {"cmd":NAME,"bytes":[…]} for
// binary data.
struct Call {
  std::string name;
  CallPayload payload;
};

// "invalid IPC message" when the text is no such call; "invalid IPC message: " and the reader's
// reason when it is no JSON by the page rule (json::limits::page_message: too long, too deep, or
// not strict JSON). Bytes must be integers 0..255.
Result<Call> read_call(std::string_view message);

// What settles the page's promise: {"ok":VALUE} (an empty value is null), or {"err":TEXT} with
// the text as a JSON string, bytes that are not UTF-8 replaced.
std::string reply_text(const Result<std::string>& result);

// Runs the task on the UI thread: at once when called there, later otherwise. Called from any thread.
using PostToUi = std::function<void(std::function<void()>)>;
// Hands one reply text back to the page. Runs on the UI thread.
using Reply = std::function<void(const std::string& text)>;
// The message text, read only once the call is known to come from the application's own page.
using MessageText = std::function<std::string()>;

class Bridge {
 public:
  // `page_origin` is the origin the application's own page is served from; `app` outlives the bridge.
  Bridge(AppHandle& app, CommandHandler commands, std::string page_origin, PostToUi post_to_ui);

  // Runs on the UI thread for every message of the page at `page_url` ("" when unknown). The call
  // is settled once through `reply` (a second answer is dropped), unless its command never
  // answers; nothing thrown by the command table leaves.
  void receive(std::string_view page_url, const MessageText& message, Reply reply);

 private:
  AppHandle& app_;
  CommandHandler commands_;
  std::string page_prefix_;
  PostToUi post_to_ui_;
};

}  // namespace zv::shell
