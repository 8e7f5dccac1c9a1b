/*
 * Maps each GLP command kind to one table row holding its keyword, the kind to use for a
 * non-numeric id, the engine packet subtype, what data its record carries, whether its log line
 * shows the channel, and two function pointers: one builds the log text and one writes the packet
 * body into an XML document. CommandKind and the Carries helpers index that table directly by enum
 * value; the static checks below make that valid by requiring one row per kind, in enum order. The
 * record accessors return a typed payload only when the command kind and the stored object's class
 * both match, and the text and body functions that need a payload throw when they get none.
 */
#include "relaycore/Global.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "foundation/ovXMLUnicode.h"

namespace {

// The channel the engine counts from 0: one less in 32-bit arithmetic, at least 0 (so the
// not-given mark wraps to the largest value).
int32_t ChannelMinusOne(int32_t Channel) {
  // The subtraction is done unsigned so NotGiven (INT32_MIN) wraps without signed overflow:
  // INT32_MIN gives INT32_MAX, channel 1 gives 0, and channel 0 gives -1, which max lifts to 0.
  const auto Less = static_cast<int32_t>(static_cast<uint32_t>(Channel) - 1u);
  return std::max(Less, 0);
}

// Renders Data as a 32-bit number, the same narrowing IdOf applies when the id goes into the
// packet.
std::wstring Num(INT_PTR Value) { return std::to_wstring(static_cast<int32_t>(Value)); }

int32_t IdOf(const TCommandRecord& C) { return static_cast<int32_t>(C.Data); }

// A left-out field leaves no element at all, so the engine sees its absence rather than INT32_MIN.
void WriteIfGiven(TXMLUnicode& Doc, const wchar_t* Name, int32_t Value) {
  if (Value != NotGiven) Doc.WriteElement(Name, Value);
}

// The record accessors return nullptr when the kind and the stored payload class disagree or no
// object is owned; this turns that into std::invalid_argument, so a log text or packet body is
// never built from a missing payload.
template <class T>
T& PayloadOf(T* Payload) {
  if (!Payload) throw std::invalid_argument("command without its payload");
  return *Payload;
}

// ---- log texts

std::wstring ClearText(const TCommandRecord&) { return L"clear channel"; }
// Every text and body function has the signature the table's pointers expect, so some take
// parameters they ignore.
std::wstring ReadText(const TCommandRecord& C) { return L"read page take id: " + Num(C.Data); }
std::wstring ReadGuidText(const TCommandRecord& C) { return L"read page take id: " + C.DataString; }
std::wstring WriteText(const TCommandRecord& C) {
  const TWriteCommand& W = PayloadOf(C.WriteData());
  return L"write page, source id: " + W.SourceID + L" target id: " + W.TargetID;
}
std::wstring TakeOfflineText(const TCommandRecord& C) {
  return L"take offline take id: " + Num(C.Data);
}
std::wstring TakeOfflineGuidText(const TCommandRecord& C) {
  return L"take offline take id: " + C.DataString;
}
std::wstring LoadProjectText(const TCommandRecord& C) { return L"load project: " + C.DataString; }
std::wstring ResumeChannelText(const TCommandRecord&) { return L"resume channel"; }
std::wstring TriggerText(const TCommandRecord& C) { return L"Trigger: " + C.DataString; }
std::wstring ResumeIdText(const TCommandRecord& C) { return L"resume take id: " + Num(C.Data); }
std::wstring ResumeGuidText(const TCommandRecord& C) { return L"resume take id: " + C.DataString; }
// Board and pin travel in the record's Channel and Layer fields, as in WriteGpi.
std::wstring GpiText(const TCommandRecord& C) {
  return L"Tigger GPI - Board: " + Num(C.Channel) + L" GPI: " + Num(C.Layer);
}
std::wstring ReadNextText(const TCommandRecord&) { return L"Read Next"; }
std::wstring UpText(const TCommandRecord&) { return L"Move Sequencer Up"; }
std::wstring DownText(const TCommandRecord&) { return L"Move Sequencer Down"; }
std::wstring UpdateText(const TCommandRecord& C) {
  const TUpdateCommand& U = PayloadOf(C.UpdateData());
  return L"update page, take id: " + Num(U.TakeID) + L" field id: " + Num(U.FieldID);
}
std::wstring UpNextIdText(const TCommandRecord& C) { return L"up next take id: " + Num(C.Data); }
std::wstring UpNextGuidText(const TCommandRecord& C) { return L"up next take id: " + C.DataString; }
std::wstring DeleteText(const TCommandRecord& C) { return L"delete take id: " + Num(C.Data); }
std::wstring DeleteGuidText(const TCommandRecord& C) {
  return L"delete take guid: " + C.DataString;
}
std::wstring DeleteGroupText(const TCommandRecord& C) { return L"delete group id: " + Num(C.Data); }
std::wstring DeleteGroupNameText(const TCommandRecord& C) {
  return L"delete group by name: " + C.DataString;
}
std::wstring CueIdText(const TCommandRecord& C) { return L"cue take id: " + Num(C.Data); }
std::wstring CueGuidText(const TCommandRecord& C) { return L"cue take id: " + C.DataString; }
std::wstring LayerOffText(const TCommandRecord& C) {
  return L"take layer off Chan: " + Num(C.Channel) + L" Lyr: " + Num(C.Layer);
}
std::wstring TemplateDataText(const TCommandRecord& C) {
  return L"template data, take id: " + Num(PayloadOf(C.TemplateData()).TakeID);
}
std::wstring SwapText(const TCommandRecord&) { return L"Swap channel"; }

// ---- packet bodies

void WriteNothing(TXMLUnicode&, const TCommandRecord&, TRepeatedPageReads) {}

// Unlike WriteResumeChannel and WriteLayerOff, this writes the channel as received, with no shift
// to a count from 0.
void WriteChannelAndLayer(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  Doc.WriteElement(L"channel", C.Channel);
  WriteIfGiven(Doc, L"layer", C.Layer);
}

void WriteRead(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads Reads) {
  Doc.WriteElement(L"takeid", IdOf(C));
  // The policy goes out as its enum number, for example rprContinue as 1.
  Doc.WriteElement(L"repeatedread", static_cast<int32_t>(Reads));
  WriteIfGiven(Doc, L"channel", C.Channel);
  WriteIfGiven(Doc, L"layer", C.Layer);
}

void WriteWrite(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  const TWriteCommand& W = PayloadOf(C.WriteData());
  Doc.WriteElement(L"sourceid", W.SourceID);
  Doc.WriteElement(L"targetid", W.TargetID);
  // A write with no strings still gets an empty values element, and each CreateElement must be
  // paired with a CloseElement to keep the document nested correctly.
  Doc.CreateElement(L"values", L"");
  for (const std::wstring& Value : W.Strings) Doc.WriteElement(L"value", Value);
  Doc.CloseElement();
}

void WriteTakeId(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  Doc.WriteElement(L"takeid", IdOf(C));
}

void WriteReadGuid(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads Reads) {
  Doc.WriteElement(L"guid", C.DataString);
  Doc.WriteElement(L"repeatedread", static_cast<int32_t>(Reads));
  WriteIfGiven(Doc, L"channel", C.Channel);
}

void WriteGuid(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  Doc.WriteElement(L"guid", C.DataString);
}

void WriteLoadProject(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  // Turns a path such as "shows/news.prj" into "shows\news.prj" before it reaches the engine.
  Doc.WriteElement(L"filename", ReplaceChar(C.DataString, L'/', L'\\'));
}

void WriteResumeChannel(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  // The engine's channel counts from 0, so a received channel 3 is sent as 2.
  Doc.WriteElement(L"channel", ChannelMinusOne(C.Channel));
  WriteIfGiven(Doc, L"layer", C.Layer);
}

void WriteTrigger(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  Doc.WriteElement(L"data", ReplaceChar(C.DataString, L'/', L'\\'));
}

void WriteGpi(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  Doc.WriteElement(L"board", C.Channel);
  Doc.WriteElement(L"pin", C.Layer);
}

void WriteUpdate(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  const TUpdateCommand& U = PayloadOf(C.UpdateData());
  Doc.WriteElement(L"takeid", U.TakeID);
  Doc.WriteElement(L"fieldid", U.FieldID);
  Doc.WriteElement(L"value", U.Value);
}

void WriteGroupName(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  Doc.WriteElement(L"name", C.DataString);
}

void WriteLayerOff(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  Doc.WriteElement(L"channel", ChannelMinusOne(C.Channel));
  Doc.WriteElement(L"layer", C.Layer);
}

void WriteTemplateData(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  const TTemplateDataCommand& T = PayloadOf(C.TemplateData());
  Doc.WriteElement(L"takeid", T.TakeID);
  Doc.CreateElement(L"values", L"");
  // Strings are taken as name/value pairs; with five strings, the pairs at indexes 0–1 and 2–3 are
  // written and index 4 is dropped. Writing the test as i + 1 < size also avoids the unsigned
  // underflow of size() - 1 on an empty vector.
  for (size_t i = 0; i + 1 < T.Strings.size(); i += 2) {
    Doc.CreateElement(L"v", L"");
    Doc.AddAttrib(L"prop", T.Strings[i]);
    Doc.AddAttrib(L"val", T.Strings[i + 1]);
    Doc.CloseElement();
  }
  Doc.CloseElement();
}

void WriteChannelIfGiven(TXMLUnicode& Doc, const TCommandRecord& C, TRepeatedPageReads) {
  WriteIfGiven(Doc, L"channel", C.Channel);
}

using enum TCommandData;

// In the order of TGLPCommand.
constexpr TCommandKind Kinds[] = {
    // kind, X keyword, kind for a non-numeric id, packet subtype, data, log shows channel,
    // log text, body writer
    {glpc_CLEAR, L"CLEAR", glpc_CLEAR, L"clear", Id, false, ClearText, WriteChannelAndLayer},
    {glpc_READ, L"READ", glpc_READ_GUID, L"readpage", Id, true, ReadText, WriteRead},
    {glpc_WRITE, L"", glpc_WRITE, L"writepage", Payload, false, WriteText, WriteWrite},
    {glpc_TAKEOFFLINE, L"TAKEOFFLINE", glpc_TAKEOFFLINE_GUID, L"takeoffline", Id, false,
     TakeOfflineText, WriteTakeId},
    {glpc_READ_GUID, L"", glpc_READ_GUID, L"readguid", Text, true, ReadGuidText, WriteReadGuid},
    {glpc_TAKEOFFLINE_GUID, L"", glpc_TAKEOFFLINE_GUID, L"takeofflineguid", Text, false,
     TakeOfflineGuidText, WriteGuid},
    {glpc_LOAD_PROJECT, L"", glpc_LOAD_PROJECT, L"loadproject", Text, false, LoadProjectText,
     WriteLoadProject},
    {glpc_RESUME_CHANNEL, L"RESUME", glpc_RESUME_CHANNEL, L"reschan", Id, true, ResumeChannelText,
     WriteResumeChannel},
    {glpc_TRIGGER, L"TRIGGER", glpc_TRIGGER, L"trigger", Text, false, TriggerText, WriteTrigger},
    {glpc_RESUME_ID, L"RESUMEID", glpc_RESUME_GUID, L"resumeid", Id, false, ResumeIdText,
     WriteTakeId},
    {glpc_RESUME_GUID, L"", glpc_RESUME_GUID, L"resguid", Text, false, ResumeGuidText, WriteGuid},
    {glpc_GPI, L"GPI", glpc_GPI, L"gpi", Id, false, GpiText, WriteGpi},
    {glpc_READNEXT, L"NEXT", glpc_READNEXT, L"readnext", Id, false, ReadNextText, WriteNothing},
    {glpc_UP, L"UP", glpc_UP, L"sequp", Id, false, UpText, WriteNothing},
    {glpc_DOWN, L"DOWN", glpc_DOWN, L"seqdown", Id, false, DownText, WriteNothing},
    {glpc_UPDATE, L"", glpc_UPDATE, L"updatepage", Payload, false, UpdateText, WriteUpdate},
    {glpc_UPNEXT_ID, L"UPNEXT", glpc_UPNEXT_GUID, L"upnextid", Id, false, UpNextIdText,
     WriteTakeId},
    {glpc_UPNEXT_GUID, L"", glpc_UPNEXT_GUID, L"upnextguid", Text, false, UpNextGuidText,
     WriteGuid},
    {glpc_DELETE, L"DELETE", glpc_DELETE_GUID, L"delete", Id, false, DeleteText, WriteTakeId},
    {glpc_DELETE_GUID, L"", glpc_DELETE_GUID, L"deleteguid", Text, false, DeleteGuidText,
     WriteGuid},
    {glpc_DELETEGROUP, L"DELETEGROUP", glpc_DELETEGROUP, L"deletegroup", Id, false, DeleteGroupText,
     WriteTakeId},
    {glpc_DELETEGROUP_NAME, L"DELETEGROUPNAME", glpc_DELETEGROUP_NAME, L"deletegroupname", Text,
     false, DeleteGroupNameText, WriteGroupName},
    {glpc_CUE_ID, L"CUE", glpc_CUE_GUID, L"cueid", Id, false, CueIdText, WriteTakeId},
    {glpc_CUE_GUID, L"", glpc_CUE_GUID, L"cueguid", Text, false, CueGuidText, WriteGuid},
    {glpc_LAYEROFF, L"LAYEROFF", glpc_LAYEROFF, L"layeroff", Id, false, LayerOffText,
     WriteLayerOff},
    {glpc_TEMPLATEDATA, L"TEMPLATEDATA", glpc_TEMPLATEDATA, L"templatedata", Payload, false,
     TemplateDataText, WriteTemplateData},
    {glpc_SWAP, L"SWAP", glpc_SWAP, L"swap", Id, true, SwapText, WriteChannelIfGiven},
};
// A missing or extra row stops the build, because CommandKind indexes Kinds without searching.
static_assert(std::size(Kinds) == glpc_KindCount, "one row per command kind");

// Checked at compile time: each row's Command must equal its index, so Kinds[Command] is the row
// for Command.
constexpr bool RowsInEnumOrder() {
  for (size_t i = 0; i < std::size(Kinds); ++i)
    if (Kinds[i].Command != static_cast<TGLPCommand>(i)) return false;
  return true;
}
static_assert(RowsInEnumOrder(), "the rows follow TGLPCommand");

}  // namespace

