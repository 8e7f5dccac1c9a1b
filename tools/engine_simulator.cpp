// A stand-in for the Tamsolin engine, for trying the relay by hand, its end-to-end tests and its
// benchmark. It listens on a loopback TCP port, reads the relay's framed XML packets and answers
// every "glp" packet but a clear with a "reply" of subtype "1" (success), or of subtype "0" with
// an error text when told to refuse it. A "glpx" registration is logged and needs no answer.
//
//   engine_simulator [PORT] [options]
//     PORT                 the port to listen on; 0 or none: a free port (printed)
//     --refuse=TEXT        refuse the packets whose logged form holds TEXT (e.g. takeid=13)
//     --refuse-every=N     refuse every Nth packet that gets a reply
//     --refuse-text=TEXT   the refusal's text; default "Take <id> does not exist" for packets
//                          with a take id, else "Command <subtype> refused"
//     --delay=MS           wait MS ms before each answer
//     --quiet              no line per packet
//
// It prints one line per event on standard output ("listening on 127.0.0.1:PORT", "connected
// ADDRESS", "glpx register", "engine link ADDRESS", "glp SUBTYPE BODY -> reply 1|0 TEXT",
// "disconnected ADDRESS") and takes commands on standard input, one a line: "drop" closes the
// connections (the relay reconnects), "stop" also stops listening, "start" listens again on the
// same port, "count" prints "packets N refused M", "quit" ends the program (so does Ctrl+C).
//
// The relay makes two links to the engine: its update link registers ("glpx register") and its
// engine link, which carries the commands, sends nothing until the first one. "engine link
// ADDRESS" names the link beside a registered one once both are there: from then on the relay
// sends its commands here instead of answering them "not connected".

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovStringTools.h"
#include "net/ovSocket.h"
#include "net/ovWinsockTools.h"
#include "net/ovXMLClientServer.h"

namespace {

constexpr uint32_t LoopbackAddress = 0x0100007F;  // 127.0.0.1, network byte order
constexpr int64_t FrameLimit = int64_t(64) << 20;

struct TOptions {
  uint16_t Port = 0;
  std::wstring RefusePattern;
  int RefuseEvery = 0;
  std::wstring RefuseText;
  DWORD DelayMs = 0;
  bool Quiet = false;
};

std::mutex OutputLock;

void Say(const std::wstring& Line) {
  const std::string Bytes = WideToUtf8(Line);
  std::lock_guard<std::mutex> Guard(OutputLock);
  std::fwrite(Bytes.data(), 1, Bytes.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The root's children in order: name=text, name{children}, name[attr=value ...].
std::wstring Render(const ovXMLUnicode::TXMLElement& Parent) {
  std::wstring Out;
  for (int32_t i = 0; i < Parent.Count(); ++i) {
    const ovXMLUnicode::TXMLElement& Child = *Parent.GetElement(i);
    if (!Out.empty()) Out += L' ';
    Out += Child.Name;
    if (Child.AttributeCount() > 0) {
      Out += L'[';
      for (int32_t a = 0; a < Child.AttributeCount(); ++a) {
        const ovXMLUnicode::TXMLAttribute& Attr = *Child.Attributes()->GetValue(a);
        Out += (a ? L" " : L"") + Attr.Name + L"=" + Attr.Value;
      }
      Out += L']';
    }
    if (Child.Count() > 0)
      Out += L"{" + Render(Child) + L"}";
    else if (Child.AttributeCount() == 0)
      Out += L"=" + Child.Text().Value;
  }
  return Out;
}

class TEngineSimulator {
public:
  explicit TEngineSimulator(TOptions Options) : FOptions(std::move(Options)) {}
  ~TEngineSimulator() { StopListening(); }

  bool Listen() {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FListener) return true;
    auto Listener = std::make_unique<TdsSocket>();
    Listener->SetAddress(LoopbackAddress);
    Listener->SetPort(FPort ? FPort : FOptions.Port);
    if (!Listener->CreateSocket() || !Listener->Bind() || !Listener->Listen()) {
      Say(L"cannot listen on port " + std::to_wstring(Listener->Port()) + L", error " +
          std::to_wstring(Listener->LastError()));
      return false;
    }
    FPort = Listener->Port();
    FListener = std::move(Listener);
    FAcceptThread = std::thread([this, Listener = FListener.get()] { AcceptLoop(*Listener); });
    Say(L"listening on 127.0.0.1:" + std::to_wstring(FPort));
    return true;
  }

  void StopListening() {
    std::thread Acceptor;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      if (FListener) FListener->Close();
      Acceptor = std::move(FAcceptThread);
    }
    if (Acceptor.joinable()) Acceptor.join();
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FListener.reset();
    }
    DropConnections();
  }

