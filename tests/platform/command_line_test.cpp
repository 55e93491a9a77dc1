/*
 * Checks quote_windows_argument against the way the Windows runtime splits a command line back
 * into arguments, both when always quoting and when quoting only where needed.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

// Backslashes are doubled only before a quote, the closing quote included. "C:\dir\" quoted gets
// its final backslash doubled, but it is left bare when quoting only as needed. An empty argument
// is always quoted.
TEST(WindowsCommandLine, ArgumentsAreQuotedAsTheRuntimeSplitsThem) {
  struct Row {
    const char* argument;
    const char* always;
    const char* when_needed;
  };
  const Row rows[] = {
      {"plain", "\"plain\"", "plain"},
      {"", "\"\"", "\"\""},
      {"two words", "\"two words\"", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\"", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\"", "\"C:\\my dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\"", "\"a\\\\\\\\\\\"b\""},
      {"dossier partag\u00e9", "\"dossier partag\u00e9\"", "\"dossier partag\u00e9\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quote_windows_argument(row.argument), row.always) << row.argument;
    EXPECT_EQ(quote_windows_argument(row.argument, Quoting::when_needed), row.when_needed) << row.argument;
  }
}

}  // namespace
}  // namespace zv::platform
