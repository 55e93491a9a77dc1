// The module's pure rules: key drawing, where the executable lies, the command line, the bodies
// sent and the reading of the folder-status replies.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <set>

#include "syncthing/api_key.hpp"
#include "syncthing/folder_status.hpp"
#include "syncthing/pairing.hpp"
#include "syncthing/sidecar.hpp"
#include "syncthing/sidecar_path.hpp"

namespace zv::syncthing {
namespace {

// Puts index in the top six bits of a 32-bit word (bits 26 to 31) and fills the 26 bits below with
// low, so a test can choose which alphabet index a word stands for while the lower bits vary. For
// example, index 62 gives 0xF8000000 | 0x1234567. An index above 63 would lose its high bits in
// the shift.
std::uint32_t word_with_index(std::uint32_t index, std::uint32_t low = 0x1234567) { return (index << 26) | low; }

// Traces the draw loop word by word: 62 is rejected, 0 gives 'A', 63 is rejected, 61 gives '9', 25
// gives 'Z' even with all 26 low bits set, 26 gives 'a', and each of the 28 words of index 52
// gives '0'. So the alphabet runs A to Z, then a to z, then 0 to 9.
TEST(ApiKey, TopSixBitsIndexTheAlphabetAnd62And63AreDrawnAgain) {
  std::deque<std::uint32_t> words = {word_with_index(62), word_with_index(0), word_with_index(63),
                                     word_with_index(61), word_with_index(25, 0x3FFFFFF), word_with_index(26)};
  // After the first six words, the queue holds the words for the 28 remaining characters, so it
  // contains exactly the 34 words a correct draw consumes.
  for (int i = 0; i < 28; ++i) words.push_back(word_with_index(52));
  std::size_t drawn = 0;
  // api_key_from_words pulls each word from this callable, so counting the calls shows how many
  // words one 32-character key consumes.
  const std::string key = api_key_from_words([&] {
    ++drawn;
    const auto w = words.front();
    words.pop_front();
    return w;
  });
  EXPECT_EQ(key, "A9Za" + std::string(28, '0'));
  EXPECT_EQ(drawn, 34u);  // the two rejected words were replaced, nothing more was drawn
}

// Draws 200 keys from the real generator and checks four things: each key's length, that every
// character belongs to the alphabet, that no two keys are equal, and that all 62 characters turn
// up across the 6400 characters drawn.
TEST(ApiKey, GeneratedKeysHave32CharactersOfTheAlphabetAndEveryCharacterOccurs) {
  const std::string alphabet = api_key_alphabet;
  std::set<char> seen;
  std::set<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    const std::string key = generate_api_key();
    ASSERT_EQ(key.size(), 32u);
    for (char c : key) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << key;
      seen.insert(c);
    }
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 200u);
  EXPECT_EQ(seen.size(), 62u);  // 6400 draws miss a character with probability below 1e-40
}

// One row of the sidecar path table. A null expected marks an executable path with no parent, so
// the call must fail.
struct PathCase {
  const char* name;
  PathStyle style;
  const char* executable;
  const char* expected;  // nullptr: no parent
};

TEST(SidecarPath, BesideTheAgentWithTheDepsRuleAndTheExeExtension) {
  const PathCase cases[] = {
      {"posix plain", PathStyle::posix, "/opt/zirora/zirora-vavizez", "/opt/zirora/syncthing"},
      {"posix deps", PathStyle::posix, "/opt/zirora/deps/zirora-vavizez", "/opt/zirora/syncthing"},
      {"posix deps at root", PathStyle::posix, "/deps/agent", "/syncthing"},
      {"posix only deps itself", PathStyle::posix, "/a/deps2/agent", "/a/deps2/syncthing"},
      {"posix in root", PathStyle::posix, "/agent", "/syncthing"},
      {"posix root", PathStyle::posix, "/", nullptr},
      {"empty", PathStyle::posix, "", nullptr},
      {"windows drive", PathStyle::windows, R"(C:\Program Files\Zirora\zirora-vavizez.exe)",
       R"(C:\Program Files\Zirora\syncthing.exe)"},
      {"windows deps", PathStyle::windows, R"(C:\app\deps\agent.exe)", R"(C:\app\syncthing.exe)"},
      {"windows Deps is not deps", PathStyle::windows, R"(C:\app\Deps\agent.exe)", R"(C:\app\Deps\syncthing.exe)"},
      {"windows deps under the drive", PathStyle::windows, R"(C:\deps\agent.exe)", R"(C:\syncthing.exe)"},
      {"windows drive root", PathStyle::windows, R"(C:\agent.exe)", R"(C:\syncthing.exe)"},
      {"windows forward slashes", PathStyle::windows, "C:/app/deps/agent.exe", R"(C:/app\syncthing.exe)"},
      {"windows drive relative", PathStyle::windows, "C:agent.exe", "C:syncthing.exe"},
      {"windows UNC", PathStyle::windows, R"(\\server\share\agent.exe)", R"(\\server\share\syncthing.exe)"},
      {"windows UNC deps", PathStyle::windows, R"(\\server\share\deps\agent.exe)", R"(\\server\share\syncthing.exe)"},
      {"windows verbatim", PathStyle::windows, R"(\\?\C:\app\deps\agent.exe)", R"(\\?\C:\app\syncthing.exe)"},
      {"windows verbatim keeps slashes", PathStyle::windows, R"(\\?\C:\a/deps\agent.exe)", R"(\\?\C:\a/deps\syncthing.exe)"},
      {"windows verbatim UNC", PathStyle::windows, R"(\\?\UNC\server\share\agent.exe)",
       R"(\\?\UNC\server\share\syncthing.exe)"},
      {"windows drive root only", PathStyle::windows, R"(C:\)", nullptr},
      {"windows UNC root only", PathStyle::windows, R"(\\server\share\)", nullptr},
      // under the verbatim prefix a drive is a component of its own: "C:agent.exe" is the prefix's name
      {"windows verbatim drive without separator", PathStyle::windows, R"(\\?\C:agent.exe)", nullptr},
      {"windows verbatim drive only", PathStyle::windows, R"(\\?\C:\)", nullptr},
      {"windows verbatim drive root", PathStyle::windows, R"(\\?\C:\agent.exe)", R"(\\?\C:\syncthing.exe)"},
      {"windows device", PathStyle::windows, R"(\\.\dev\agent.exe)", R"(\\.\dev\syncthing.exe)"},
  };
  for (const auto& c : cases) {
    const auto path = sidecar_path(c.executable, "syncthing", c.style);
    if (c.expected) {
      ASSERT_TRUE(path) << c.name << ": " << path.error();
      EXPECT_EQ(*path, c.expected) << c.name;
    } else {
      // A path returned when none was expected is printed in the failure. Otherwise the error must
      // be the fixed no-parent message.
      ASSERT_FALSE(path) << c.name << ": " << *path;
      EXPECT_EQ(path.error(), "current executable path has no parent") << c.name;
    }
  }
}

