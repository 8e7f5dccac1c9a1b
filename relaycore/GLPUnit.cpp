#include "relaycore/GLPUnit.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/ovLogFile.h"
#include "foundation/ovProbe.h"
#include "foundation/ovStringTools.h"
#include "foundation/ovXML.h"
#include "net/ovWinsockTools.h"

namespace {

constexpr std::wstring_view CrLf = L"\r\n";
constexpr std::wstring_view AckLine = L"*\r\n";
constexpr wchar_t Stx = 0x02;
constexpr wchar_t Etx = 0x03;
// Unfinished text an input may hold, and how much of it goes at a time when there is more.
constexpr size_t MaxUnfinished = 6000;
constexpr size_t DropStep = 5000;
// Take-id text the direct keys of one line may handle beyond the line's own length.
constexpr size_t TakeIDAllowance = 4096;

// Cuts the next "\"-separated field off Rest. Separators in front are skipped first, so empty
// fields vanish; the last field is whatever remains.
std::wstring_view CutField(std::wstring_view& Rest) {
  const size_t start = Rest.find_first_not_of(L'\\');
  if (start == std::wstring_view::npos) {
    Rest = {};
    return {};
  }
  Rest.remove_prefix(start);
  const size_t sep = Rest.find(L'\\');
  std::wstring_view field;
  if (sep == std::wstring_view::npos) {
    field = Rest;
    Rest = {};
  } else {
    field = Rest.substr(0, sep);
    Rest.remove_prefix(sep + 1);
  }
  return field;
}

int32_t ReadInt(std::wstring_view Text, int32_t Default) {
  int32_t value;
  return TryStrToInt(Text, value) ? value : Default;
}

void AppendHexCode(std::wstring& Out, wchar_t c) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  wchar_t buf[6];
  int n = 0;
  unsigned v = c;
  do {
    buf[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  if (n < 2) buf[n++] = L'0';
  Out += L'<';
  while (n > 0) Out += buf[--n];
  Out += L'>';
}

// Straight to the process-wide log file, not through OnLogMessage.
// PrintableText appended to Out, in runs: this renders every incoming line.
void AppendPrintableText(std::wstring& Out, std::wstring_view Text) {
  Out.reserve(Out.size() + Text.size() + 8);
  size_t run = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const wchar_t c = Text[i];
    if (c >= 32 && c <= 126) continue;
    Out.append(Text.substr(run, i - run));
    AppendHexCode(Out, c);
    run = i + 1;
  }
  Out.append(Text.substr(run));
}

void DefaultRateWarning(const std::wstring& Msg) { LogMsgNoFlush(Msg, ilInfo, 1); }

}  // namespace

std::wstring PrintableText(std::wstring_view Text) {
  std::wstring result;
  AppendPrintableText(result, Text);
  return result;
}

std::wstring CodeText(std::wstring_view Text) {
  std::wstring result;
  result.reserve(Text.size() + 8);
  for (wchar_t c : Text) {
    if (c >= 192 && c <= 201) {
      result += L"<num: ";
      result += static_cast<wchar_t>(L'0' + (c - 192));
      result += L'>';
    } else if (c == 202) {
      result += L"<clear>";
    } else if (c == 246) {
      result += L"<readnext>";
    } else if (c == 248) {
      result += L"<read>";
    } else if (c == 249) {
      result += L"<xfer>";
    } else if (c == L'-' || (c >= L'0' && c <= L'9') || (c >= 65 && c <= 123) || c == L'}') {
      result += c;
    } else {
      AppendHexCode(result, c);
    }
  }
  return result;
}

std::wstring ParseStyleCodesText(std::wstring_view Text) {
  std::wstring result;
  result.reserve(Text.size() + 8);
  bool dropNextStyle = false;
  for (wchar_t c : Text) {
    if (c >= 160 && c <= 167) {
      if (dropNextStyle) {
        dropNextStyle = false;
      } else {
        result += L'{';
        result += static_cast<wchar_t>(L'0' + (c - 159));
        result += L'}';
      }
    } else if (c == 207) {
      dropNextStyle = true;
    } else {
      result += c;
    }
  }
  return result;
}

