// The conformance table (tests/platform/conformance_table.h) against Wine's
// Direct3D 9, both architectures, through rillora-conformance.exe. Wine
// accepts almost every call, so its answers are evidence of nothing: where
// they differ from the table the test records the row (printed, and as a
// test property) instead of failing. It fails when the program does not run
// or a row's line is missing.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "conformance_table.h"
#include "wine_support.h"

namespace {

using namespace wine_test;

struct Answer {
  unsigned long result = 0;
  int pointer = 0;
  unsigned long centre = 0;
};

// The ROW lines of the program's output, by row name.
std::map<std::string, Answer> ReadRows(const std::string& out) {
  std::map<std::string, Answer> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    char name[128] = {};
    Answer a;
    unsigned long expected = 0;
    if (std::sscanf(line.c_str(), "ROW %127s result=0x%lx expected=0x%lx pointer=%d centre=0x%lx", name, &a.result,
                    &expected, &a.pointer, &a.centre) == 5) {
      rows[name] = a;
    }
  }
  return rows;
}

std::string Hex(unsigned long v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", v);
  return text;
}

class WineConformance : public ::testing::TestWithParam<const char*> {};

TEST_P(WineConformance, EveryRowRunsAndDifferencesAreRecorded) {
  WINE_OR_SKIP(build, GetParam());
  const std::string exe = build.dir + "/rillora-conformance.exe";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "no " << exe << " (the Windows build predates it)";
  const previewtest::ProcessResult run = Wine::Get().Run(exe, {}, 300);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::map<std::string, Answer> rows = ReadRows(run.out);
  int differing = 0;
  std::string table;
  for (const conformance::Row& row : conformance::kRows) {
    const auto found = rows.find(row.name);
    ASSERT_NE(found, rows.end()) << "no line for " << row.name << "\n" << run.out;
    const unsigned long expected = static_cast<unsigned long>(static_cast<uint32_t>(row.expected));
    const Answer& wine = found->second;
    // The picture a draw or clear leaves (red, green, blue), where the row
    // has one.
    long picture = -1;
    if (row.leaves == conformance::Leaves::kDrawn) picture = conformance::kTriangleColour & 0xFFFFFF;
    if (row.leaves == conformance::Leaves::kCleared) picture = conformance::kClearColour & 0xFFFFFF;
    const bool drawsOrClears = row.call == conformance::Call::kClear || row.call == conformance::Call::kDraw ||
                               row.call == conformance::Call::kDrawFvf || row.call == conformance::Call::kDrawLocked;
    if (row.leaves == conformance::Leaves::kNothing && drawsOrClears) picture = conformance::kBackground & 0xFFFFFF;
    const bool samePicture = picture < 0 || static_cast<unsigned long>(picture) == wine.centre;
    if (wine.result == expected && samePicture) continue;
    ++differing;
    table += "  " + std::string(row.name) + ": table " + Hex(expected) + ", Wine " + Hex(wine.result) +
             ", centre pixel " + Hex(wine.centre) + (samePicture ? "" : " (table: " + Hex(picture) + ")") + "\n";
    RecordProperty(row.name, "Wine " + Hex(wine.result) + ", table " + Hex(expected));
  }
  std::printf("Wine (%s) differs from the conformance table in %d of %zu rows:\n%s", GetParam(), differing,
              std::size(conformance::kRows), table.c_str());
}

INSTANTIATE_TEST_SUITE_P(BothArchitectures, WineConformance, ::testing::Values("x64", "x86"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
