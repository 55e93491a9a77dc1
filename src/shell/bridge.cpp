// The page bridge: only what every backend shares, no toolkit in it.
#include "shell/bridge.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/compact.hpp"
#include "json/limits.hpp"
#include "json/value.hpp"

namespace zv::shell {

namespace {

// One call waiting for its answer; the answer may come from any thread.
struct PendingCall {
  Reply reply;
  PostToUi post_to_ui;
  std::atomic<bool> answered{false};
};

void settle(const std::shared_ptr<PendingCall>& call, const Result<std::string>& result) {
  if (call->answered.exchange(true)) return;
  call->post_to_ui([call, text = reply_text(result)] { call->reply(text); });
}

}  // namespace

Result<Call> read_call(std::string_view message) {
  // The page rule refuses an oversized text before reading it and a deep one as soon as it gets
  // there, so nothing below walks more than a page call's few levels.
  auto parsed = json::parse(message, json::limits::page_message);
  if (!parsed) return fail("invalid IPC message: " + parsed.error());
  const json::Value* name = parsed->find_last("cmd");
  if (!name || !name->as_string()) return fail("invalid IPC message");
  Call call;
  call.name = *name->as_string();
  if (const json::Value* bytes = parsed->find_last("bytes")) {
    const json::Array* items = bytes->as_array();
    if (!items) return fail("invalid IPC message");
    call.payload.kind = CallPayload::Kind::bytes;
    for (const json::Value& item : *items) {
      const std::int64_t* byte = item.as_int64();
      if (!byte || *byte < 0 || *byte > 255) return fail("invalid IPC message");
      call.payload.data.push_back(static_cast<char>(*byte));
    }
  } else if (const json::Value* args = parsed->find_last("args")) {
    call.payload.data = json::compact(*args);
  } else {
    return fail("invalid IPC message");
  }
  return call;
}

std::string reply_text(const Result<std::string>& result) {
  if (result) return "{\"ok\":" + (result->empty() ? std::string("null") : *result) + "}";
  return json::compact(nlohmann::json{{"err", result.error()}});
}

Bridge::Bridge(AppHandle& app, CommandHandler commands, std::string page_origin, PostToUi post_to_ui)
    : app_(app),
      commands_(std::move(commands)),
      page_prefix_(std::move(page_origin) + "/"),
      post_to_ui_(std::move(post_to_ui)) {}

// The one boundary between the page and the native side: nothing thrown crosses it, and every
// call is settled.
void Bridge::receive(std::string_view page_url, const MessageText& message, Reply reply) {
  auto call = std::make_shared<PendingCall>(std::move(reply), post_to_ui_);
  if (!page_url.starts_with(page_prefix_)) {
    settle(call, fail("IPC call from a page outside the application refused"));
    return;
  }
  Result<Call> read = fail("invalid IPC message");
  try {
    read = read_call(message());
  } catch (...) {
  }
  if (!read) {
    settle(call, fail(read.error()));
    return;
  }
  const std::string& name = read->name;
  if (name.starts_with("plugin:")) {
    // The shell's own facilities are granted nothing to the page.
    settle(call, fail("Command " + name + " not allowed by ACL"));
    return;
  }
  Answer answer = [call](Result<std::string> result) { settle(call, result); };
  bool taken = false;
  try {
    taken = commands_ && commands_(app_, name, read->payload, answer);
  } catch (const std::exception& e) {
    settle(call, fail(e.what()));
    return;
  } catch (...) {
    settle(call, fail("command failed"));
    return;
  }
  if (!taken) settle(call, fail("Command " + name + " not found"));
}

}  // namespace zv::shell