TGLP::TGLP()
    : FTickSource([] { return static_cast<uint64_t>(GetTickCount64()); }),
      FRateWarningWriter(DefaultRateWarning) {
  FComport = std::make_unique<TComPort>();
  // The port's defaults are those of an empty settings file.
  FComport->SetPort(1);
  FComport->SetBaudRate(br9600);
  FComport->SetDataBits(dbEight);
  FComport->Parity().SetBits(prNone);
  FComport->SetStopBits(sbOneStopBit);
  FComport->FlowControl().SetFlowControl(fcNone);
  FComport->SetSyncMethod(smThreadSync);
  FComport->OnRxChar = [this](TCustomComPort* Sender, int Count) { SerialRxChar(Sender, Count); };
  FUCS2Decoder.OnLog = [this](const std::wstring& Msg) { Log(Msg, std::wstring()); };
  FCommandQueue.reserve(16);
  FTCPServer = std::make_unique<TGLPServer>();
  FTCPServer->OnClientConnect = [this](TSocketServer*, TSocketClient* Client) {
    ClientConnected(Client);
  };
  FTCPServer->OnClientDisconnect = [this](TSocketServer*, TSocketClient* Client) {
    ClientDisconnected(Client);
  };
  FTCPServer->SetOnLog([this](const std::wstring& Msg) { Log(Msg, std::wstring()); });
  FForwarding = std::make_unique<TGLPForwarding>(
      [this](const std::wstring& Msg) { Log(Msg, std::wstring()); },
      [this] { return FIncomingDataFormat == dfUCS2; }, [this] { return FTCPPort; });
  FLineForwarder = FForwarding.get();
  FExternalUpdateLink =
      MakeThread<TExternalUpdateConnection>(static_cast<TExternalUpdateOwner&>(*this));
  FExternalUpdate = FExternalUpdateLink.get();
}

TGLP::~TGLP() {
  {
    // No R line may be on its way into the link while it goes.
    TLockGuard lock(FLock);
    FExternalUpdate = nullptr;
  }
  FExternalUpdateLink.reset();
  FTCPServer->Stop();
  FTCPServer.reset();
  FComport.reset();
  StopForwarding();
  FForwarding.reset();
}

std::wstring TGLP::StripAutSuffix(std::wstring_view Text) {
  std::wstring result;
  result.reserve(Text.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = Text.find(L".aut", pos);
    if (hit == std::wstring_view::npos) break;
    result.append(Text.substr(pos, hit - pos));
    pos = hit + 4;
  }
  result.append(Text.substr(pos));
  return result;
}

void TGLP::Log(const std::wstring& Msg, const std::wstring& Details) {
  if (FOnLogMessage) FOnLogMessage(this, Msg, Details);
}

void TGLP::LogWithCodeText(const std::wstring& Msg, std::wstring_view Text) {
  if (FOnLogMessage) FOnLogMessage(this, Msg, CodeText(Text));
}

void TGLP::ErrorReply(const std::wstring& Message, bool LogIt, std::wstring& Reply) {
  Reply += L"E\\";
  Reply += ReplaceChar(Message, L'\\', L'/');
  Reply += L"\\\\\r\n";
  if (LogIt) Log(Message, std::wstring());
}

void TGLP::RefuseLine(TLineState& S, const std::wstring& Msg) {
  LogWithCodeText(Msg, S.Line);
  ErrorReply(Msg, false, S.Reply);
}

void TGLP::HeartbeatReceived() {
  TLockGuard lock(FLock);
  if (!FOnHeartbeat) return;
  const uint64_t now = Now();
  if (static_cast<int64_t>(now - FLastHandledHeartBeat) > 1000) {
    FOnHeartbeat(this);
    FLastHandledHeartBeat = now;
  }
}

void TGLP::CountInbound() {
  ++FCommandsPerSecond;
  const uint64_t now = Now();
  if (static_cast<int64_t>(now - FCPSStart) > 1000) {
    // Only a note for the log file; nothing is throttled.
    if (FCommandsPerSecond > 360) FRateWarningWriter(L"excessive inbound commands");
    FCommandsPerSecond = 0;
    FCPSStart = now;
  }
}

void TGLP::QueueCommand(TGLPCommand Command, int32_t Channel, int32_t Layer, std::string_view Text,
                        INT_PTR Data) {
  auto record = std::make_unique<TCommandRecord>();
  record->Command = Command;
  record->Channel = Channel;
  record->Layer = Layer;
  if (CommandCarriesText(Command))
    record->DataString = Utf8ToWide(Text);
  else
    record->Data = Data;
  TLockGuard lock(FLock);
  FCommandQueue.push_back(std::move(record));
}

void TGLP::QueueCommand(TGLPCommand Command, std::unique_ptr<TCommandPayload> Payload) {
  auto record = std::make_unique<TCommandRecord>();
  record->Command = Command;
  record->PayloadObject = std::move(Payload);
  TLockGuard lock(FLock);
  FCommandQueue.push_back(std::move(record));
}