  // Closes every connection and waits for their threads.
  void DropConnections() {
    std::vector<std::unique_ptr<TConnection>> Ending;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      for (auto& Connection : FConnections) Connection->Peer->Close();
      Ending.swap(FConnections);
    }
    for (auto& Connection : Ending) Connection->Thread.join();
  }

  std::wstring Counts() const {
    return L"packets " + std::to_wstring(FPackets.load()) + L" refused " +
           std::to_wstring(FRefused.load());
  }

private:
  struct TConnection {
    std::unique_ptr<TdsSocket> Peer;
    std::wstring Address;
    std::thread Thread;
    std::atomic<bool> Done{false};
    bool Registered = false;  // these two under FLock
    bool Announced = false;
  };

  void AcceptLoop(TdsSocket& Listener) {
    for (;;) {
      std::unique_ptr<TdsSocket> Peer = Listener.AcceptSocket();
      if (!Peer) return;
      Peer->SetLowLatencyOverBandWidth(true);
      const int NoDelay = 1;
      setsockopt(Peer->Socket(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&NoDelay),
                 sizeof(NoDelay));
      const std::wstring Address =
          IPToText(Peer->RemoteAddress()) + L":" + std::to_wstring(Peer->RemotePort());
      Say(L"connected " + Address);
      std::lock_guard<std::mutex> Guard(FLock);
      JoinFinished();
      auto Connection = std::make_unique<TConnection>();
      Connection->Peer = std::move(Peer);
      Connection->Address = Address;
      TConnection* Raw = Connection.get();
      FConnections.push_back(std::move(Connection));
      AnnounceEngineLinks();
      Raw->Thread = std::thread([this, Raw] {
        Serve(*Raw);
        Raw->Peer->Close();
        // Before it is told: a link that comes after "disconnected" no longer counts this one.
        Raw->Done = true;
        Say(L"disconnected " + Raw->Address);
      });
    }
  }

  // Called holding FLock. Beside a registered update link, every other open link that has not
  // registered is the relay's engine link.
  void AnnounceEngineLinks() {
    bool UpdateLinkOpen = false;
    for (const auto& Connection : FConnections)
      UpdateLinkOpen = UpdateLinkOpen || (Connection->Registered && !Connection->Done);
    if (!UpdateLinkOpen) return;
    for (auto& Connection : FConnections) {
      if (Connection->Registered || Connection->Announced || Connection->Done) continue;
      Connection->Announced = true;
      Say(L"engine link " + Connection->Address);
    }
  }

  void UpdateLinkRegistered(TConnection& Connection) {
    std::lock_guard<std::mutex> Guard(FLock);
    Connection.Registered = true;
    AnnounceEngineLinks();
  }

  // Called holding FLock.
  void JoinFinished() {
    for (auto It = FConnections.begin(); It != FConnections.end();) {
      if ((*It)->Done) {
        (*It)->Thread.join();
        It = FConnections.erase(It);
      } else {
        ++It;
      }
    }
  }

  void Serve(TConnection& Connection) {
    TdsSocket& Peer = *Connection.Peer;
    TXMLFrameReader Reader([](const std::wstring& Problem) { Say(L"bad frame: " + Problem); });
    while (Peer.Connected()) {
      if (Peer.ReadStream(Reader.Buffer()) <= 0) return;
      for (;;) {
        TXMLPacket Packet;
        const TXMLFrameReader::TResult Result = Reader.Next(Packet, FrameLimit);
        if (Result == TXMLFrameReader::frTooLarge) return;
        if (Result != TXMLFrameReader::frPacket) break;
        if (!Handle(Connection, Packet)) return;
      }
      Reader.Compact();
    }
  }

  // False when the answer could not be sent.
  bool Handle(TConnection& Connection, TXMLPacket& Packet) {
    // Rendered only to be printed or matched: a quiet engine (the benchmarks) answers at once.
    const bool Renders = !FOptions.Quiet || !FOptions.RefusePattern.empty();
    const ovXMLUnicode::TXMLElement* Root = Packet.Data().Root();
    const std::wstring Body = Renders && Root ? Render(*Root) : L"";
    if (Packet.PacketType == L"glpx") {
      if (!FOptions.Quiet)
        Say(L"glpx " + Packet.PacketSubType + (Body.empty() ? L"" : L" ") + Body);
      if (Packet.PacketSubType == L"register") UpdateLinkRegistered(Connection);
      return true;
    }
    if (Packet.PacketType != L"glp") return true;  // the relay's keep-alive "noop"
    const std::wstring Logged =
        Renders ? Packet.PacketSubType + (Body.empty() ? L"" : L" ") + Body : std::wstring();
    if (Packet.PacketSubType == L"clear") {
      if (!FOptions.Quiet) Say(L"glp " + Logged + L" -> no reply");
      return true;
    }
    const int Number = ++FPackets;
    const bool Refuse = (!FOptions.RefusePattern.empty() &&
                         Logged.find(FOptions.RefusePattern) != std::wstring::npos) ||
                        (FOptions.RefuseEvery > 0 && Number % FOptions.RefuseEvery == 0);
    std::wstring Text;
    if (Refuse) {
      ++FRefused;
      Text = RefusalText(Packet);
    } else {
      Text = Packet.PacketSubType + L" done";
    }
    if (!FOptions.Quiet) Say(L"glp " + Logged + L" -> reply " + (Refuse ? L"0 " : L"1 ") + Text);
    if (FOptions.DelayMs) Sleep(FOptions.DelayMs);
    std::unique_ptr<TXMLPacket> Reply = NewXMLPacket(L"reply", Refuse ? L"0" : L"1");
    Reply->Data().WriteElement(L"reply", Text);
    TMemoryStream Frame;
    TMemoryFrameSink Sink(Frame);
    if (!WriteXMLFrame(*Reply, Sink, false, nullptr)) return false;
    return Connection.Peer->WriteAll(Frame.Memory(), static_cast<int>(Frame.Size()));
  }

  std::wstring RefusalText(TXMLPacket& Packet) {
    if (!FOptions.RefuseText.empty()) return FOptions.RefuseText;
    const ovXMLUnicode::TXMLElement* Root = Packet.Data().Root();
    const ovXMLUnicode::TXMLElement* Take = Root ? Root->ByName(L"takeid") : nullptr;
    if (!Take) Take = Root ? Root->ByName(L"guid") : nullptr;
    if (Take) return L"Take " + Take->Text().Value + L" does not exist";
    return L"Command " + Packet.PacketSubType + L" refused";
  }

  TOptions FOptions;
  std::mutex FLock;
  std::unique_ptr<TdsSocket> FListener;
  std::thread FAcceptThread;
  uint16_t FPort = 0;
  std::vector<std::unique_ptr<TConnection>> FConnections;
  std::atomic<int> FPackets{0};
  std::atomic<int> FRefused{0};
};

