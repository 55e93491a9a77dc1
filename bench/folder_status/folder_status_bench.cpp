// folder_status (two GETs on one client, both replies read, each checked to reach that very
// Syncthing process, with the memo the agent keeps) against a real Syncthing, beside the
// same two GETs made raw on one curl handle. Prints the ratio of their fastest rounds' times, and
// the share of the two checks a poll makes of that raw poll.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/loopback_listener.hpp"
#include "support/syncthing/temp_folder.hpp"
#include "support/syncthing/test_syncthing.hpp"
#include "syncthing/folder_ops.hpp"
#include "syncthing/folder_status.hpp"
#include "syncthing/pairing.hpp"

namespace {

constexpr const char* folder_id = "bench-folder";
constexpr const char* server_id = "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD";

zv::test::TestSyncthing* syncthing = nullptr;

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_FolderStatus(benchmark::State& state) {
  const auto settings = syncthing->settings();
  for (auto _ : state) {
    auto status = zv::syncthing::folder_status(syncthing->instance(), folder_id, server_id, settings);
    if (!status) state.SkipWithError(status.error().c_str());
    benchmark::DoNotOptimize(status);
  }
}

// The two checks a status poll makes: one on a new connection, one when the next request reuses
// it. The connection is made and closed with the timer paused.
void BM_PollChecks(benchmark::State& state) {
  const int port = syncthing->gui_port();
  const auto instance = syncthing->instance();
  for (auto _ : state) {
    state.PauseTiming();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) state.SkipWithError("connect");
    socklen_t size = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    const zv::platform::LoopbackConnection connection{port, ntohs(address.sin_port)};
    state.ResumeTiming();
    for (int request = 0; request < 2; ++request) {
      auto held = zv::platform::loopback_peer_is(instance.pid, connection, instance.memo.get());
      if (!held || !*held) state.SkipWithError("the check refused Syncthing's own connection");
    }
    state.PauseTiming();
    ::close(socket);
    state.ResumeTiming();
  }
}

void BM_RawCurl(benchmark::State& state) {
  const std::string base = syncthing->settings().base;
  const std::string header = "X-API-Key: " + syncthing->api_key();
  const std::string urls[] = {base + "/rest/db/status?folder=" + folder_id, base + "/rest/system/connections"};
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, header.c_str());
    std::string body;
    for (const auto& url : urls) {
      body.clear();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    }
    benchmark::DoNotOptimize(body);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
}

// Seven rounds each, their fastest compared: a round moves by a tenth from run to run with what
// else the machine (and Syncthing) does, and the fastest is the least disturbed.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }
BENCHMARK(BM_FolderStatus)->UseRealTime()->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_RawCurl)->UseRealTime()->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_PollChecks)->UseRealTime()->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest);

// Keeps each benchmark's fastest round (real time per iteration) for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  zv::test::TempFolder temp;
  zv::test::ScopedHome home(temp.path());
  auto started = zv::test::TestSyncthing::start(temp.path() / "home");
  if (!started) {
    std::fprintf(stderr, "Syncthing did not start: %s\n", started.error().c_str());
    return 1;
  }
  syncthing = started->get();

  // A folder with some files, settled, so the status reply has its usual size.
  const auto folder = temp.path() / "folder";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 20; ++i) std::ofstream(folder / ("file-" + std::to_string(i))) << std::string(1000 * i, 'x');
  const auto settings = syncthing->settings();
  if (auto paired = zv::syncthing::configure_pairing(syncthing->instance(), server_id, {}, folder_id,
                                                    folder.string(), settings);
      !paired) {
    std::fprintf(stderr, "pairing failed: %s\n", paired.error().c_str());
    return 1;
  }
  (void)zv::syncthing::rescan(syncthing->instance(), folder_id, settings);
  zv::test::eventually(
      [&] {
        auto status = zv::syncthing::folder_status(syncthing->instance(), folder_id, server_id, settings);
        return status && status->state == "idle" && status->global_files == 20;
      },
      std::chrono::seconds(60));

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& times = reporter.times_;
  if (times.count("BM_FolderStatus") && times.count("BM_RawCurl"))
    std::printf("folder_status / raw curl: %.3f (target <= 1.1)\n", times["BM_FolderStatus"] / times["BM_RawCurl"]);
  // The share of a poll that the key's checks take, steadier than the ratio above.
  if (times.count("BM_PollChecks") && times.count("BM_RawCurl"))
    std::printf("the poll's two checks / raw curl: %.3f (target <= 0.1)\n", times["BM_PollChecks"] / times["BM_RawCurl"]);
  started->reset();
  curl_global_cleanup();
  return 0;
}