void TGLP::ExecuteQueue(std::wstring& Reply) {
  TLockGuard lock(FLock);
  Reply.clear();
  // A failing handler must not keep the consumer's batch open nor leave records behind to be
  // handed on a second time: the batch is always closed and the queue always emptied.
  std::exception_ptr failure;
  try {
    if (FOnBeforeCommand) FOnBeforeCommand(this);
    if (FOnCommand)
      for (PCommandRecord& record : FCommandQueue) FOnCommand(this, std::move(record));
  } catch (...) {
    failure = std::current_exception();
  }
  // Records not handed over (no OnCommand handler, or one that failed) are freed here.
  FCommandQueue.clear();
  if (FOnAfterCommand) FOnAfterCommand(this, Reply);
  if (failure) std::rethrow_exception(failure);
}

void TGLP::AppendExecutedQueue(TLineState& S) {
  std::wstring reply;
  ExecuteQueue(reply);
  S.Reply += reply;
}

void TGLP::ProcessBuffer(std::wstring& Buffer, std::wstring& Reply) {
  size_t searched = 0;
  ProcessBuffer(Buffer, searched, Reply);
}

void TGLP::ProcessBuffer(std::wstring& Buffer, size_t& Searched, std::wstring& Reply) {
  if (Searched > Buffer.size()) Searched = 0;  // not the buffer it was counted for
  // Consumed lines leave the buffer also when a handler's exception passes through here;
  // the lines after it stay for the next call.
  struct TConsumed {
    std::wstring& Buffer;
    size_t& Searched;
    size_t Count = 0;
    ~TConsumed() {
      Buffer.erase(0, Count);
      Searched = Searched > Count ? Searched - Count : 0;
    }
  } consumed{Buffer, Searched};

  std::wstring line;
  std::wstring lineReply;
  for (;;) {
    const size_t eol = Buffer.find(CrLf, std::max(consumed.Count, Searched));
    if (eol == std::wstring::npos) break;
    line.assign(Buffer, consumed.Count, eol - consumed.Count);
    const std::wstring_view withCrLf(Buffer.data() + consumed.Count, eol + 2 - consumed.Count);
    consumed.Count = eol + 2;
    if (FLineForwarder) FLineForwarder->ForwardLine(withCrLf);
    lineReply.clear();
    ProcessLine(line, lineReply);
    Reply += lineReply;
  }
  Buffer.erase(0, consumed.Count);
  consumed.Count = 0;
  // A CR at the very end may still meet its LF in the next read.
  Searched = Buffer.empty() ? 0 : Buffer.size() - 1;

  if (Buffer.size() > MaxUnfinished) {
    Log(L"Recoverable buffer overflow occured.",
        L"More than 6000 bytes of unrecognized data was received.");
    // The 5000-character cut, as often as it takes to get back within the bound.
    const size_t cuts = (Buffer.size() - MaxUnfinished + DropStep - 1) / DropStep;
    Buffer.erase(0, cuts * DropStep);
    Searched = Buffer.size() - 1;
  }
}

void TGLP::ProcessLine(const std::wstring& Line, std::wstring& Reply) {
  TLockGuard lock(FLock);
  if (FInputsClosed) {
    // Shutting down: never handed to the engine, so never answered.
    Reply.clear();
    return;
  }
  // Whatever happens, no record of this line is left for the next one.
  struct TQueueReset {
    std::vector<PCommandRecord>& Queue;
    ~TQueueReset() { Queue.clear(); }
  } queueReset{FCommandQueue};

  Reply.clear();
  CountInbound();
  ProbeReport(TProbeEvent::LineParsed);

  if (Line.empty()) {
    ErrorReply(L"Empty (invalid) command received.", true, Reply);
  } else if (Line == L"y\\" || Line == L"smhp\\\\") {
    HeartbeatReceived();
  } else {
    if (FOnLogMessage) {
      // Every line is logged: reuse one buffer (the lock makes it ours) instead of allocating.
      FRawLogText.assign(L"Incoming (raw): ");
      AppendPrintableText(FRawLogText, Line);
      Log(FRawLogText, std::wstring());
    }
    if (CheckTerminator(Line, Reply)) {
      TLineState state{Line, Line, {}, 0, Reply, {}};
      if (Line[0] == Stx) {
        StxCommand(state);
      } else {
        state.Field = CutField(state.Rest);
        if (state.Field.size() != 1) {
          RefuseLine(state, L"Malformed or empty command received.");
        } else {
          // An R line hands on its rest as it is; every other letter reads no field past the
          // terminator.
          if (state.Field[0] != L'R') DropAfterTerminator(state);
          if (!DispatchCommand(state)) return;  // meant for another machine id: no answer at all
        }
      }
    }
  }

  FCommandQueue.clear();
  if (Reply.empty() || (FIgnoreItemNotFound && Reply.find(L"does not exist") != std::wstring::npos))
    Reply = AckLine;
}