bool StartsWith(const std::string& Text, const std::string& Prefix, std::string& Rest) {
  if (Text.compare(0, Prefix.size(), Prefix) != 0) return false;
  Rest = Text.substr(Prefix.size());
  return true;
}

bool ParseNumber(const std::string& Text, long Max, long& Value) {
  if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  Value = std::strtol(Text.c_str(), nullptr, 10);
  return Value >= 0 && Value <= Max;
}

bool ParseOptions(int argc, char** argv, TOptions& Options) {
  for (int i = 1; i < argc; ++i) {
    const std::string Arg = argv[i];
    std::string Rest;
    long Number = 0;
    if (StartsWith(Arg, "--refuse=", Rest) && !Rest.empty()) {
      Options.RefusePattern = Utf8ToWide(Rest);
    } else if (StartsWith(Arg, "--refuse-every=", Rest) && ParseNumber(Rest, 1000000, Number)) {
      Options.RefuseEvery = static_cast<int>(Number);
    } else if (StartsWith(Arg, "--refuse-text=", Rest) && !Rest.empty()) {
      Options.RefuseText = Utf8ToWide(Rest);
    } else if (StartsWith(Arg, "--delay=", Rest) && ParseNumber(Rest, 600000, Number)) {
      Options.DelayMs = static_cast<DWORD>(Number);
    } else if (Arg == "--quiet") {
      Options.Quiet = true;
    } else if (ParseNumber(Arg, 65535, Number)) {
      Options.Port = static_cast<uint16_t>(Number);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions Options;
  if (!ParseOptions(argc, argv, Options)) {
    std::fprintf(stderr,
                 "usage: engine_simulator [PORT] [--refuse=TEXT] [--refuse-every=N] "
                 "[--refuse-text=TEXT] [--delay=MS] [--quiet]\n");
    return 2;
  }
  TWinsockUser Winsock;
  TEngineSimulator Engine(Options);
  if (!Engine.Listen()) return 1;
  std::string Command;
  // Without standard input (end of file) the simulator keeps serving until it is ended.
  while (std::getline(std::cin, Command)) {
    while (!Command.empty() && (Command.back() == '\r' || Command.back() == ' '))
      Command.pop_back();
    if (Command == "quit") break;
    if (Command == "drop") {
      Engine.DropConnections();
      Say(L"dropped");
    } else if (Command == "stop") {
      Engine.StopListening();
      Say(L"stopped");
    } else if (Command == "start") {
      Engine.Listen();
    } else if (Command == "count") {
      Say(Engine.Counts());
    } else if (!Command.empty()) {
      Say(L"unknown command " + Utf8ToWide(Command));
    }
  }
  if (!std::cin) Sleep(INFINITE);
  return 0;
}
