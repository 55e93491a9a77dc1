// The real window under a private Xvfb and session bus: geometry, close, second launch, the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <signal.h>

#include "desktop_session.hpp"
#include "tray_host.hpp"
#include "x11_window.hpp"

namespace zv::test {
namespace {

// Polls every 50 ms until a window with the agent's title satisfies ready or the limit passes. It
// then looks once more and returns that last sight even if it fails ready, so callers check the
// field again. nullopt means no such window was found at that last look.
std::optional<WindowFacts> wait_window(X11& x, std::function<bool(const WindowFacts&)> ready, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = x.find("Zirora Vavizez"); w && ready(*w)) return w;
    std::this_thread::sleep_for(50ms);
  }
  return x.find("Zirora Vavizez");
}

// Each test gets a fresh session. x is declared after session, so it is constructed after it and
// can open the session's display.
class WindowTest : public ::testing::Test {
 protected:
  DesktopSession session;
  X11 x{session.display()};
};

TEST_F(WindowTest, OpensTitledFixedSizeCentredWithTheHeader) {
  auto agent = session.start_agent();
  ASSERT_TRUE(agent->wait_line("LOADED")) << agent->stderr_text();
  auto w = wait_window(x, [](const WindowFacts& f) { return f.viewable; });
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->viewable);
  EXPECT_EQ(w->width, 440);
  EXPECT_EQ(w->height, 640);
  EXPECT_TRUE(w->fixed_size) << "the window can be resized";
  // Centred means half the spare space on each axis. For example, on a 1280 by 1024 root: x =
  // (1280 - 440) / 2 = 420 and y = (1024 - 640) / 2 = 192.
  EXPECT_EQ(w->x, (w->root_width - 440) / 2);
  EXPECT_EQ(w->y, (w->root_height - 640) / 2);

  // The header: the green dot (#7fbf7f) and the page background (#1c1b1a) in the top strip, once
  // the first frame after load-finished is drawn.
  int dot = 0, background = 0;
  // Retries every 100 ms for up to 10 s, since the page may be painted after the window maps. The
  // top 60 rows are 440 × 60 = 26400 pixels.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    dot = x.count_colour(w->id, 0, 0, 440, 60, 0x7fbf7f);
    background = x.count_colour(w->id, 0, 0, 440, 60, 0x1c1b1a);
    if (dot > 50 && background > 10000) break;
  }
  EXPECT_GT(dot, 50);
  EXPECT_GT(background, 10000);

  const std::filesystem::path artifacts = ZV_ARTIFACTS_DIR;
  std::filesystem::create_directories(artifacts);
  const std::string shot = (artifacts / "shell-window.png").string();
  // Saves a screenshot with the import command on the session's display; a non-zero exit fails the
  // expectation.
  const std::string cmd = "import -display " + session.display() + " -window " + std::to_string(w->id) + " " + shot;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(WindowTest, CloseRequestHidesAndTheProcessLivesOn) {
  auto agent = session.start_agent();
  // Waiting for the setup hook's line, not page load, is enough here because the hook runs once
  // the main window exists.
  ASSERT_TRUE(agent->wait_line("SETUP ok")) << agent->stderr_text();
  auto w = wait_window(x, [](const WindowFacts& f) { return f.viewable; });
  ASSERT_TRUE(w && w->viewable);
  x.request_close(w->id);
  auto hidden = wait_window(x, [](const WindowFacts& f) { return !f.viewable; }, 10s);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->viewable);
  // Gives an agent that would end on close time to do so before checking that it still runs.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(agent->running());
}

TEST_F(WindowTest, SecondLaunchExitsZeroAndShowsTheFirstWindow) {
  auto first = session.start_agent();
  ASSERT_TRUE(first->wait_line("SETUP ok")) << first->stderr_text();
  auto w = wait_window(x, [](const WindowFacts& f) { return f.viewable; });
  ASSERT_TRUE(w);
  x.request_close(w->id);
  ASSERT_TRUE(wait_window(x, [](const WindowFacts& f) { return !f.viewable; }, 10s));

  const auto started = std::chrono::steady_clock::now();
  // The second launch gets extra arguments and must exit 0 within 10 s; its duration is recorded
  // as a test property.
  auto second = session.start_agent({"some", "args"});
  EXPECT_EQ(second->wait_exit(10s), 0) << second->stderr_text();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  RecordProperty("second_launch_ms", static_cast<int>(took.count()));
  EXPECT_FALSE(second->wait_line("SETUP", 0ms)) << "the second launch ran the setup hook";

  // The first agent's hidden window becoming viewable again shows the second launch handed over to
  // it.
  auto shown = wait_window(x, [](const WindowFacts& f) { return f.viewable; }, 10s);
  ASSERT_TRUE(shown) << first->stderr_text();
  EXPECT_TRUE(shown->viewable) << first->stderr_text();
  EXPECT_TRUE(first->running()) << first->stderr_text();
}

