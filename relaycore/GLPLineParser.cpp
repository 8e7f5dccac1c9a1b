/*
 * Parses one GLP line that has already been cut from an input buffer and builds its reply text.
 * ParseLine checks the terminator and the optional checksum, then dispatches on the STX framing or
 * on the one-letter first field to a handler. Each handler reads its fields with CutField, queues
 * command records, and runs them as one batch through the sink. Replies and errors are appended to
 * the caller's reply, and an empty reply becomes "*". FCommandQueue is cleared after every line,
 * while FPreviewTakeID lasts across lines, so a read-next in one line feeds a later transfer code.
 */
#include "relaycore/GLPLineParser.h"

#include <algorithm>
#include <utility>

#include "foundation/ovStringTools.h"
#include "relaycore/ExternalUpdate.h"

namespace {

// Sent back whenever a line produced no reply of its own; it is also the reply to heartbeats and R
// lines.
constexpr std::wstring_view AckLine = L"*\r\n";
// A line that starts with Stx is a framed direct-key line on channel 1, and its codes end at Etx.
constexpr wchar_t Stx = 0x02;
constexpr wchar_t Etx = 0x03;
// Take-id text the direct keys of one line may handle beyond the line's own length.
constexpr size_t TakeIDAllowance = 4096;

// Cuts the next "\"-separated field off Rest. Separators in front are skipped first, so empty
// fields vanish; the last field is whatever remains.
std::wstring_view CutField(std::wstring_view& Rest) {
  // Example: for the rest `\\a\b`, the leading separators are skipped, "a" is returned and "b" is
  // left. A later call returns "b" and leaves the rest empty.
  const size_t start = Rest.find_first_not_of(L'\\');
  // Either only separators are left or nothing is. Both give an empty field and an empty rest, so
  // loops that stop on an empty field end here.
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

// Callers pass -1 or NotGiven as Default, so a missing or non-numeric field reads as "not given".
int32_t ReadInt(std::wstring_view Text, int32_t Default) {
  int32_t value;
  return TryStrToInt(Text, value) ? value : Default;
}

// Writes the code in uppercase hex inside angle brackets, with at least two digits. CR gives
// "<0D>", 2 gives "<02>" and 0x20AC gives "<20AC>".
void AppendHexCode(std::wstring& Out, wchar_t c) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  wchar_t buf[6];
  int n = 0;
  unsigned v = c;
  do {
    buf[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  // Pads a one-digit code with a leading zero.
  if (n < 2) buf[n++] = L'0';
  Out += L'<';
  while (n > 0) Out += buf[--n];
  Out += L'>';
}

// PrintableText appended to Out, in runs: this renders every incoming line.
void AppendPrintableText(std::wstring& Out, std::wstring_view Text) {
  Out.reserve(Out.size() + Text.size() + 8);
  size_t run = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const wchar_t c = Text[i];
    // Printable ASCII stays in the current run, which is appended in one piece when a
    // non-printable character or the end is reached.
    if (c >= 32 && c <= 126) continue;
    Out.append(Text.substr(run, i - run));
    AppendHexCode(Out, c);
    run = i + 1;
  }
  Out.append(Text.substr(run));
}

}  // namespace

// Example: "AB" followed by CR LF renders as "AB<0D><0A>".
std::wstring PrintableText(std::wstring_view Text) {
  std::wstring result;
  AppendPrintableText(result, Text);
  return result;
}

// Renders direct-key codes for the log. Codes 192 to 201 become "<num: 0>" to "<num: 9>", so 195
// gives "<num: 3>". 202, 246, 248 and 249 are named. Minus, digits, characters 65 to 123 and "}"
// are kept as they are, and anything else is shown in hex.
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

// Codes 160 to 167 become "{1}" to "{8}", so 161 gives "{2}". A 207 is never written out. It
// suppresses the next style code, however far away it is, so 207 followed by 163 yields nothing,
// while other characters pass through.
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

TGLPLineParser::TGLPLineParser(TGLPParserSink& Sink, const TGLPParseSettings& Settings)
    : FSink(Sink), FSettings(Settings) {
  FCommandQueue.reserve(16);
}

// Removes every ".aut", not only a trailing one, scanning on after each match. "12.aut" gives
// "12", and "a.autb.aut" gives "ab".
std::wstring TGLPLineParser::StripAutSuffix(std::wstring_view Text) {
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

// CodeText is only built when the sink is logging.
void TGLPLineParser::LogWithCodeText(const std::wstring& Msg, std::wstring_view Text) {
  if (FSink.Logging()) FSink.Log(Msg, CodeText(Text));
}

// The reply has the form E, backslash, message, then two backslashes and CR LF. Backslashes in the
// message become "/" so they cannot end its field early. The reply is appended, so several errors
// from one line accumulate.
void TGLPLineParser::ErrorReply(const std::wstring& Message, bool LogIt, std::wstring& Reply) {
  Reply += L"E\\";
  Reply += ReplaceChar(Message, L'\\', L'/');
  Reply += L"\\\\\r\n";
  if (LogIt) Log(Message);
}

// Logs with the line rendered by CodeText, and passes false to ErrorReply so the message is not
// logged a second time.
void TGLPLineParser::RefuseLine(TLineState& S, const std::wstring& Msg) {
  LogWithCodeText(Msg, S.Line);
  ErrorReply(Msg, false, S.Reply);
}

// Commands that carry text get Text decoded as UTF-8 into DataString and ignore Data. All other
// commands keep Data and drop Text.
void TGLPLineParser::QueueCommand(TGLPCommand Command, int32_t Channel, int32_t Layer,
                                  std::string_view Text, INT_PTR Data) {
  auto record = std::make_unique<TCommandRecord>();
  record->Command = Command;
  record->Channel = Channel;
  record->Layer = Layer;
  if (CommandCarriesText(Command))
    record->DataString = Utf8ToWide(Text);
  else
    record->Data = Data;
  FCommandQueue.push_back(std::move(record));
}

// Only the command and its payload are set; the record's channel and layer keep their defaults.
void TGLPLineParser::QueueCommand(TGLPCommand Command, std::unique_ptr<TCommandPayload> Payload) {
  auto record = std::make_unique<TCommandRecord>();
  record->Command = Command;
  record->PayloadObject = std::move(Payload);
  FCommandQueue.push_back(std::move(record));
}

// Reply is cleared first, so it holds only what the sink writes for this batch.
void TGLPLineParser::ExecuteQueue(std::wstring& Reply) {
  Reply.clear();
  FSink.ExecuteBatch(FCommandQueue, Reply);
}

// Runs the batch into a separate buffer so that errors already in S.Reply, for example from a
// direct code, are kept in front of the batch reply.
void TGLPLineParser::AppendExecutedQueue(TLineState& S) {
  std::wstring reply;
  ExecuteQueue(reply);
  S.Reply += reply;
}

void TGLPLineParser::ParseLine(const std::wstring& Line, std::wstring& Reply) {
  // Whatever happens, no record of this line is left for the next one.
  struct TQueueReset {
    std::vector<PCommandRecord>& Queue;
    ~TQueueReset() { Queue.clear(); }
  } queueReset{FCommandQueue};

  Reply.clear();
  if (Line.empty()) {
    ErrorReply(L"Empty (invalid) command received.", true, Reply);
  } else if (Line == L"y\\" || Line == L"smhp\\\\") {
    FSink.HeartbeatReceived();
  } else {
    if (FSink.Logging()) {
      // Every line is logged: reuse one buffer (the owner serialises the calls) instead of
      // allocating.
      FRawLogText.assign(L"Incoming (raw): ");
      AppendPrintableText(FRawLogText, Line);
      Log(FRawLogText);
    }
    if (CheckTerminator(Line, Reply)) {
      // The line state starts with the whole line as its rest and writes into the caller's Reply.
      TLineState state{Line, Line, {}, 0, Reply, {}};
      if (Line[0] == Stx) {
        StxCommand(state);
      } else {
        state.Field = CutField(state.Rest);
        // The command must be exactly one letter; "XY" or an empty first field is refused.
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
  // With IgnoreItemNotFound, any reply containing "does not exist" is replaced whole by "*",
  // including any other text in that reply.
  if (Reply.empty() ||
      (FSettings.IgnoreItemNotFound && Reply.find(L"does not exist") != std::wstring::npos))
    Reply = AckLine;
}

// A line counts as terminated if it contains two backslashes or ends in Stx. A checksum is only
// checked when characters follow the first terminator.
bool TGLPLineParser::CheckTerminator(const std::wstring& Line, std::wstring& Reply) {
  const size_t p = Line.find(L"\\\\");
  const bool terminated = p != std::wstring::npos || (!Line.empty() && Line.back() == Stx);
  if (!terminated) {
    LogWithCodeText(L"Command is not terminated (invalid).", Line);
    ErrorReply(L"Command is not terminated (invalid).", false, Reply);
    return false;
  }
  // Checks are skipped when the setting says so, when there is no backslash terminator, or when
  // nothing follows it.
  if (FSettings.IgnoreChecksum || p == std::wstring::npos || Line.size() <= p + 2) return true;

  // The sum runs over the decoded characters up to and including the terminator.
  unsigned sum = 0;
  // Example: for "A" followed by two backslashes, the sum is 65 + 92 + 92 = 249, so the checksum
  // text must be "F9".
  for (size_t i = 0; i < p + 2; ++i) sum += Line[i];
  sum &= 0xFF;
  // A single hex digit after the terminator is accepted as the whole checksum. A non-hex second
  // digit makes it invalid, and characters after two digits are not looked at.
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

// Example: once the letter of `U\1\2\v\\3A` is cut, the rest keeps `1\2\v\\` and loses "3A". If
// the rest already lies past the terminator, it becomes empty.
void TGLPLineParser::DropAfterTerminator(TLineState& S) {
  // A checksum after "\\" would otherwise be cut as one more field and read as a channel,
  // layer, id or value.
  const size_t terminator = S.Line.find(L"\\\\");
  if (terminator == std::wstring_view::npos) return;
  const size_t end = terminator + 2;
  const size_t offset = S.Line.size() - S.Rest.size();  // the rest is always a tail of the line
  S.Rest = offset < end ? S.Rest.substr(0, end - offset) : std::wstring_view();
}

// Reads the next field as the machine id. A non-numeric id refuses the line.
TGLPLineParser::TMachineIDCheck TGLPLineParser::CheckMachineID(TLineState& S, bool Direct) {
  int32_t id;
  if (!TryStrToInt(CutField(S.Rest), id)) {
    RefuseLine(S, L"Invalid or missing Machine ID in command.");
    return TMachineIDCheck::Refused;
  }
  if (Direct && FSettings.MachineIDSetsChannel) {
    // Each id above 1 moves the channel by two: "y" with id 3 gives 1 + 4 = 5, and ids of 1 or
    // below leave it unchanged. The arithmetic is 64-bit so that the INT32_MAX check can see the
    // overflow.
    const int64_t channel = int64_t{S.Channel} + 2 * std::max<int64_t>(int64_t{id} - 1, 0);
    if (channel > INT32_MAX) {
      RefuseLine(S, L"Invalid or missing Machine ID in command.");
      return TMachineIDCheck::Refused;
    }
    S.Channel = static_cast<int32_t>(channel);
    return TMachineIDCheck::Accepted;
  }
  // A different id is logged only; ParseLine then sends no reply at all, not even "*".
  if (id != FSettings.MachineID) {
    LogWithCodeText(L"Ignored command targeted at other Machine ID.", S.Line);
    return TMachineIDCheck::OtherMachine;
  }
  return TMachineIDCheck::Accepted;
}

// Returns false only for a line meant for another machine id. Refused lines return true with their
// error already in the reply.
bool TGLPLineParser::DispatchCommand(TLineState& S) {
  const wchar_t letter = S.Field[0];
  switch (letter) {
    case L'M':
      // With IgnoreLoadProject, the line gets only "*" and nothing is queued.
      if (!FSettings.IgnoreLoadProject) LoadProjectCommand(S);
      return true;
    case L'R':
      // The whole rest, including anything past the terminator, is handed on, and the reply is "*"
      // whatever the update does.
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
    // The lowercase letters carry a machine id as the first field after the letter; the uppercase
    // forms have none.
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

std::wstring TGLPLineParser::DecodeUtf8Value(std::wstring_view Value) const {
  // The input's bytes were decoded in this code page; encoding back gives the sender's UTF-8.
  return Utf8ToWide(WideToCodePage(Value, FSettings.InputCodePage()));
}

// UCS-2 input is left unchanged. Style-code parsing takes precedence over UTF-8 decoding, so with
// both set no UTF-8 decoding happens.
std::wstring TGLPLineParser::ConvertValue(std::wstring_view Value) const {
  if (FSettings.IncomingDataFormat == dfUCS2) return std::wstring(Value);
  if (FSettings.ParseStyleCodes) return ParseStyleCodesText(Value);
  if (FSettings.IncomingDataFormat == dfUTF8) return DecodeUtf8Value(Value);
  return std::wstring(Value);
}

// The project name goes back to the input code page bytes and is queued with channel 0 and no
// layer.
void TGLPLineParser::LoadProjectCommand(TLineState& S) {
  const std::wstring_view project = CutField(S.Rest);
  QueueCommand(glpc_LOAD_PROJECT, 0, NotGiven, WideToCodePage(project, FSettings.InputCodePage()),
               0);
  AppendExecutedQueue(S);
}

// Only code 6 is accepted, followed by a one-character channel.
void TGLPLineParser::ReadEffectsCommand(TLineState& S) {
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
  // A character below "0" is taken as its own value, so character 1 gives channel 1. Others
  // subtract 48: "0" gives 0, or 1 when ZeroBasedVCommands is set, and "A" gives 17.
  const int32_t channel =
      c < L'0' ? int32_t{c} : int32_t{c} - 48 + (FSettings.ZeroBasedVCommands ? 1 : 0);
  QueueCommand(glpc_RESUME_CHANNEL, channel, NotGiven, {}, 0);
  AppendExecutedQueue(S);
  // Fallback reply used when the batch returned nothing.
  if (S.Reply.empty()) S.Reply = L"*\r\n*V\\1\\\\\r\n";
}

// Example: `W\5\7\a\b\\` gives target "5", source "7" and values "a" and "b"; SwapWriteFields
// exchanges the two ids. Only the target must be a number.
void TGLPLineParser::ParseWriteCommand(TLineState& S) {
  auto payload = std::make_unique<TWriteCommand>();
  const std::wstring_view id1 = CutField(S.Rest);
  const std::wstring_view id2 = CutField(S.Rest);
  payload->TargetID = FSettings.SwapWriteFields ? id2 : id1;
  payload->SourceID = FSettings.SwapWriteFields ? id1 : id2;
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
    // CutField skips empty fields, so an empty value only appears once the fields are used up.
    if (value.empty()) break;
    payload->Strings.push_back(ConvertValue(value));
  }
  QueueCommand(glpc_WRITE, std::move(payload));
  AppendExecutedQueue(S);
}

// The first field is the take id and the second the field id, both required. The value is a single
// field and may be empty; it is UTF-8 decoded only for dfUTF8 input.
void TGLPLineParser::ParseUpdateCommand(TLineState& S) {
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
  payload->Value =
      FSettings.IncomingDataFormat == dfUTF8 ? DecodeUtf8Value(value) : std::wstring(value);
  payload->TakeID = takeID;
  payload->FieldID = fieldID;
  QueueCommand(glpc_UPDATE, std::move(payload));
  AppendExecutedQueue(S);
}

// ---- X keywords ----

void TGLPLineParser::QueueIdOrGuid(TGLPCommand IdKind, TGLPCommand GuidKind, int32_t Channel,
                                   int32_t Layer, std::wstring_view Field, int32_t Id) {
  // Id is -1 when the field is not a number, and then the text form is queued. A literal "-1" also
  // takes this path. "/" becomes a backslash because backslash separates fields in a line.
  if (Id != -1)
    QueueCommand(IdKind, Channel, Layer, {}, Id);
  else
    QueueCommand(GuidKind, Channel, Layer,
                 WideToCodePage(ReplaceChar(Field, L'/', L'\\'), FSettings.InputCodePage()), 0);
}

void TGLPLineParser::KeywordCommand(TLineState& S) {
  const TCommandKind* kind = FindKeywordKind(CutField(S.Rest));
  // An unknown keyword queues nothing, so the reply ends up as "*".
  if (!kind) return;  // answered "*" and nothing else
  switch (kind->Command) {
    case glpc_TEMPLATEDATA:
      ParseTemplateDataCommand(S);
      return;
    case glpc_READ: {
      const std::wstring_view field = CutField(S.Rest);
      const int32_t id = ReadInt(field, -1);
      // Channel and layer are optional and default to NotGiven.
      const int32_t channel = ReadInt(CutField(S.Rest), NotGiven);
      const int32_t layer = ReadInt(CutField(S.Rest), NotGiven);
      QueueIdOrGuid(glpc_READ, glpc_READ_GUID, channel, layer, field, id);
      break;
    }
    case glpc_UPNEXT_ID: {
      const std::wstring_view field = CutField(S.Rest);
      // Remembered for a later transfer code (249), which only uses values above 0. A text id
      // stores -1 here.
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
      // Resume and clear require a numeric channel; the layer is optional.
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
      QueueCommand(glpc_TRIGGER, 0, 0, WideToCodePage(CutField(S.Rest), FSettings.InputCodePage()),
                   0);
      break;
    case glpc_GPI: {
      // A missing or non-numeric board or pin reads as 0 and is refused; both must be at least 1.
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
      // Both a missing group and a literal -1 are refused.
      const int32_t group = ReadInt(CutField(S.Rest), -1);
      if (group == -1) {
        ErrorReply(L"Invalid Group ID in deletegroup command.", true, S.Reply);
        return;
      }
      QueueCommand(glpc_DELETEGROUP, 0, NotGiven, {}, group);
      break;
    }
    case glpc_DELETEGROUP_NAME:
      QueueCommand(
          glpc_DELETEGROUP_NAME, 0, NotGiven,
          WideToCodePage(ReplaceChar(CutField(S.Rest), L'/', L'\\'), FSettings.InputCodePage()), 0);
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
  // The error paths return before this point, so a refused keyword runs no batch.
  AppendExecutedQueue(S);
}

void TGLPLineParser::ParseTemplateDataCommand(TLineState& S) {
  auto payload = std::make_unique<TTemplateDataCommand>();
  // Values stop at the terminator. Without one, the rest is emptied and only TakeID 0 with no
  // strings is queued.
  const size_t terminator = S.Rest.find(L"\\\\");
  S.Rest = terminator == std::wstring_view::npos ? std::wstring_view()
                                                 : S.Rest.substr(0, terminator + 1);
  payload->TakeID = ReadInt(CutField(S.Rest), 0);
  for (;;) {
    const std::wstring_view field = CutField(S.Rest);
    if (field.empty()) break;
    payload->Strings.push_back(ConvertValue(field));
  }
  // Values come in pairs. A take id followed by "a", "1", "b", "2" passes, while three values are
  // refused and nothing is queued.
  if (payload->Strings.size() % 2 != 0) {
    LogWithCodeText(L"Odd number of template data fields received: ", S.Line);
    ErrorReply(L"Odd number of template data fields received.", false, S.Reply);
    return;
  }
  QueueCommand(glpc_TEMPLATEDATA, std::move(payload));
  AppendExecutedQueue(S);
}

// ---- Direct keys ----

void TGLPLineParser::DirectCommand(TLineState& S) {
  // All codes of the one field run in order and are executed as one batch. Processing stops at the
  // first code whose take id exceeds the budget.
  S.TakeID.clear();
  // Each take id used by a clear or read code spends its length. The total allowed for one line is
  // the line's length plus TakeIDAllowance.
  S.TakeIDBudget = S.Line.size() + TakeIDAllowance;
  for (wchar_t code : CutField(S.Rest))
    if (!DirectCode(S, code)) break;
  AppendExecutedQueue(S);
}

void TGLPLineParser::StxCommand(TLineState& S) {
  S.Channel = 1;
  S.TakeID.clear();
  S.TakeIDBudget = S.Line.size() + TakeIDAllowance;
  // Codes are read from the second character up to Etx, and the last character is never read.
  // Lines shorter than three characters carry no codes.
  if (S.Line.size() >= 3)
    for (size_t i = 1; i + 1 < S.Line.size() && S.Line[i] != Etx; ++i)
      if (!DirectCode(S, S.Line[i])) break;
  AppendExecutedQueue(S);
}

bool TGLPLineParser::SpendTakeIDBudget(TLineState& S) {
  if (S.TakeID.size() <= S.TakeIDBudget) {
    S.TakeIDBudget -= S.TakeID.size();
    return true;
  }
  LogWithCodeText(L"Too much take id text in direct command.", S.Line);
  ErrorReply(L"Too much take id text in direct command.", false, S.Reply);
  return false;
}

// Example: on channel 1, codes 193, 194, 248 build "12" and queue a read of take 12, or an up-next
// with WaitForXferCommand. A "/" becomes a backslash in the take id.
bool TGLPLineParser::DirectCode(TLineState& S, wchar_t Code) {
  if (Code == 47) {
    S.TakeID += L'\\';
  } else if (Code >= 32 && Code <= 126) {
    S.TakeID += Code;
  } else if (Code >= 192 && Code <= 201) {
    S.TakeID += static_cast<wchar_t>(L'0' + (Code - 192));
  } else if (Code == 202) {
    // A clear code with no take id gathered clears the whole channel.
    if (S.TakeID.empty()) {
      ClearChannel(S.Channel, NotGiven);
      return true;
    }
    if (!SpendTakeIDBudget(S)) return false;
    if (FSettings.StripUnknownTakeID) S.TakeID = StripAutSuffix(S.TakeID);
    int32_t id;
    if (TryStrToInt(S.TakeID, id))
      QueueCommand(glpc_TAKEOFFLINE, S.Channel, NotGiven, {}, id);
    else
      QueueCommand(glpc_TAKEOFFLINE_GUID, S.Channel, NotGiven,
                   WideToCodePage(S.TakeID, FSettings.InputCodePage()), 0);
  } else if (Code == 246 || Code == 248) {
    if (!SpendTakeIDBudget(S)) return false;
    if (FSettings.StripUnknownTakeID) S.TakeID = StripAutSuffix(S.TakeID);
    int32_t id;
    // A take id that is not a number is read by its text.
    if (!TryStrToInt(S.TakeID, id)) {
      QueueCommand(glpc_READ_GUID, S.Channel, NotGiven,
                   WideToCodePage(S.TakeID, FSettings.InputCodePage()), 0);
    } else if (FSettings.WaitForXferCommand) {
      FPreviewTakeID = id;
      QueueCommand(glpc_UPNEXT_ID, S.Channel, NotGiven, {}, id);
    } else {
      QueueCommand(glpc_READ, S.Channel, NotGiven, {}, id);
    }
    S.TakeID.clear();
  } else if (Code == 249) {
    Log(L"Transfer Preview to Program for Channel " + std::to_wstring(S.Channel));
    // A transfer with no numeric preview remembered clears the channel instead.
    if (FPreviewTakeID > 0)
      QueueCommand(glpc_READ, S.Channel, NotGiven, {}, FPreviewTakeID);
    else
      ClearChannel(S.Channel, NotGiven);
  } else {
    // An unsupported code adds an error but returns true, so the remaining codes still run.
    LogWithCodeText(L"Unsupported code in direct command.", std::wstring_view(&Code, 1));
    ErrorReply(L"Unsupported code in direct command.", false, S.Reply);
  }
  return true;
}

void TGLPLineParser::ClearChannel(int32_t Channel, int32_t Layer) {
  // Channel 1 and channel 2 can each be ignored by their own setting. Channels 0 and below are
  // always ignored and logged as secondary, while channels above 2 are always queued.
  if (Channel == 1 && FSettings.IgnorePrimaryClear) {
    Log(L"Clear command for primary channel is ignored.");
  } else if ((Channel == 2 && FSettings.IgnoreSecondaryClear) || Channel <= 0) {
    Log(L"Clear command for secondary channel is ignored.");
  } else {
    QueueCommand(glpc_CLEAR, Channel, Layer, {}, 0);
  }
}
