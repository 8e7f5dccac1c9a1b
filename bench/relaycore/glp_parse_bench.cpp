// Parses a mixed stream of GLP lines, in reads of about 4096 characters as a TCP client would
// deliver them, through stub command handlers; prints the parsing rate of one thread.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "relaycore/GLPUnit.h"

namespace {

std::wstring WithChecksum(const std::wstring& Line) {
  unsigned sum = 0;
  for (wchar_t c : Line) sum += c;
  wchar_t hex[3];
  swprintf(hex, 3, L"%02X", sum & 0xFF);
  return Line + hex;
}

std::vector<std::wstring> MixedLines() {
  return {
      L"W\\5\\7\\Name\\John Smith\\Title\\Reporter\\\\",
      WithChecksum(L"W\\12\\3\\First value\\Second value\\\\"),
      L"U\\5\\3\\Updated text\\\\",
      WithChecksum(L"V\\6\\1\\\\"),
      L"X\\READ\\12\\1\\2\\\\",
      L"X\\CUE\\{6F9619FF-8B86-D011-B42D-00C04FC964FF}\\\\",
      L"X\\TEMPLATEDATA\\7\\Name\\Smith\\Role\\Host\\\\",
      L"X\\UPNEXT\\44\\\\",
      L"X\\CLEAR\\1\\\\",
      L"Y\\\xC1\xC2\xF8\\\\",
      L"\x02"
      L"15\xF8\x02",
      L"y\\",
      L"smhp\\\\",
      L"M\\c:/shows/news.tpr\\\\",
      L"w\\1\\5\\7\\a\\b\\\\",
      L"W\\9\\1\\Z\x00C3\x00BCrich\\\\",  // UTF-8 bytes as decoded in code page 1252
      L"Q\\1\\\\",
      L"X\\GPI\\2\\5\\\\",
  };
}

}  // namespace

int main() {
  TGLP glp;
  long long records = 0;
  long long logLines = 0;
  glp.SetOnLogMessage([&](void*, const std::wstring&, const std::wstring&) { ++logLines; });
  glp.SetOnBeforeCommand([](TGLP*) {});
  glp.SetOnCommand([&](TGLP*, PCommandRecord) { ++records; });
  glp.SetOnAfterCommand([](TGLP*, std::wstring&) {});

  // One read's worth of text, ending in the middle of a line as reads do.
  const std::vector<std::wstring> lines = MixedLines();
  std::wstring stream;
  long long linesInStream = 0;
  for (size_t i = 0; stream.size() < 64 * 1024; ++i) {
    stream += lines[i % lines.size()] + L"\r\n";
    ++linesInStream;
  }

  const size_t readSize = 4096;
  const long long targetLines = 3000000;
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  std::wstring buffer;
  std::wstring reply;
  long long parsed = 0;
  size_t replyBytes = 0;
  QueryPerformanceCounter(&start);
  while (parsed < targetLines) {
    for (size_t pos = 0; pos < stream.size(); pos += readSize) {
      buffer.append(stream, pos, readSize);
      reply.clear();
      glp.ProcessBuffer(buffer, reply);
      replyBytes += reply.size();
    }
    parsed += linesInStream;
  }
  QueryPerformanceCounter(&stop);

  const double seconds = double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart);
  std::printf("lines: %lld\n", parsed);
  std::printf("records: %lld\n", records);
  std::printf("log lines: %lld\n", logLines);
  std::printf("reply characters: %zu\n", replyBytes);
  std::printf("time: %.3f s\n", seconds);
  std::printf("lines per second: %.0f\n", double(parsed) / seconds);
  return buffer.empty() ? 0 : 1;
}