bool TGLP::CheckTerminator(const std::wstring& Line, std::wstring& Reply) {
  const size_t p = Line.find(L"\\\\");
  const bool terminated = p != std::wstring::npos || (!Line.empty() && Line.back() == Stx);
  if (!terminated) {
    LogWithCodeText(L"Command is not terminated (invalid).", Line);
    ErrorReply(L"Command is not terminated (invalid).", false, Reply);
    return false;
  }
  if (FIgnoreChecksum || p == std::wstring::npos || Line.size() <= p + 2) return true;

  // The sum runs over the decoded characters up to and including the terminator.
  unsigned sum = 0;
  for (size_t i = 0; i < p + 2; ++i) sum += Line[i];
  sum &= 0xFF;
  int given = HexDigitValue(Line[p + 2]);
  if (given >= 0 && Line.size() > p + 3) {
    const int low = HexDigitValue(Line[p + 3]);
    given = low < 0 ? -1 : given * 16 + low;
  }
  if (given < 0 || static_cast<unsigned>(given) != sum) {
    LogWithCodeText(L"Incorrect checksum received.", Line);
    ErrorReply(L"Incorrect checksum received.", false, Reply);
    return false;
  }
  return true;
}

void TGLP::DropAfterTerminator(TLineState& S) {
  // A checksum after "\\" would otherwise be cut as one more field and read as a channel,
  // layer, id or value.
  const size_t terminator = S.Line.find(L"\\\\");
  if (terminator == std::wstring_view::npos) return;
  const size_t end = terminator + 2;
  const size_t offset = S.Line.size() - S.Rest.size();  // the rest is always a tail of the line
  S.Rest = offset < end ? S.Rest.substr(0, end - offset) : std::wstring_view();
}

TGLP::TMachineIDCheck TGLP::CheckMachineID(TLineState& S, bool Direct) {
  int32_t id;
  if (!TryStrToInt(CutField(S.Rest), id)) {
    RefuseLine(S, L"Invalid or missing Machine ID in command.");
    return TMachineIDCheck::Refused;
  }
  if (Direct && FMachineIDSetsChannel) {
    const int64_t channel = int64_t{S.Channel} + 2 * std::max<int64_t>(int64_t{id} - 1, 0);
    if (channel > INT32_MAX) {
      RefuseLine(S, L"Invalid or missing Machine ID in command.");
      return TMachineIDCheck::Refused;
    }
    S.Channel = static_cast<int32_t>(channel);
    return TMachineIDCheck::Accepted;
  }
  if (id != FMachineID) {
    LogWithCodeText(L"Ignored command targeted at other Machine ID.", S.Line);
    return TMachineIDCheck::OtherMachine;
  }
  return TMachineIDCheck::Accepted;
}

bool TGLP::DispatchCommand(TLineState& S) {
  const wchar_t letter = S.Field[0];
  switch (letter) {
    case L'M':
      if (!FIgnoreLoadProject) LoadProjectCommand(S);
      return true;
    case L'R':
      if (FExternalUpdate) FExternalUpdate->ProcessXResponse(std::wstring(S.Rest));
      S.Reply = AckLine;
      return true;
    case L'U':
      ParseUpdateCommand(S);
      return true;
    case L'V':
      ReadEffectsCommand(S);
      return true;
    case L'W':
      ParseWriteCommand(S);
      return true;
    case L'X':
      KeywordCommand(S);
      return true;
    case L'Y':
    case L'Z':
      S.Channel = letter == L'Y' ? 1 : 2;
      DirectCommand(S);
      return true;
    case L'm':
    case L'u':
    case L'w': {
      const TMachineIDCheck check = CheckMachineID(S, false);
      if (check == TMachineIDCheck::OtherMachine) return false;
      if (check == TMachineIDCheck::Accepted) {
        if (letter == L'm')
          LoadProjectCommand(S);
        else if (letter == L'u')
          ParseUpdateCommand(S);
        else
          ParseWriteCommand(S);
      }
      return true;
    }
    case L'y':
    case L'z': {
      S.Channel = letter == L'y' ? 1 : 2;
      const TMachineIDCheck check = CheckMachineID(S, true);
      if (check == TMachineIDCheck::OtherMachine) return false;
      if (check == TMachineIDCheck::Accepted) DirectCommand(S);
      return true;
    }
    default:
      RefuseLine(S, L"Non supported command received.");
      return true;
  }
}

std::wstring TGLP::DecodeUtf8Value(std::wstring_view Value) const {
  // The input's bytes were decoded in this code page; encoding back gives the sender's UTF-8.
  return Utf8ToWide(WideToCodePage(Value, InputCodePage()));
}

