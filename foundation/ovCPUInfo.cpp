/*
 * Counts the processors the process may use. Logical ones come from the affinity mask. Physical
 * cores come from pinning the current thread to each allowed processor in turn, reading its APIC
 * id through CPUID and grouping the ids by core. Both counts are computed once into a
 * function-local static, which a namespace-scope object fills before main; the Get functions
 * measure afresh on every call.
 */
#include "foundation/ovCPUInfo.h"

#include <windows.h>

#include <algorithm>
#include <cpuid.h>
#include <string_view>

namespace {

struct TCPUIDRegs {
  uint32_t EAX = 0, EBX = 0, ECX = 0, EDX = 0;
};

TCPUIDRegs CPUID(uint32_t Leaf, uint32_t SubLeaf = 0) {
  TCPUIDRegs r;
  __cpuid_count(Leaf, SubLeaf, r.EAX, r.EBX, r.ECX, r.EDX);
  return r;
}

int CountBits(DWORD_PTR Mask) {
  int count = 0;
  // Each step clears the lowest set bit, so the loop runs once per set bit.
  for (; Mask != 0; Mask &= Mask - 1) ++count;
  return count;
}

const int kMaskBits = static_cast<int>(sizeof(DWORD_PTR) * 8);

struct TProcessorCounts {
  int Logical;
  int Physical;
};

const TProcessorCounts& Counts() {
  static const TProcessorCounts counts = {GetLogicalProcessorCount(), GetPhysicalProcessorCount()};
  return counts;
}

// Measures when the program starts, before main runs.
const struct TCPUInfoStartup {
  TCPUInfoStartup() { Counts(); }
} CPUInfoStartup;

}  // namespace

int LogicalProcessorCount() { return Counts().Logical; }

int PhysicalProcessorCount() { return Counts().Physical; }

int GetLogicalProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
    return CountBits(process_mask);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

int GetMaxCPUIDLeaf() { return static_cast<int>(CPUID(0).EAX); }

bool IsHyperThreadingCPU() {
  TCPUIDRegs leaf0 = CPUID(0);
  char vendor[13] = {};
  const uint32_t parts[3] = {leaf0.EBX, leaf0.EDX, leaf0.ECX};
  // The 12-character vendor string is EBX, EDX and ECX in that order, each register's bytes from
  // lowest to highest.
  for (int i = 0; i < 12; ++i) vendor[i] = static_cast<char>(parts[i / 4] >> (8 * (i % 4)));
  return std::string_view(vendor) == "GenuineIntel" && (CPUID(1).EDX & (1u << 28)) != 0;
}

int GetLogicalPerPackage() { return static_cast<int>((CPUID(1).EBX >> 16) & 0xFF); }

int GetCoresPerPackage() {
  if (GetMaxCPUIDLeaf() < 4) return 1;
  return static_cast<int>((CPUID(4, 0).EAX >> 26) & 0x3F) + 1;
}

int GetAPICID() { return static_cast<int>((CPUID(1).EBX >> 24) & 0xFF); }

int CountDistinctCores(const std::vector<uint32_t>& APICIDs, uint32_t LogicalPerPackage,
                       uint32_t CoresPerPackage) {
  uint32_t per_core =
      CoresPerPackage == 0 ? LogicalPerPackage : LogicalPerPackage / CoresPerPackage;
  int shift = 0;
  while (shift < 8 && (1u << shift) < per_core) ++shift;
  const uint32_t core_mask = 0xFFu << shift;
  std::vector<uint32_t> cores;
  for (uint32_t id : APICIDs) {
    uint32_t core = id & core_mask;
    if (std::find(cores.begin(), cores.end(), core) == cores.end()) cores.push_back(core);
  }
  return static_cast<int>(cores.size());
}

int GetPhysicalProcessorCount() {
  int result = 0;
  int cores_per_package = GetCoresPerPackage();
  if (IsHyperThreadingCPU() || cores_per_package > 1) {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    HANDLE thread = GetCurrentThread();
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
      // SetThreadAffinityMask returns the prior mask, or 0 on failure; that prior mask is restored
      // after the loop.
      DWORD_PTR previous = SetThreadAffinityMask(thread, process_mask);
      if (previous != 0) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < kMaskBits; ++i) {
          DWORD_PTR one = DWORD_PTR(1) << i;
          if ((process_mask & one) == 0) continue;
          // A processor the thread cannot be pinned to is skipped and not counted.
          if (SetThreadAffinityMask(thread, one) == 0) continue;
          Sleep(0);  // let the scheduler move the thread to that processor
          ids.push_back(static_cast<uint32_t>(GetAPICID()));
        }
        SetThreadAffinityMask(thread, previous);
        result = CountDistinctCores(ids, static_cast<uint32_t>(GetLogicalPerPackage()),
                                    static_cast<uint32_t>(cores_per_package));
      }
    }
  }
  // A result of zero, from a processor with neither feature or from a failed measurement, falls
  // back to the logical count.
  return result > 0 ? result : GetLogicalProcessorCount();
}
