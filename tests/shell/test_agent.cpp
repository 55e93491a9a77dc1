// The agent with test seams: a test command table on top of the product's, pages from a folder,
// and forced failures of the built-in record and of the setup hook. Tests only.
//
//   zv_test_agent [--page-dir=DIR] [--fail-config] [--throw-config] [--fd-report=FILE] [--fail-setup]
//
// --throw-config throws from the built-in record's thread; --fd-report=FILE writes into FILE the
// descriptor that a file opened there gets, then fails the record as --fail-config does.
#include <brotli/encode.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/background.hpp"
#include "lib/run.hpp"
#include "state/app_state.hpp"

namespace {

// std::endl flushes each line, so a parent reading standard output through a pipe sees it while
// the agent still runs.
void say(const std::string& line) {
  std::cout << line << std::endl;
}

// Kept alive for the process: PageAssets points into these buffers.
std::vector<std::string> page_paths;
// Parallel to page_paths: index i of both vectors describes the same file.
std::vector<std::vector<unsigned char>> page_streams;

// Reads each directory entry as bytes and compresses it with Brotli into a buffer of
// BrotliEncoderMaxCompressedSize bytes, then trims it to the size the encoder wrote back. Each
// file is served as "/" plus its file name. The entries are built in a second loop, after both
// vectors stop growing, so no reallocation can move buffers that earlier entries point into.
zv::config::PageAssets assets_from(const std::filesystem::path& dir) {
  std::vector<zv::config::AssetEntry> entries;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(data.size()));
    size_t size = packed.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                          packed.data());
    packed.resize(size);
    page_paths.push_back("/" + file.path().filename().string());
    page_streams.push_back(std::move(packed));
  }
  for (size_t i = 0; i < page_paths.size(); ++i) entries.push_back({page_paths[i], page_streams[i]});
  return zv::config::PageAssets(std::move(entries), {}, {});
}

// Handles the test commands and returns false for any other name, which lets the wrapper in main
// hand the call to the product's handler.
bool test_commands(zv::shell::AppHandle& app, std::string_view name, const zv::shell::CallPayload& payload,
                   const zv::shell::Answer& answer) {
  // Passing false for allow_exceptions makes malformed input give a discarded value instead of
  // throwing.
  const auto args = nlohmann::json::parse(payload.data, nullptr, false);
  if (name == "test_report") {
    say("REPORT " + args.value("text", std::string()));
    answer(std::string("null"));
    return true;
  }
  if (name == "test_worker_echo") {
    // The value is answered as a JSON string, e.g. "from a worker" becomes "\"from a worker\"",
    // which the page reports as {"ok":"from a worker"}.
    const std::string value = nlohmann::json(args.value("value", std::string())).dump();
    // The answer comes 50 ms later from a detached thread, not from the thread that took the call.
    // answer and value are captured by copy because the handler's arguments end when it returns.
    std::thread([answer, value] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      answer(value);
    }).detach();
    return true;
  }
  if (name == "test_start_sidecar") {
    const std::string key = args.value("key", std::string("zvtestkey0123456789abcdefghijklm"));
    // The launch runs on the app's runtime, not the caller's thread. app is captured by reference,
    // so the task relies on the app outliving it.
    app.runtime().spawn([&app, key, answer] {
      auto started = zv::commands::launch_sidecar(app, key);
      if (!started) return answer(zv::fail(started.error()));
      // The pid is read under the shared state's lock; 0 means no child is recorded.
      int pid = app.state().syncthing_child.with_lock([](auto& child) { return child ? child->pid() : 0; });
      answer(std::to_string(pid));
    });
    return true;
  }
  return false;
}

}  // namespace

// Reads every argument in order and ignores unknown ones. When two arguments set the same seam,
// the later one wins. The seams then go to the product's run; falling off the end of main returns
// 0.
int main(int argc, char** argv) {
  zv::lib::RunSeams seams;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--page-dir=")) {
      // substr(11) drops the 11-character "--page-dir=" prefix; the substr(12) below drops
      // "--fd-report=" the same way.
      const std::filesystem::path dir = arg.substr(11);
      seams.page_assets = [dir] { return assets_from(dir); };
    } else if (arg == "--fail-config") {
      seams.build_config = [](zv::config::PageAssets) -> zv::Result<zv::config::BuiltInConfig> {
        return zv::fail("forced by the test");
      };
    } else if (arg == "--throw-config") {
      seams.build_config = [](zv::config::PageAssets) -> zv::Result<zv::config::BuiltInConfig> {
        throw std::runtime_error("thrown by the test");
      };
    } else if (arg.starts_with("--fd-report=")) {
      const std::string file = arg.substr(12);
      seams.build_config = [file](zv::config::PageAssets) -> zv::Result<zv::config::BuiltInConfig> {
        std::FILE* report = std::fopen(file.c_str(), "w");
        if (report) {
          // fileno gives the descriptor the stream got; with the test's standard descriptors
          // closed, 0, 1 or 2 here means the file took one of them.
          std::fprintf(report, "%d\n", fileno(report));
          std::fclose(report);
        }
        return zv::fail("forced by the test");
      };
    } else if (arg == "--fail-setup") {
      // This hook ignores the product hook it is given: it prints whether the main window already
      // exists, then fails.
      seams.setup = [](zv::shell::SetupHook) -> zv::shell::SetupHook {
        return [](zv::shell::Application& app) -> zv::Result<void> {
          say(std::string("SETUP failing ") + (app.window("main") ? "with window main" : "without a window"));
          return zv::fail("forced by the test");
        };
      };
    }
  }
  // The test commands are tried first on every call. The || short-circuits, so the product sees a
  // call, and answer is moved, only when test_commands returns false.
  seams.commands = [](zv::shell::CommandHandler product) -> zv::shell::CommandHandler {
    return [product](zv::shell::AppHandle& app, std::string_view name, const zv::shell::CallPayload& payload,
                     zv::shell::Answer answer) {
      return test_commands(app, name, payload, answer) || product(app, name, payload, std::move(answer));
    };
  };
  // Only when --fail-setup set no hook does setup get this wrapper. It runs the product hook and
  // prints "SETUP ok" or "SETUP" followed by the error text.
  seams.setup = seams.setup ? seams.setup : [](zv::shell::SetupHook product) -> zv::shell::SetupHook {
    return [product](zv::shell::Application& app) {
      auto result = product(app);
      say("SETUP " + std::string(result ? "ok" : result.error()));
      return result;
    };
  };
  // The tests wait for these lines on standard output: STARTED before run, LOADED at the first
  // page load.
  seams.on_first_page_load = [] { say("LOADED"); };
  say("STARTED");
  zv::lib::run(seams);
}
