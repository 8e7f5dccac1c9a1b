// Hosts a TGLP as the relay does, for glp_serial_test.py, which plays the GLP sender on the far
// end of a Linux pseudo-terminal mapped as a COM port. The engine connection goes to a fake
// engine, the external-update link to a fake engine of its own, both in this process. The
// parser's clock moves only by "advance". Commands come one per line on standard input; a reader
// thread hands them to the main thread, which pumps messages, so the serial receive events
// arrive there as in the relay. Every answer is one line on standard output:
//
//   init PORT DATATIMEOUT FORMAT   settings, then TGLP.Init; answers "init 1|0"
//   deinit                         TGLP.DeInit; answers "deinit"
//   advance MS                     moves the parser's clock; answers "advanced"
//   xrequest TAKEID DATAID         the link's engine sends an x-request without fields;
//                                  answers "xrequest sent"
//   packets                        "packet SUBTYPE BODY" for each engine packet, then "packets end"
//   responses                      "response BODY" for each x-response, then "responses end"
//   quit                           answers "bye"
//
// Besides: "rx COUNT" for each serial receive event before it is parsed, "log TEXT" for each log
// line of the relay core (UTF-8).

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "foundation/ovStringTools.h"
#include "net/support/NetTestTools.h"
#include "relaycore/ConnectionUnit.h"
#include "relaycore/GLPUnit.h"
#include "support/FakeEngine.h"
#include "support/FakeLinkEngine.h"
#include "tests/support/ProbeCommands.h"

namespace {

std::mutex SayLock;
std::atomic<uint64_t> Clock{100000};

void Say(const std::string& Line) {
  std::lock_guard<std::mutex> guard(SayLock);
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

std::string Utf8(const std::wstring& Text) { return WideToCodePage(Text, CP_UTF8); }

class TRelay {
public:
  TRelay() {
    FConnection.SetRemoteHost(L"127.0.0.1");
    FConnection.SetRemotePort(FEngine.Port());
    FConnection.Start();
    FGLP.SetTickSource([] { return Clock.load(); });
    FGLP.SetOnLogMessage(
        [](void*, const std::wstring& Msg, const std::wstring&) { Say("log " + Utf8(Msg)); });
    FGLP.SetOnBeforeCommand([this](TGLP*) { FConnection.BeforeCommand(); });
    FGLP.SetOnCommand([this](TGLP*, PCommandRecord R) { FConnection.AddCommand(std::move(R)); });
    FGLP.SetOnAfterCommand(
        [this](TGLP*, std::wstring& Reply) { Reply = FConnection.AfterCommand(); });
    FGLP.Comport().OnRxChar = [this](TCustomComPort* Sender, int Count) {
      Say("rx " + std::to_string(Count));
      FGLP.SerialRxChar(Sender, Count);
    };
    FGLP.SetTCPPort(0);
    FGLP.SetTamsolinHost(L"127.0.0.1");
    FGLP.SetTamsolinPort(FLinkEngine.Port());
  }
  ~TRelay() {
    FGLP.DeInit();
    FConnection.Stop();
  }

  void Run(const std::string& Line) {
    std::istringstream args(Line);
    std::string command;
    args >> command;
    if (command == "init") {
      int port = 0, dataTimeOut = 0, format = 0;
      args >> port >> dataTimeOut >> format;
      FGLP.Comport().SetPort(static_cast<uint16_t>(port));
      FGLP.SetDataTimeOut(dataTimeOut);
      FGLP.SetIncomingDataFormat(static_cast<TIncomingDataFormat>(format));
      WaitUntil([&] { return FConnection.Connected(); });
      const bool opened = FGLP.Init();
      WaitUntil([&] { return FLinkEngine.Count(L"register") > 0; });
      Say(std::string("init ") + (opened ? "1" : "0"));
    } else if (command == "deinit") {
      FGLP.DeInit();
      Say("deinit");
    } else if (command == "advance") {
      uint64_t ms = 0;
      args >> ms;
      Clock += ms;
      Say("advanced");
    } else if (command == "xrequest") {
      int32_t takeID = 0;
      std::string dataID;
      args >> takeID >> dataID;
      auto packet = NewXMLPacket(L"glpx", L"x-request");
      packet->Data().WriteElement(L"takeid", takeID);
      packet->Data().WriteElement(L"dataid", Utf8ToWide(dataID));
      packet->Data().WriteElement(L"descid", std::wstring(L"Desc"));
      packet->Data().CreateElement(L"fields", std::wstring());
      packet->Data().CloseElement();
      Say(FLinkEngine.Send(*packet) ? "xrequest sent" : "xrequest failed");
    } else if (command == "packets") {
      for (const auto& packet : FEngine.Packets())
        Say("packet " + Utf8(packet.SubType) + " " + Utf8(packet.Body));
      Say("packets end");
    } else if (command == "responses") {
      for (const auto& packet : FLinkEngine.Received(L"x-response"))
        Say("response " + Utf8(packet.Body));
      Say("responses end");
    }
  }

private:
  TFakeEngine FEngine;
  TFakeLinkEngine FLinkEngine;
  TRemoteConnection FConnection;
  TGLP FGLP;
};

}  // namespace

int main() {
  TProbeCommands Commands;
  {
    TRelay relay;
    Say("ready");
    Commands.Run([&](const std::string& line) { relay.Run(line); });
  }
  Say("bye");
  return 0;
}