std::wstring TGLP::ConvertValue(std::wstring_view Value) const {
  if (FIncomingDataFormat == dfUCS2) return std::wstring(Value);
  if (FParseStyleCodes) return ParseStyleCodesText(Value);
  if (FIncomingDataFormat == dfUTF8) return DecodeUtf8Value(Value);
  return std::wstring(Value);
}

void TGLP::LoadProjectCommand(TLineState& S) {
  const std::wstring_view project = CutField(S.Rest);
  QueueCommand(glpc_LOAD_PROJECT, 0, NotGiven, WideToCodePage(project, InputCodePage()), 0);
  AppendExecutedQueue(S);
}

void TGLP::ReadEffectsCommand(TLineState& S) {
  int32_t code;
  if (!TryStrToInt(CutField(S.Rest), code)) {
    ErrorReply(L"Incomplete read effects command.", true, S.Reply);
    return;
  }
  if (code != 6) {
    ErrorReply(L"Invalid read effects code in command.", true, S.Reply);
    return;
  }
  const std::wstring_view field = CutField(S.Rest);
  if (field.size() != 1) {
    RefuseLine(S, L"Invalid channel in read effects command.");
    return;
  }
  const wchar_t c = field[0];
  const int32_t channel = c < L'0' ? int32_t{c} : int32_t{c} - 48 + (FZeroBasedVCommands ? 1 : 0);
  QueueCommand(glpc_RESUME_CHANNEL, channel, NotGiven, {}, 0);
  AppendExecutedQueue(S);
  if (S.Reply.empty()) S.Reply = L"*\r\n*V\\1\\\\\r\n";
}

void TGLP::ParseWriteCommand(TLineState& S) {
  auto payload = std::make_unique<TWriteCommand>();
  const std::wstring_view id1 = CutField(S.Rest);
  const std::wstring_view id2 = CutField(S.Rest);
  payload->TargetID = FSwapWriteFields ? id2 : id1;
  payload->SourceID = FSwapWriteFields ? id1 : id2;
  int32_t target;
  if (!TryStrToInt(payload->TargetID, target)) {
    RefuseLine(S, L"Invalid Target Take Item ID for write command.");
    return;
  }
  // A checksum after the terminator is no value.
  const size_t terminator = S.Rest.find(L"\\\\");
  if (terminator != std::wstring_view::npos) S.Rest = S.Rest.substr(0, terminator + 1);
  for (;;) {
    const std::wstring_view value = CutField(S.Rest);
    if (value.empty()) break;
    payload->Strings.push_back(ConvertValue(value));
  }
  QueueCommand(glpc_WRITE, std::move(payload));
  AppendExecutedQueue(S);
}

void TGLP::ParseUpdateCommand(TLineState& S) {
  int32_t takeID;
  int32_t fieldID;
  if (!TryStrToInt(CutField(S.Rest), takeID)) {
    RefuseLine(S, L"Invalid Field ID for write command.");
    return;
  }
  if (!TryStrToInt(CutField(S.Rest), fieldID)) {
    LogWithCodeText(L"Invalid Take ID Item ID for update command.", S.Line);
    ErrorReply(L"Invalid Take Item ID for write command.", false, S.Reply);
    return;
  }
  auto payload = std::make_unique<TUpdateCommand>();
  const std::wstring_view value = CutField(S.Rest);
  payload->Value = FIncomingDataFormat == dfUTF8 ? DecodeUtf8Value(value) : std::wstring(value);
  payload->TakeID = takeID;
  payload->FieldID = fieldID;
  QueueCommand(glpc_UPDATE, std::move(payload));
  AppendExecutedQueue(S);
}

// ---- X keywords ----

void TGLP::QueueIdOrGuid(TGLPCommand IdKind, TGLPCommand GuidKind, int32_t Channel, int32_t Layer,
                         std::wstring_view Field, int32_t Id) {
  if (Id != -1)
    QueueCommand(IdKind, Channel, Layer, {}, Id);
  else
    QueueCommand(GuidKind, Channel, Layer,
                 WideToCodePage(ReplaceChar(Field, L'/', L'\\'), InputCodePage()), 0);
}

