// Feeds the GLP parser 200 MB of hostile input in reads of 64 KiB, as a TCP peer could send it:
// text without any line end, long lines of repeated take offline keys, and random bytes. Prints
// the characters parsed per second and the process's peak memory, next to the rate of ordinary
// lines through the same path.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "relaycore/GLPUnit.h"

namespace {

constexpr size_t ReadSize = 64 * 1024;
constexpr size_t HostileTotal = 200u * 1024 * 1024;

// One read's worth of a repeating pattern, so the input never has to be held in memory.
class TPatternSource {
public:
  explicit TPatternSource(std::wstring Pattern) : FPattern(std::move(Pattern)) {}
  void NextRead(std::wstring& Read) {
    Read.clear();
    while (Read.size() < ReadSize) {
      const size_t take = std::min(ReadSize - Read.size(), FPattern.size() - FPos);
      Read.append(FPattern, FPos, take);
      FPos = (FPos + take) % FPattern.size();
    }
  }

private:
  std::wstring FPattern;
  size_t FPos = 0;
};

std::wstring NoLineEnds() { return std::wstring(1 << 20, L'A'); }

std::wstring TakeOfflineLines() {
  const std::wstring line =
      L"Y\\" + std::wstring(4000, L'A') + std::wstring(4000, wchar_t{0xCA}) + L"\\\\\r\n";
  std::wstring text;
  while (text.size() < (1 << 20)) text += line;
  return text;
}

std::wstring RandomBytes() {
  std::mt19937 random(23);
  std::uniform_int_distribution<int> byte(0, 255);
  std::wstring text(1 << 20, L'\0');
  for (wchar_t& c : text) c = static_cast<wchar_t>(byte(random));
  return text;
}

std::wstring OrdinaryLines() {
  const wchar_t* lines[] = {
      L"W\\5\\7\\Name\\John Smith\\Title\\Reporter\\\\",
      L"U\\5\\3\\Updated text\\\\",
      L"X\\READ\\12\\1\\2\\\\",
      L"X\\CUE\\{6F9619FF-8B86-D011-B42D-00C04FC964FF}\\\\",
      L"X\\TEMPLATEDATA\\7\\Name\\Smith\\Role\\Host\\\\",
      L"Y\\\xC1\xC2\xF8\\\\",
      L"V\\6\\1\\\\",
      L"y\\",
  };
  std::wstring text;
  for (size_t i = 0; text.size() < (1 << 20); ++i) {
    text += lines[i % (sizeof lines / sizeof lines[0])];
    text += L"\r\n";
  }
  return text;
}

double Seconds(const LARGE_INTEGER& Start, const LARGE_INTEGER& Stop) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(Stop.QuadPart - Start.QuadPart) / double(frequency.QuadPart);
}

// Characters per second of Total characters taken from the sources in turn, one read each.
double Feed(TGLP& Glp, TPatternSource* Sources, size_t SourceCount, size_t Total,
            size_t& LargestBuffer) {
  std::wstring buffer;
  size_t searched = 0;
  std::wstring read;
  std::wstring reply;
  LARGE_INTEGER start, stop;
  QueryPerformanceCounter(&start);
  for (size_t fed = 0, turn = 0; fed < Total; fed += ReadSize, ++turn) {
    Sources[turn % SourceCount].NextRead(read);
    buffer += read;
    reply.clear();
    Glp.ProcessBuffer(buffer, searched, reply);
    LargestBuffer = std::max(LargestBuffer, buffer.size());
  }
  QueryPerformanceCounter(&stop);
  return double(Total) / Seconds(start, stop);
}

}  // namespace

int main() {
  TGLP glp;
  long long records = 0;
  glp.SetOnLogMessage([](void*, const std::wstring&, const std::wstring&) {});
  glp.SetOnCommand([&](TGLP*, PCommandRecord) { ++records; });
  glp.SetOnAfterCommand([](TGLP*, std::wstring&) {});
  glp.SetRateWarningWriter([](const std::wstring&) {});

  size_t largestBuffer = 0;
  TPatternSource ordinary[] = {TPatternSource(OrdinaryLines())};
  const double ordinaryRate = Feed(glp, ordinary, 1, HostileTotal / 4, largestBuffer);

  TPatternSource hostile[] = {TPatternSource(NoLineEnds()), TPatternSource(TakeOfflineLines()),
                              TPatternSource(RandomBytes())};
  largestBuffer = 0;
  records = 0;
  const double hostileRate = Feed(glp, hostile, 3, HostileTotal, largestBuffer);

  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);

  std::printf("hostile records: %lld\n", records);
  std::printf("largest unfinished buffer: %zu characters\n", largestBuffer);
  std::printf("ordinary characters per second: %.0f\n", ordinaryRate);
  std::printf("hostile characters per second: %.0f\n", hostileRate);
  std::printf("hostile to ordinary rate: %.2f\n", hostileRate / ordinaryRate);
  std::printf("peak memory: %.1f MB\n", double(memory.PeakWorkingSetSize) / (1024.0 * 1024.0));
  return largestBuffer <= 6000 ? 0 : 1;
}