// The .exe check is case-sensitive on the whole suffix: syncthing.exe is kept as it is, while
// sync.thing and syncthing.EXE both gain .exe. POSIX names gain nothing.
TEST(SidecarPath, ExeIsAppendedOnlyWhenTheNameLacksThatExtension) {
  EXPECT_EQ(*sidecar_path(R"(C:\a\agent.exe)", "syncthing.exe", PathStyle::windows), R"(C:\a\syncthing.exe)");
  EXPECT_EQ(*sidecar_path(R"(C:\a\agent.exe)", "sync.thing", PathStyle::windows), R"(C:\a\sync.thing.exe)");
  EXPECT_EQ(*sidecar_path(R"(C:\a\agent.exe)", "syncthing.EXE", PathStyle::windows), R"(C:\a\syncthing.EXE.exe)");
  EXPECT_EQ(*sidecar_path("/a/agent", "syncthing", PathStyle::posix), "/a/syncthing");
}

// Default Settings give this exact argument list in this order. The key is not among the
// arguments, and sidecar_arguments takes no key to place there.
TEST(SidecarArguments, TheCommandLineCarriesNoKey) {
  Settings settings;
  EXPECT_EQ(sidecar_arguments("/home/u/.config/zoderi/zirora-vavizez/config/syncthing", settings),
            (std::vector<std::string>{"serve", "--home", "/home/u/.config/zoderi/zirora-vavizez/config/syncthing",
                                      "--gui-address", "127.0.0.1:8384", "--no-browser", "--no-restart",
                                      "--no-upgrade"}));
}

// Bodies are compact JSON with members sorted by byte value. For example, addresses comes before
// autoAcceptFolders because d (0x64) sorts before u (0x75). An empty address list is written as
// [].
TEST(PairingBodies, CompactWithKeysInByteOrder) {
  EXPECT_EQ(device_object("DEV-1", {"tcp://a:1", "quic://b:2"}),
            R"({"addresses":["tcp://a:1","quic://b:2"],"autoAcceptFolders":false,"deviceID":"DEV-1","name":"Zoderi Voroz"})");
  EXPECT_EQ(device_object("DEV-1", {}),
            R"({"addresses":[],"autoAcceptFolders":false,"deviceID":"DEV-1","name":"Zoderi Voroz"})");
  EXPECT_EQ(folder_object("DEV-1", "f/1", "C:\\Users\\é \"x\""),
            R"({"devices":[{"deviceID":"DEV-1"}],"fsWatcherEnabled":true,"id":"f/1","label":"Zoderi","path":"C:\\Users\\é \"x\"","type":"sendreceive"})");
}

// One row of the counter table: a body and the global_bytes value it must give.
struct CountCase {
  const char* name;
  const char* body;
  std::int64_t expected;
};

