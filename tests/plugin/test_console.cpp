/*
 * ConsolePrint formats its arguments printf-style and adds the "--- Orbelo: " prefix. The tests
 * expect each full line, prefix included, to be cut to 1023 characters: 12 for the prefix and 1011
 * of text.
 */
#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "utilities.h"

namespace {

TEST(ConsolePrint, PrefixesTheFormattedLine) {
  host::ClearConsole();
  ConsolePrint("Version %s (%s) is ready!", "2.3.1", "011");
  ConsolePrint(">>> Logo %ld %ld cpp %ld", 256L, 128L, 4L);
  ASSERT_EQ(host::ConsoleLines().size(), 2u);
  EXPECT_EQ(host::ConsoleLines()[0], "--- Orbelo: Version 2.3.1 (011) is ready!");
  EXPECT_EQ(host::ConsoleLines()[1], "--- Orbelo: >>> Logo 256 128 cpp 4");
}

TEST(ConsolePrint, CutsALongLineTo1023Characters) {
  host::ClearConsole();
  const std::string text(2000, 'x');
  ConsolePrint("%s", text.c_str());
  ASSERT_EQ(host::ConsoleLines().size(), 1u);
  const std::string& line = host::ConsoleLines()[0];
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.rfind("--- Orbelo: ", 0), 0u);
  EXPECT_EQ(line.substr(12), std::string(1023 - 12, 'x'));
}

}  // namespace
