#include "foundation/ovCPUInfo.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(CPUInfo, CountsAreSane) {
  EXPECT_GE(LogicalProcessorCount(), 1);
  EXPECT_GE(PhysicalProcessorCount(), 1);
  EXPECT_LE(PhysicalProcessorCount(), LogicalProcessorCount());
  EXPECT_EQ(LogicalProcessorCount(), GetLogicalProcessorCount());
  EXPECT_GE(GetCoresPerPackage(), 1);
  EXPECT_GE(GetMaxCPUIDLeaf(), 1);
}

TEST(CPUInfo, MeasuringRestoresTheThreadAffinity) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  DWORD_PTR lowest = process_mask & (~process_mask + 1);
  HANDLE thread = GetCurrentThread();
  DWORD_PTR original = SetThreadAffinityMask(thread, lowest);
  ASSERT_NE(original, 0u);
  GetPhysicalProcessorCount();
  EXPECT_EQ(SetThreadAffinityMask(thread, original), lowest);
}

TEST(CPUInfo, CountsDistinctCores) {
  const std::vector<uint32_t> eight = {0, 1, 2, 3, 4, 5, 6, 7};
  // 8 logical processors forming 4 hyper-threaded cores.
  EXPECT_EQ(CountDistinctCores(eight, 8, 4), 4);
  // A package that announces room for 16 logical processors on 8 cores: still 2 per core.
  EXPECT_EQ(CountDistinctCores(eight, 16, 8), 4);
  // One logical processor per core: every processor is a core.
  EXPECT_EQ(CountDistinctCores(eight, 4, 4), 8);
  EXPECT_EQ(CountDistinctCores({0, 2, 4, 6}, 1, 1), 4);
  // Three threads per core round up to a mask of four.
  EXPECT_EQ(CountDistinctCores({0, 1, 2, 4, 5, 6}, 6, 2), 2);
  EXPECT_EQ(CountDistinctCores({}, 8, 4), 0);
}

}  // namespace
