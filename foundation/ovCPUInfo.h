#pragma once

#include <cstdint>
#include <vector>

// Processor counts of the process, measured once per process (at start-up, or on
// first use when that comes earlier).
int LogicalProcessorCount();
int PhysicalProcessorCount();

// Set bits of the process affinity mask; the system's processor count when the mask
// cannot be read.
int GetLogicalProcessorCount();
int GetMaxCPUIDLeaf();
bool IsHyperThreadingCPU();
int GetLogicalPerPackage();
int GetCoresPerPackage();
// APIC id of the processor the calling thread runs on.
int GetAPICID();
// Distinct cores seen by pinning the thread to each processor of the process in turn;
// GetLogicalProcessorCount when that cannot be measured.
int GetPhysicalProcessorCount();

// The number of distinct cores among APICIDs, where each core holds
// LogicalPerPackage / CoresPerPackage logical processors.
int CountDistinctCores(const std::vector<uint32_t>& APICIDs, uint32_t LogicalPerPackage,
                       uint32_t CoresPerPackage);