void TGLP::KeywordCommand(TLineState& S) {
  const TCommandKind* kind = FindKeywordKind(CutField(S.Rest));
  if (!kind) return;  // answered "*" and nothing else
  switch (kind->Command) {
    case glpc_TEMPLATEDATA:
      ParseTemplateDataCommand(S);
      return;
    case glpc_READ: {
      const std::wstring_view field = CutField(S.Rest);
      const int32_t id = ReadInt(field, -1);
      const int32_t channel = ReadInt(CutField(S.Rest), NotGiven);
      const int32_t layer = ReadInt(CutField(S.Rest), NotGiven);
      QueueIdOrGuid(glpc_READ, glpc_READ_GUID, channel, layer, field, id);
      break;
    }
    case glpc_UPNEXT_ID: {
      const std::wstring_view field = CutField(S.Rest);
      FPreviewTakeID = ReadInt(field, -1);
      QueueIdOrGuid(glpc_UPNEXT_ID, glpc_UPNEXT_GUID, 0, NotGiven, field, FPreviewTakeID);
      break;
    }
    case glpc_LAYEROFF: {
      const int32_t channel = ReadInt(CutField(S.Rest), NotGiven);
      const int32_t layer = ReadInt(CutField(S.Rest), NotGiven);
      QueueCommand(glpc_LAYEROFF, channel, layer, {}, 0);
      break;
    }
    case glpc_RESUME_CHANNEL:
    case glpc_CLEAR: {
      const bool resume = kind->Command == glpc_RESUME_CHANNEL;
      int32_t channel;
      if (!TryStrToInt(CutField(S.Rest), channel)) {
        ErrorReply(
            resume ? L"Invalid Channel in RESUME command." : L"Invalid Channel in CLEAR command.",
            true, S.Reply);
        return;
      }
      const int32_t layer = ReadInt(CutField(S.Rest), NotGiven);
      if (resume)
        QueueCommand(glpc_RESUME_CHANNEL, channel, layer, {}, 0);
      else
        ClearChannel(channel, layer);
      break;
    }
    case glpc_SWAP:
      QueueCommand(glpc_SWAP, ReadInt(CutField(S.Rest), NotGiven), NotGiven, {}, 0);
      break;
    case glpc_TRIGGER:
      QueueCommand(glpc_TRIGGER, 0, 0, WideToCodePage(CutField(S.Rest), InputCodePage()), 0);
      break;
    case glpc_GPI: {
      const int32_t board = ReadInt(CutField(S.Rest), 0);
      if (board < 1) {
        ErrorReply(L"Invalid Board in GPI command.", true, S.Reply);
        return;
      }
      const int32_t pin = ReadInt(CutField(S.Rest), 0);
      if (pin < 1) {
        ErrorReply(L"Invalid GPI Pin # in GPI command.", true, S.Reply);
        return;
      }
      QueueCommand(glpc_GPI, board, pin, {}, 0);
      break;
    }
    case glpc_DELETEGROUP: {
      const int32_t group = ReadInt(CutField(S.Rest), -1);
      if (group == -1) {
        ErrorReply(L"Invalid Group ID in deletegroup command.", true, S.Reply);
        return;
      }
      QueueCommand(glpc_DELETEGROUP, 0, NotGiven, {}, group);
      break;
    }
    case glpc_DELETEGROUP_NAME:
      QueueCommand(glpc_DELETEGROUP_NAME, 0, NotGiven,
                   WideToCodePage(ReplaceChar(CutField(S.Rest), L'/', L'\\'), InputCodePage()), 0);
      break;
    default:
      // The common forms: an id that names the kind's text form when it is no number, or no field.
      if (kind->TextKind != kind->Command) {
        const std::wstring_view field = CutField(S.Rest);
        QueueIdOrGuid(kind->Command, kind->TextKind, 0, NotGiven, field, ReadInt(field, -1));
      } else {
        QueueCommand(kind->Command, 0, NotGiven, {}, 0);
      }
      break;
  }
  AppendExecutedQueue(S);
}

void TGLP::ParseTemplateDataCommand(TLineState& S) {
  auto payload = std::make_unique<TTemplateDataCommand>();
  const size_t terminator = S.Rest.find(L"\\\\");
  S.Rest = terminator == std::wstring_view::npos ? std::wstring_view()
                                                 : S.Rest.substr(0, terminator + 1);
  payload->TakeID = ReadInt(CutField(S.Rest), 0);
  for (;;) {
    const std::wstring_view field = CutField(S.Rest);
    if (field.empty()) break;
    payload->Strings.push_back(ConvertValue(field));
  }
  if (payload->Strings.size() % 2 != 0) {
    LogWithCodeText(L"Odd number of template data fields received: ", S.Line);
    ErrorReply(L"Odd number of template data fields received.", false, S.Reply);
    return;
  }
  QueueCommand(glpc_TEMPLATEDATA, std::move(payload));
  AppendExecutedQueue(S);
}

// ---- Direct keys ----