// A counter is taken only from a JSON integer literal within the int64_t range. Anything else
// leaves it at 0 without failing the read: 9223372036854775808 (one above the maximum), 12.0, 1e3,
// text, null, a boolean or a differently cased key.
TEST(FolderStatusReader, CountersOnlyFromIntegersInTheSigned64BitRange) {
  const CountCase cases[] = {
      {"integer", R"({"globalBytes":12})", 12},
      {"negative", R"({"globalBytes":-3})", -3},
      {"largest", R"({"globalBytes":9223372036854775807})", 9223372036854775807},
      {"smallest", R"({"globalBytes":-9223372036854775808})", INT64_MIN},
      {"above the signed range", R"({"globalBytes":9223372036854775808})", 0},
      {"above 64 bits", R"({"globalBytes":18446744073709551615})", 0},
      {"far above", R"({"globalBytes":123456789012345678901234567890})", 0},
      {"fraction", R"({"globalBytes":1.5})", 0},
      {"integral fraction", R"({"globalBytes":12.0})", 0},
      {"exponent", R"({"globalBytes":1e3})", 0},
      {"text", R"({"globalBytes":"12"})", 0},
      {"null", R"({"globalBytes":null})", 0},
      {"boolean", R"({"globalBytes":true})", 0},
      {"absent", R"({})", 0},
      {"other key case", R"({"GlobalBytes":5})", 0},
  };
  for (const auto& c : cases) {
    const auto status = read_folder_counts(c.body);
    // Every body in this table is valid JSON, so the read succeeds even when the member cannot be
    // used.
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->global_bytes, c.expected) << c.name;
  }
}

// The state and each of the six counters are read from their own members. Unknown members such as
// other are ignored, and the whole struct is compared with ==.
TEST(FolderStatusReader, EachMemberFeedsItsOwnField) {
  const auto status = read_folder_counts(
      R"({"state":"syncing","globalBytes":1,"inSyncBytes":2,"needBytes":3,"globalFiles":4,"inSyncFiles":5,"needFiles":6,"other":[1]})");
  ASSERT_TRUE(status);
  FolderStatus expected;
  expected.state = "syncing";
  expected.global_bytes = 1;
  expected.in_sync_bytes = 2;
  expected.need_bytes = 3;
  expected.global_files = 4;
  expected.in_sync_files = 5;
  expected.need_files = 6;
  EXPECT_EQ(*status, expected);
}

TEST(FolderStatusReader, StateIsUnknownUnlessAText) {
  // Valid JSON that is not an object, or a state that is not a string, leaves the default
  // FolderStatus. The last check shows that an empty string is still taken as the state.
  for (const char* body : {R"({})", R"({"state":3})", R"({"state":null})", R"([])", R"("idle")", "null", "7"}) {
    const auto status = read_folder_counts(body);
    ASSERT_TRUE(status) << body;
    EXPECT_EQ(*status, FolderStatus{}) << body;
  }
  EXPECT_EQ(read_folder_counts(R"({"state":""})")->state, "");
}

TEST(FolderStatusReader, AStatusBodyThatIsNotJsonIsTheDecodingError) {
  // Anything that is not exactly one JSON value fails with the one fixed message. This includes an
  // empty body, a truncated object and two objects in a row.
  for (const char* body : {"no such folder", "", "{\"state\":", "{} {}", "<html></html>"}) {
    const auto status = read_folder_counts(body);
    ASSERT_FALSE(status) << body;
    EXPECT_EQ(status.error(), "error decoding response body") << body;
  }
}

struct ConnectedCase {
  const char* name;
  const char* body;
  bool expected;
};

TEST(FolderStatusReader, ConnectedOnlyForTheServersDeviceWithTheValueTrue) {
  // connected is true only along one path: connections, then the member named exactly by the
  // device ID, then a connected member holding JSON true. Every other shape, and text that is not
  // JSON, gives false rather than an error.
  const ConnectedCase cases[] = {
      {"connected", R"({"connections":{"SRV":{"connected":true}}})", true},
      {"among others", R"({"connections":{"A":{"connected":false},"SRV":{"connected":true,"paused":false}},"total":{}})", true},
      {"not connected", R"({"connections":{"SRV":{"connected":false}}})", false},
      {"text true", R"({"connections":{"SRV":{"connected":"true"}}})", false},
      {"number 1", R"({"connections":{"SRV":{"connected":1}}})", false},
      {"device missing", R"({"connections":{"OTHER":{"connected":true}}})", false},
      {"device id case differs", R"({"connections":{"srv":{"connected":true}}})", false},
      {"device not an object", R"({"connections":{"SRV":true}})", false},
      {"connections an array", R"({"connections":[{"SRV":{"connected":true}}]})", false},
      {"connections missing", R"({"SRV":{"connected":true}})", false},
      {"not an object", R"([1])", false},
      {"not JSON", "CSRF Error", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_connected(c.body, "SRV"), c.expected) << c.name;
}

// read_folder_status joins both replies: the counters and state come from the first, and connected
// comes from the second for the given device.
TEST(FolderStatusReader, BothRepliesTogether) {
  const auto status = read_folder_status(R"({"state":"idle","needFiles":2})",
                                         R"({"connections":{"SRV":{"connected":true}}})", "SRV");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "idle");
  EXPECT_EQ(status->need_files, 2);
  EXPECT_TRUE(status->connected);
  // A status body that is not JSON fails the whole read with the decoding error, even though the
  // connections body parses.
  EXPECT_EQ(read_folder_status("nope", "{}", "SRV").error(), "error decoding response body");
}

}  // namespace
}  // namespace zv::syncthing