TEST_F(WindowTest, BridgeAndPolicyAsThePageSeesThem) {
  auto agent = session.start_agent({std::string("--page-dir=") + ZV_PROBE_PAGE_DIR});
  // The probe page reports through test_report and sends "REPORT done" last, so the later checks
  // look only at lines already printed, with no wait.
  ASSERT_TRUE(agent->wait_line("REPORT done")) << agent->stderr_text();
  EXPECT_TRUE(agent->wait_line("REPORT inline=false", 0ms)) << "an inline script ran despite the policy";
  EXPECT_TRUE(agent->wait_line(R"(REPORT plugin={"err":"Command plugin:x|y not allowed by ACL"})", 0ms));
  EXPECT_TRUE(agent->wait_line(R"(REPORT nope={"err":"Command nope not found"})", 0ms));
  EXPECT_TRUE(agent->wait_line(R"(REPORT deep={"err":"invalid IPC message: JSON nested deeper than 32 levels"})", 0ms));
  // The call after the deep message is answered by the same agent.
  EXPECT_TRUE(agent->wait_line(R"(REPORT worker={"ok":"from a worker"})", 0ms));
  EXPECT_TRUE(agent->running());
}

TEST_F(WindowTest, WithoutASessionBusASecondLaunchStillHandsOver) {
  auto first = session.start_agent({}, false);
  ASSERT_TRUE(first->wait_line("SETUP ok")) << first->stderr_text();
  auto w = wait_window(x, [](const WindowFacts& f) { return f.viewable; });
  ASSERT_TRUE(w);
  x.request_close(w->id);
  ASSERT_TRUE(wait_window(x, [](const WindowFacts& f) { return !f.viewable; }, 10s));

  auto second = session.start_agent({}, false);
  EXPECT_EQ(second->wait_exit(10s), 0) << second->stderr_text();
  EXPECT_FALSE(second->wait_line("SETUP", 0ms));
  auto shown = wait_window(x, [](const WindowFacts& f) { return f.viewable; }, 10s);
  ASSERT_TRUE(shown) << first->stderr_text();
  EXPECT_TRUE(shown->viewable) << first->stderr_text();
}

TEST_F(WindowTest, ASecondLaunchThatCannotReachTheRunningAgentSaysSoAndEndsWith101) {
  auto first = session.start_agent({}, false);
  ASSERT_TRUE(first->wait_line("SETUP ok")) << first->stderr_text();
  // The running agent holds its lock, but its hand-over socket is gone.
  const auto socket = session.dir() / "run" / "voroz.zoderi.dorodaz" / "instance.sock";
  ASSERT_TRUE(std::filesystem::exists(socket));
  std::filesystem::remove(socket);

  auto second = session.start_agent({}, false);
  EXPECT_EQ(second->wait_exit(10s), 101) << second->stderr_text();
  EXPECT_NE(second->stderr_text().find("error while running zirora vavizez: the running agent could not be reached: "),
            std::string::npos)
      << second->stderr_text();
  EXPECT_FALSE(second->wait_line("SETUP", 0ms));
  // Any result at once would mean the first agent had ended.
  EXPECT_FALSE(first->wait_exit(0ms)) << "the running agent goes on";
}

// Starts a real Syncthing child through the agent and returns its process id.
int start_sidecar(Process& agent) {
  // Waits up to 60 s for the page's sidecar report. stoi reads the digits after the prefix and
  // stops at the closing brace, e.g. {"ok":4321} gives 4321. A missing line gives 0; any other
  // answer, such as an error, is recorded as a failure and also gives 0. Callers assert the pid is
  // positive.
  auto reported = agent.wait_line("REPORT sidecar=", 60s);
  if (!reported) return 0;
  const std::string prefix = R"(REPORT sidecar={"ok":)";
  if (!reported->starts_with(prefix)) {
    ADD_FAILURE() << *reported;
    return 0;
  }
  return std::stoi(reported->substr(prefix.size()));
}