void TGLP::DirectCommand(TLineState& S) {
  S.TakeID.clear();
  S.TakeIDBudget = S.Line.size() + TakeIDAllowance;
  for (wchar_t code : CutField(S.Rest))
    if (!DirectCode(S, code)) break;
  AppendExecutedQueue(S);
}

void TGLP::StxCommand(TLineState& S) {
  S.Channel = 1;
  S.TakeID.clear();
  S.TakeIDBudget = S.Line.size() + TakeIDAllowance;
  if (S.Line.size() >= 3)
    for (size_t i = 1; i + 1 < S.Line.size() && S.Line[i] != Etx; ++i)
      if (!DirectCode(S, S.Line[i])) break;
  AppendExecutedQueue(S);
}

bool TGLP::SpendTakeIDBudget(TLineState& S) {
  if (S.TakeID.size() <= S.TakeIDBudget) {
    S.TakeIDBudget -= S.TakeID.size();
    return true;
  }
  LogWithCodeText(L"Too much take id text in direct command.", S.Line);
  ErrorReply(L"Too much take id text in direct command.", false, S.Reply);
  return false;
}

bool TGLP::DirectCode(TLineState& S, wchar_t Code) {
  if (Code == 47) {
    S.TakeID += L'\\';
  } else if (Code >= 32 && Code <= 126) {
    S.TakeID += Code;
  } else if (Code >= 192 && Code <= 201) {
    S.TakeID += static_cast<wchar_t>(L'0' + (Code - 192));
  } else if (Code == 202) {
    if (S.TakeID.empty()) {
      ClearChannel(S.Channel, NotGiven);
      return true;
    }
    if (!SpendTakeIDBudget(S)) return false;
    if (FStripUnknownTakeID) S.TakeID = StripAutSuffix(S.TakeID);
    int32_t id;
    if (TryStrToInt(S.TakeID, id))
      QueueCommand(glpc_TAKEOFFLINE, S.Channel, NotGiven, {}, id);
    else
      QueueCommand(glpc_TAKEOFFLINE_GUID, S.Channel, NotGiven,
                   WideToCodePage(S.TakeID, InputCodePage()), 0);
  } else if (Code == 246 || Code == 248) {
    if (!SpendTakeIDBudget(S)) return false;
    if (FStripUnknownTakeID) S.TakeID = StripAutSuffix(S.TakeID);
    int32_t id;
    if (!TryStrToInt(S.TakeID, id)) {
      QueueCommand(glpc_READ_GUID, S.Channel, NotGiven, WideToCodePage(S.TakeID, InputCodePage()),
                   0);
    } else if (FWaitForXferCommand) {
      FPreviewTakeID = id;
      QueueCommand(glpc_UPNEXT_ID, S.Channel, NotGiven, {}, id);
    } else {
      QueueCommand(glpc_READ, S.Channel, NotGiven, {}, id);
    }
    S.TakeID.clear();
  } else if (Code == 249) {
    Log(L"Transfer Preview to Program for Channel " + std::to_wstring(S.Channel), std::wstring());
    if (FPreviewTakeID > 0)
      QueueCommand(glpc_READ, S.Channel, NotGiven, {}, FPreviewTakeID);
    else
      ClearChannel(S.Channel, NotGiven);
  } else {
    LogWithCodeText(L"Unsupported code in direct command.", std::wstring_view(&Code, 1));
    ErrorReply(L"Unsupported code in direct command.", false, S.Reply);
  }
  return true;
}

void TGLP::ClearChannel(int32_t Channel, int32_t Layer) {
  if (Channel == 1 && FIgnorePrimaryClear) {
    Log(L"Clear command for primary channel is ignored.", std::wstring());
  } else if ((Channel == 2 && FIgnoreSecondaryClear) || Channel <= 0) {
    Log(L"Clear command for secondary channel is ignored.", std::wstring());
  } else {
    QueueCommand(glpc_CLEAR, Channel, Layer, {}, 0);
  }
}

// ---- settings -----------------------------------------------------------------------------

void TGLP::SetDataTimeOut(int32_t Value) {
  if (Value == FDataTimeout) return;
  FDataTimeout = Value;
  FTCPServer->SetDataTimeOut(Value);
}

// ---- serial input and test injection ------------------------------------------------------

void TGLP::Inject(const std::wstring& Value) {
  TLockGuard guard(FLock);
  FData += Value;
  std::wstring reply;
  ProcessBuffer(FData, reply);
}

void TGLP::SerialRxChar(TCustomComPort*, int Count) {
  std::string bytes(static_cast<size_t>(std::max(Count, 0)), '\0');
  bytes.resize(static_cast<size_t>(std::max(FComport->Read(bytes.data(), Count), 0)));
  const std::string reply = SerialDataReceived(bytes);
  if (!reply.empty()) FComport->WriteStr(reply);
}