// Anything below glpc_CLEAR or at or above glpc_KindCount would index outside Kinds.
const TCommandKind& CommandKind(TGLPCommand Command) {
  if (Command < glpc_CLEAR || Command >= glpc_KindCount)
    throw std::invalid_argument("unknown command kind");
  return Kinds[Command];
}

const TCommandKind* FindKeywordKind(std::wstring_view Word) {
  // Many rows have an empty keyword, so without this early return an empty word would match the
  // first of them.
  if (Word.empty()) return nullptr;
  // A linear scan that returns the first row whose keyword matches exactly, case included.
  for (const TCommandKind& Kind : Kinds)
    if (Kind.Keyword == Word) return &Kind;
  return nullptr;
}

// Out-of-range values answer false instead of throwing, unlike CommandKind.
bool CommandCarriesText(TGLPCommand Command) {
  return Command >= glpc_CLEAR && Command < glpc_KindCount && Kinds[Command].Data == Text;
}

bool CommandCarriesPayload(TGLPCommand Command) {
  return Command >= glpc_CLEAR && Command < glpc_KindCount && Kinds[Command].Data == Payload;
}

// An object left in PayloadObject for a kind that carries no payload is not exposed.
TCommandPayload* TCommandRecord::Payload() const {
  return CommandCarriesPayload(Command) ? PayloadObject.get() : nullptr;
}

