// A monitoring service for the relay's end-to-end tests, as a process of its own: it listens on a
// free loopback port (printed first as "port N"), logs the agents in and prints every packet it
// receives, one a line, as "packet TYPE SUBTYPE XML" (line breaks of the document become
// blanks). It ends when its standard input ends or says "quit".

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "foundation/ovStringTools.h"
#include "support/FakeMonitorService.h"

namespace {

// The agent's built-in login secret: a fresh prefix has none in the registry.
const wchar_t* const BuiltInSecret = L"Kst4Mon!";

void Say(const std::wstring& Line) {
  std::wstring Flat = Line;
  for (wchar_t& C : Flat)
    if (C == L'\r' || C == L'\n') C = L' ';
  const std::string Bytes = WideToUtf8(Flat);
  std::fwrite(Bytes.data(), 1, Bytes.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  TFakeMonitorService Service(BuiltInSecret);
  if (Service.Port() == 0) {
    Say(L"cannot listen");
    return 1;
  }
  Say(L"port " + std::to_wstring(Service.Port()));
  std::atomic<bool> Ending{false};
  std::thread Printer([&] {
    size_t Printed = 0;
    for (;;) {
      const bool Last = Ending.load();
      const std::vector<TServicePacket> Packets = Service.Packets();
      for (; Printed < Packets.size(); ++Printed) {
        const TServicePacket& P = Packets[Printed];
        Say(L"packet " + P.Type + L" " + P.SubType + L" " + P.Xml);
      }
      if (Last) return;
      Sleep(50);
    }
  });
  std::string Command;
  while (std::getline(std::cin, Command) && Command.rfind("quit", 0) != 0) {
  }
  Ending = true;
  Printer.join();
  return 0;
}