std::string TGLP::SerialDataReceived(const std::string& Bytes) {
  std::wstring reply;
  {
    TLockGuard guard(FLock);
    const uint64_t now = Now();
    const uint64_t silence = now > FLastTimeStamp ? now - FLastTimeStamp : FLastTimeStamp - now;
    if (FLastTimeStamp != 0 && FDataTimeout > 0 && silence > static_cast<uint64_t>(FDataTimeout) &&
        (!FData.empty() || FUCS2Decoder.Count() > 0)) {
      Log(L"Data timeout exceeded, discarding buffer: " + LineSafeText(FData), std::wstring());
      FData.clear();
      FUCS2Decoder.Clear();
    }
    FLastTimeStamp = now;
    if (FIncomingDataFormat == dfUCS2) {
      // Appended: text that Inject left unfinished stays.
      FData += FUCS2Decoder.ReadUCS2Data(Bytes);
    } else {
      std::string_view text = Bytes;
      while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
      FData += CodePageToWide(text, InputCodePage());
    }
    ProcessBuffer(FData, reply);
  }
  return WideToCodePage(reply, CP_ACP);
}

// ---- life cycle and the TCP inputs ---------------------------------------------------------

bool TGLP::Init() {
  FInputsClosed = false;
  FTCPServer->StartInput();
  const std::wstring serialPort = std::to_wstring(FComport->Port());
  try {
    FComport->Close();
  } catch (...) {
    // Whatever the old state was, the port is opened afresh below.
  }
  bool serialOpen = false;
  try {
    serialOpen = FComport->Open();
  } catch (...) {
    serialOpen = false;
  }
  if (serialOpen)
    Log(L"RS232 Port " + serialPort + L" was successfully opened.", std::wstring());
  else
    Log(L"Failed opening RS232 port " + serialPort + L".", std::wstring());

  // A port number outside the 16-bit range would bind a wrapped-around port.
  const bool tcpStarted =
      FTCPPort >= 0 && FTCPPort <= 65535 && FTCPServer->Start(static_cast<uint16_t>(FTCPPort));
  if (tcpStarted)
    Log(L"TCP Port " + std::to_wstring(FTCPServer->Port()) + L" was successfully opened.",
        std::wstring());
  else
    Log(L"Failed opening TCP port " + std::to_wstring(FTCPPort) + L".", std::wstring());

  StartForwarding();
  FExternalUpdateLink->Start();
  return serialOpen;
}

void TGLP::DeInit() {
  // The inputs first, so that nothing new reaches the engine while it is still there: the line
  // in flight (holding FLock) ends and its reply is written; lines waiting for FLock are dropped.
  FInputsClosed = true;
  FTCPServer->StopInput();
  {
    TLockGuard lock(FLock);  // a test injection in flight
  }
  FExternalUpdateLink->Stop();
  StopForwarding();
  try {
    FComport->Close();
  } catch (...) {
    // The server below must stop whatever the port did.
  }
  FTCPServer->Stop();
}

void TGLP::ClientConnected(TSocketClient* Client) {
  auto* client = static_cast<TGLPClient*>(Client);
  const uint32_t address = client->Socket() ? client->Socket()->RemoteAddress() : 0;
  Log(L"Client connected over TCP, address: " + IPToText(address), std::wstring());
  // Set before the client's reader starts: its first bytes already reach the parser.
  client->SetOnDataEvent([this](TGLPClient*, std::wstring& Data, std::wstring& Reply) {
    ClientDataEvent(Data, Reply);
  });
  client->SetDataIsUCS2(FIncomingDataFormat == dfUCS2);
  client->SetForceEnglish(FForceEnglish);
}

void TGLP::ClientDisconnected(TSocketClient* Client) {
  const uint32_t address = Client->Socket() ? Client->Socket()->RemoteAddress() : 0;
  Log(L"Client disconnected: " + IPToText(address), std::wstring());
}

void TGLP::ClientDataEvent(std::wstring& Data, std::wstring& Reply) { ProcessBuffer(Data, Reply); }

bool TGLP::SendXRequest(const std::string& Request) {
  if (FComport->Connected()) {
    try {
      FComport->WriteStr(Request);
    } catch (...) {
      // Closed by Init or DeInit meanwhile: the TCP clients still get the request.
    }
  }
  FTCPServer->SendData(Request);
  // One log line: the request without its line end.
  std::string_view line = Request;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  Log(L"Outgoing: " + LineSafeText(CodePageToWide(line, CP_ACP)), std::wstring());
  return true;
}
