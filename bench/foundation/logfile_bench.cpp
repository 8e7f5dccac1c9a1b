// Four threads log through the process-wide log: the cost of one LogMsg call for the
// caller, and how many entries per second reach the file.

#include "foundation/ovLogFile.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const int ThreadCount = 4;
const int CallsPerThread = 50000;

double Seconds(LONGLONG Ticks, LONGLONG Frequency) {
  return static_cast<double>(Ticks) / static_cast<double>(Frequency);
}

// Entry lines in the log files of Folder (each file's header line not counted).
long long CountEntries(const std::wstring& Folder) {
  long long Lines = 0;
  WIN32_FIND_DATAW Data;
  // Folder ends in a backslash, so the pattern matches the .log files directly inside it. If there
  // are none, the count is 0.
  HANDLE Find = FindFirstFileW((Folder + L"*.log").c_str(), &Data);
  if (Find == INVALID_HANDLE_VALUE) return 0;
  do {
    HANDLE File = CreateFileW((Folder + Data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened is skipped. The continue jumps straight to the FindNextFileW
    // condition, so no header line is subtracted for it.
    if (File == INVALID_HANDLE_VALUE) continue;
    std::vector<char> Buf(1 << 16);
    DWORD Done = 0;
    // Reads in 64 KiB chunks and counts newlines. The loop ends on a failed read, or when Done is
    // 0 at end of file.
    while (ReadFile(File, Buf.data(), static_cast<DWORD>(Buf.size()), &Done, nullptr) && Done)
      Lines += std::count(Buf.begin(), Buf.begin() + Done, '\n');
    CloseHandle(File);
    --Lines;
  } while (FindNextFileW(Find, &Data));
  FindClose(Find);
  return Lines;
}

void RemoveFolder(const std::wstring& Folder) {
  WIN32_FIND_DATAW Data;
  HANDLE Find = FindFirstFileW((Folder + L"*").c_str(), &Data);
  if (Find != INVALID_HANDLE_VALUE) {
    do {
      // Directory entries, "." and ".." among them, are skipped. Only plain files are deleted
      // before the folder itself is removed.
      if (!(Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW((Folder + Data.cFileName).c_str());
    } while (FindNextFileW(Find, &Data));
    FindClose(Find);
  }
  RemoveDirectoryW(Folder.c_str());
}

}  // namespace

int main() {
  wchar_t Temp[MAX_PATH];
  GetTempPathW(MAX_PATH, Temp);
  const std::wstring Folder = std::wstring(Temp) + L"ovlog_bench\\";
  RemoveFolder(Folder);

  LARGE_INTEGER Frequency;
  QueryPerformanceFrequency(&Frequency);
  if (!InitLogFile(Folder, L"LogBench", L"v1.0 build 1", lrDaily, 31, 0, false)) return 1;

  // Each thread has its own preallocated vector and writes only its own slots. That way the timed
  // loop needs no lock and no allocation.
  std::vector<std::vector<LONGLONG>> Durations(ThreadCount, std::vector<LONGLONG>(CallsPerThread));
  LARGE_INTEGER Start, Stop;
  // Start is taken before the threads are created, so thread start-up counts toward the posting
  // time and the rate.
  QueryPerformanceCounter(&Start);
  std::vector<std::thread> Threads;
  for (int T = 0; T < ThreadCount; ++T) {
    Threads.emplace_back([T, &Durations] {
      const std::wstring Text =
          L"worker " + std::to_wstring(T) + L" reports a connection state change, entry ";
      for (int I = 0; I < CallsPerThread; ++I) {
        // The message is built before Before is read, so only the LogMsg call falls inside the
        // timed window.
        const std::wstring Msg = Text + std::to_wstring(I);
        LARGE_INTEGER Before, After;
        QueryPerformanceCounter(&Before);
        LogMsg(Msg, ilInfo, 1);
        QueryPerformanceCounter(&After);
        Durations[T][I] = After.QuadPart - Before.QuadPart;
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  LARGE_INTEGER Posted;
  QueryPerformanceCounter(&Posted);
  DoneLogFile();  // returns once every entry is in the file
  QueryPerformanceCounter(&Stop);

  std::vector<LONGLONG> All;
  for (const auto& D : Durations) All.insert(All.end(), D.begin(), D.end());
  std::nth_element(All.begin(), All.begin() + All.size() / 2, All.end());
  const double MedianUs = Seconds(All[All.size() / 2], Frequency.QuadPart) * 1e6;
  double Sum = 0;
  for (LONGLONG D : All) Sum += Seconds(D, Frequency.QuadPart);
  // After the sort, p90 reads index 200,000*9/10 = 180,000 and p99 reads index 198,000.
  std::sort(All.begin(), All.end());
  std::printf("mean call: %.2f us\n", Sum / All.size() * 1e6);
  std::printf("p90 call: %.2f us\n", Seconds(All[All.size() * 9 / 10], Frequency.QuadPart) * 1e6);
  std::printf("p99 call: %.2f us\n", Seconds(All[All.size() * 99 / 100], Frequency.QuadPart) * 1e6);
  const double Total = static_cast<double>(ThreadCount) * CallsPerThread;
  // The rate covers the span from Start to Stop, drain included. For example, 200,000 entries in 4
  // s give 50,000 per second.
  const double PerSecond = Total / Seconds(Stop.QuadPart - Start.QuadPart, Frequency.QuadPart);

  // Counted before RemoveFolder deletes the files. A count below Total means some posted entries
  // never reached a file.
  const long long Written = CountEntries(Folder);
  RemoveFolder(Folder);
  std::printf("entries posted: %.0f\n", Total);
  std::printf("entries in the file: %lld\n", Written);
  std::printf("posting time: %.3f s\n",
              Seconds(Posted.QuadPart - Start.QuadPart, Frequency.QuadPart));
  std::printf("drain after posting: %.3f s\n",
              Seconds(Stop.QuadPart - Posted.QuadPart, Frequency.QuadPart));
  std::printf("median call: %.2f us\n", MedianUs);
  std::printf("entries per second: %.0f\n", PerSecond);
  return 0;
}
