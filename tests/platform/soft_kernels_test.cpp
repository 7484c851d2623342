// The software device's tables of vector loops: which ones this processor
// runs, and the choice of table by name (RILLORA_SOFT_KERNELS). The tables'
// bits are held equal by the equality tests, which run every table listed
// here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "soft/isa.h"
#include "soft/kernels.h"
#include "soft_test_support.h"

namespace {

class SoftKernels : public testing::TestWithParam<const char*> {};

// A table the processor lacks is reported skipped, with the reason, so a
// run on an older processor says which builds its equality tests left out.
TEST_P(SoftKernels, EveryTableTheProcessorRuns) {
  const std::string name = GetParam();
  soft::NamedKernels tables[soft::kKernelTableCount];
  soft::ListKernels(tables);
  const soft::Kernels* table = nullptr;
  for (const soft::NamedKernels& t : tables) {
    if (t.name == name) table = t.kernels;
  }
  const bool runs = name == "baseline" || (name == "avx2" && soft::ProcessorHasAvx2()) ||
                    (name == "avx512" && soft::ProcessorHasAvx512());
  EXPECT_EQ(table != nullptr, runs);
  if (table == nullptr) GTEST_SKIP() << "this processor does not run the " << name << " kernels: not tested";
  EXPECT_EQ(std::string(table->name), name);
  std::string problem;
  EXPECT_EQ(&soft::KernelsNamed(name.c_str(), &problem), table);
  EXPECT_EQ(problem, "");
  const std::vector<const soft::Kernels*> tested = soft_test::KernelTables();
  EXPECT_NE(std::find(tested.begin(), tested.end(), table), tested.end());
}

INSTANTIATE_TEST_SUITE_P(Tables, SoftKernels, testing::Values("avx512", "avx2", "baseline"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST(SoftKernelChoice, NoNameIsTheWidestAndABadNameSaysWhy) {
  const std::vector<const soft::Kernels*> tables = soft_test::KernelTables();
  ASSERT_FALSE(tables.empty());
  const soft::Kernels* widest = tables.front();
  std::string problem = "stale";
  EXPECT_EQ(&soft::KernelsNamed(nullptr, &problem), widest);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(&soft::KernelsNamed("", &problem), widest);
  EXPECT_EQ(problem, "");

  EXPECT_EQ(&soft::KernelsNamed("avx1024", &problem), widest);
  EXPECT_EQ(problem, std::string("RILLORA_SOFT_KERNELS=avx1024: not one of avx512, avx2, baseline; using ") +
                         widest->name);
  // Names are exact.
  EXPECT_EQ(&soft::KernelsNamed("AVX2", &problem), widest);
  EXPECT_NE(problem, "");

  // A table this processor lacks falls back to the widest, saying so.
  if (!soft::ProcessorHasAvx512()) {
    EXPECT_EQ(&soft::KernelsNamed("avx512", &problem), widest);
    EXPECT_EQ(problem, std::string("RILLORA_SOFT_KERNELS=avx512: this processor does not run those kernels; using ") +
                           widest->name);
  }
}

}  // namespace