// SIGTERM only starts Syncthing's shutdown: the next test that needs 127.0.0.1:8384 must not
// find it still there.
void end_sidecar(int child) {
  // Polls every 50 ms for up to 30 s after SIGTERM before judging.
  kill(child, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (process_alive(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process_alive(child)) << "the Syncthing child did not end on SIGTERM";
}

// Waits for two registered items and reads each one's menu. Unreadable menus are skipped and empty
// ones counted. The item whose labels are exactly Afficher then Quitter is returned; if several
// match, the last one wins.
std::optional<TrayItem> icon_with_menu(TrayHost& host, int& empty_menus) {
  std::optional<TrayItem> found;
  for (const auto& item : host.wait_items(2, 20s)) {
    auto labels = host.menu_labels(item);
    if (!labels) continue;
    if (labels->empty()) ++empty_menus;
    if (*labels == std::vector<std::string>{"Afficher", "Quitter"}) found = item;
  }
  return found;
}

TEST_F(WindowTest, TwoTrayIconsAfficherShowsAndQuitterEndsWithZero) {
  // The host exists before the agent starts, so it already holds the watcher name when the icons
  // register.
  TrayHost host(session.bus_address());
  auto agent = session.start_agent({std::string("--page-dir=") + ZV_SIDECAR_PAGE_DIR});
  const int child = start_sidecar(*agent);
  ASSERT_GT(child, 0) << agent->stderr_text();

  EXPECT_EQ(host.wait_items(2, 20s).size(), 2u);
  int empty_menus = 0;
  auto with_menu = icon_with_menu(host, empty_menus);
  EXPECT_EQ(empty_menus, 1) << "the shell's own icon has no menu";
  ASSERT_TRUE(with_menu);

  auto w = wait_window(x, [](const WindowFacts& f) { return f.viewable; });
  ASSERT_TRUE(w);
  x.request_close(w->id);
  ASSERT_TRUE(wait_window(x, [](const WindowFacts& f) { return !f.viewable; }, 10s));
  // The window is hidden first so that Afficher has something to show.
  ASSERT_TRUE(host.click(*with_menu, "Afficher"));
  auto shown = wait_window(x, [](const WindowFacts& f) { return f.viewable; }, 10s);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->viewable);

  ASSERT_TRUE(host.click(*with_menu, "Quitter"));
  EXPECT_EQ(agent->wait_exit(10s), 0) << agent->stderr_text();
  // The sidecar is a separate process that outlives the agent, so it is stopped explicitly.
  end_sidecar(child);
}

// The Syncthing child writes its output to /dev/null, not to pipes that end with the agent, so
// it keeps running after "Quitter"; only "disconnect" stops it.
TEST_F(WindowTest, SyncthingOutlivesQuitter) {
  TrayHost host(session.bus_address());
  auto agent = session.start_agent({std::string("--page-dir=") + ZV_SIDECAR_PAGE_DIR});
  const int child = start_sidecar(*agent);
  ASSERT_GT(child, 0) << agent->stderr_text();
  int empty_menus = 0;
  auto with_menu = icon_with_menu(host, empty_menus);
  ASSERT_TRUE(with_menu);
  ASSERT_TRUE(host.click(*with_menu, "Quitter"));
  EXPECT_EQ(agent->wait_exit(10s), 0);
  // Waits 5 s after the agent's exit so that a child that would follow it down has time to end.
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(process_alive(child)) << "the Syncthing child ended with the agent";
  end_sidecar(child);
}

// One row of the parameterised stop test: name labels the instance, arg is passed to the agent,
// and message must appear in its standard error.
struct FatalCase {
  const char* name;
  const char* arg;
  const char* message;
  // What the setup hook reports; nullptr where the stop comes before any window and hook.
  const char* setup_line;
};

// GoogleTest finds this PrintTo by argument-dependent lookup and uses it to print a parameter, so
// failure output shows only the case name.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalStop : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalStop, EndsWith101AndItsText) {
  // FatalStop does not derive from WindowTest, so each case builds its own session.
  DesktopSession session;
  auto agent = session.start_agent({GetParam().arg});
  EXPECT_EQ(agent->wait_exit(30s), 101) << agent->stderr_text();
  EXPECT_NE(agent->stderr_text().find(GetParam().message), std::string::npos) << agent->stderr_text();
  // With a setup line, the hook's output must equal it within 2 s. Without one, neither SETUP
  // within 500 ms nor LOADED may appear.
  if (GetParam().setup_line) {
    EXPECT_EQ(agent->wait_line("SETUP", 2s), GetParam().setup_line) << "the setup hook runs once the window main exists";
  } else {
    EXPECT_EQ(agent->wait_line("SETUP", 500ms), std::nullopt);
    EXPECT_EQ(agent->wait_line("LOADED", 0ms), std::nullopt);
  }
}

// The last argument names each instance after its case, e.g.
// Startup/FatalStop.EndsWith101AndItsText/setup_app.
INSTANTIATE_TEST_SUITE_P(
    Startup, FatalStop,
    ::testing::Values(
        FatalCase{"builtin_config", "--fail-config", "the generated application record failed during its creation",
                  nullptr},
        FatalCase{"setup_app", "--fail-setup", "Failed to setup app: forced by the test\n",
                  "SETUP failing with window main"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::test
