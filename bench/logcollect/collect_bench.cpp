// Collects one folder tree into the collector's archive and uploads it, timing both;
// with "memory" it only collects and reports the peak working set. Driven by
// collect_bench.py, which prints the figures of zip and curl beside these.
//   collect_bench.exe <tree folder> <ftp host:port> [memory]

#include "logcollect/tsLogCollect.h"
#include "logcollect/tsRegIniFile.h"

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

double Seconds(const LARGE_INTEGER& From, const LARGE_INTEGER& To) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(To.QuadPart - From.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count < 3) {
    std::printf("usage: collect_bench <tree folder> <ftp host:port> [memory]\n");
    return 2;
  }
  const std::wstring tree = args[1];
  const bool memoryOnly = count > 3 && std::wstring(args[3]) == L"memory";
  TRegIniFile settings(L"Software\\Kestrane\\tsLogTool");
  settings.WriteString(L"info", L"ftphost", args[2]);
  settings.WriteString(L"info", L"ntp",
                       L"127.0.0.1:9");  // no time server: the bench measures packing
  LocalFree(args);

  TCollectLog collector([](TCollectLog*, const std::wstring&) {});
  collector.Initialize();
  collector.SetStation(L"BENCH");
  collector.SetDesc(L"Collect");
  collector.Apps().Add(L"Bench tree", L"", tree);

  LARGE_INTEGER start, collected, uploaded;
  QueryPerformanceCounter(&start);
  if (!collector.CollectLogs()) return 1;
  QueryPerformanceCounter(&collected);
  const std::wstring archive = collector.ZipName();
  std::printf("archive: %ls\n", archive.c_str());
  std::printf("archive size: %lld bytes\n", static_cast<long long>(collector.ZipfileSize()));
  if (memoryOnly) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    std::printf("collect seconds with 1 GB file: %.2f s\n", Seconds(start, collected));
    std::printf("peak memory: %.1f MB\n",
                static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0));
    DeleteFileW(archive.c_str());
    return 0;
  }
  collector.UpLoadFile();
  QueryPerformanceCounter(&uploaded);
  std::printf("collect seconds: %.2f s\n", Seconds(start, collected));
  std::printf("upload seconds: %.2f s\n", Seconds(collected, uploaded));
  return 0;
}