// dynamic_cast gives nullptr when the owned object belongs to another payload class, so a
// glpc_WRITE record holding an update payload yields nullptr.
TWriteCommand* TCommandRecord::WriteData() const {
  return Command == glpc_WRITE ? dynamic_cast<TWriteCommand*>(Payload()) : nullptr;
}

TUpdateCommand* TCommandRecord::UpdateData() const {
  return Command == glpc_UPDATE ? dynamic_cast<TUpdateCommand*>(Payload()) : nullptr;
}

TTemplateDataCommand* TCommandRecord::TemplateData() const {
  return Command == glpc_TEMPLATEDATA ? dynamic_cast<TTemplateDataCommand*>(Payload()) : nullptr;
}

// Works on a copy; the input view is left unchanged.
std::wstring ReplaceChar(std::wstring_view Text, wchar_t From, wchar_t To) {
  std::wstring Result(Text);
  std::replace(Result.begin(), Result.end(), From, To);
  return Result;
}

std::wstring Cp1252ToWide(std::string_view Bytes) {
  // 0x80..0x9F; everything else is the byte's own code point.
  static constexpr wchar_t High[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // Each byte becomes exactly one wide character, so the result has the same length as the input
  // and can be filled by index.
  std::wstring Text(Bytes.size(), L'\0');
  for (size_t i = 0; i < Bytes.size(); ++i) {
    // The cast to unsigned char is needed because char may be signed, in which case bytes from
    // 0x80 up would compare as negative and never reach the table.
    const auto Byte = static_cast<unsigned char>(Bytes[i]);
    // A byte in 0x80..0x9F is looked up at index Byte - 0x80 (0x85 reads High[5]); any other byte
    // keeps its own value, so 0x41 becomes L'A'.
    Text[i] = Byte >= 0x80 && Byte <= 0x9F ? High[Byte - 0x80] : static_cast<wchar_t>(Byte);
  }
  return Text;
}
