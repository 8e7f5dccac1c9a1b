// Command model shared by the whole relay core: what one GLP line asks of the engine.
#pragma once

#include "foundation/ovStringTools.h"

#include <windows.h>

namespace ovXMLUnicode {
class TXMLUnicode;
}
using ovXMLUnicode::TXMLUnicode;

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TGLPCommand : int {
  glpc_CLEAR = 0,
  glpc_READ,
  glpc_WRITE,
  glpc_TAKEOFFLINE,
  glpc_READ_GUID,
  glpc_TAKEOFFLINE_GUID,
  glpc_LOAD_PROJECT,
  glpc_RESUME_CHANNEL,
  glpc_TRIGGER,
  glpc_RESUME_ID,
  glpc_RESUME_GUID,
  glpc_GPI,
  glpc_READNEXT,
  glpc_UP,
  glpc_DOWN,
  glpc_UPDATE,
  glpc_UPNEXT_ID,
  glpc_UPNEXT_GUID,
  glpc_DELETE,
  glpc_DELETE_GUID,
  glpc_DELETEGROUP,
  glpc_DELETEGROUP_NAME,
  glpc_CUE_ID,
  glpc_CUE_GUID,
  glpc_LAYEROFF,
  glpc_TEMPLATEDATA,
  glpc_SWAP,
  // Not a kind: the number of kinds. A new kind goes above it, with its row in Global.cpp.
  glpc_KindCount
};

// Policy for repeated reads of a page, told to the engine with every read.
enum TRepeatedPageReads : int { rprRestart = 0, rprContinue = 1, rprIgnore = 2 };

// How GLP input is to be read.
enum TIncomingDataFormat : int { dfUTF8 = 0, dfUCS2 = 1, dfASCII = 2 };

// 8-bit text in code page 1252 whatever the system's code page. The five bytes 1252 leaves
// undefined become U+0081, U+008D, U+008F, U+0090 and U+009D, as the system's own conversion
// does, so every byte converts back to itself.
std::wstring Cp1252ToWide(std::string_view Bytes);

// Text with every From replaced by To (a GLP sender writes "/" for a backslash in names).
std::wstring ReplaceChar(std::wstring_view Text, wchar_t From, wchar_t To);

// What the engine connection takes from the relay's settings.
struct TEngineSettings {
  std::wstring Host;
  uint16_t Port = 0;
  int32_t Timeout = 0;  // ms to wait for a reply
  TRepeatedPageReads RepeatedPageReads = rprRestart;
};

// A channel or layer field that the line left out.
constexpr int32_t NotGiven = INT32_MIN;

struct TCommandRecord;

// What a record holds beside its channel and layer: Data (an id or nothing), DataString (GUID,
// project, trigger or group name) or PayloadObject.
enum class TCommandData { Id, Text, Payload };

// One row per command kind: everything the parser, the log and the engine packet need to know
// about it.
struct TCommandKind {
  TGLPCommand Command;
  // The X keyword that names the kind; empty when no keyword does (or it is the GUID form of one).
  std::wstring_view Keyword;
  // The kind taken instead when the keyword's id field is no number, or the kind itself.
  TGLPCommand TextKind;
  const wchar_t* SubType;  // of the engine's "glp" packet
  TCommandData Data;
  bool LogsChannel;  // the log line shows the channel
  // The log text without "Incoming: " and the channel.
  std::wstring (*LogText)(const TCommandRecord& Command);
  // The elements of the engine packet's body.
  void (*WriteBody)(TXMLUnicode& Doc, const TCommandRecord& Command,
                    TRepeatedPageReads RepeatedPageReads);
};

// The row of Command; throws std::invalid_argument for a value that is no kind.
const TCommandKind& CommandKind(TGLPCommand Command);
// The row whose Keyword is Word, nullptr when there is none.
const TCommandKind* FindKeywordKind(std::wstring_view Word);

// True for the kinds whose record carries text (GUID, project, trigger or group name) in
// DataString.
bool CommandCarriesText(TGLPCommand Command);

// True for glpc_WRITE, glpc_UPDATE and glpc_TEMPLATEDATA, whose record owns a payload object.
bool CommandCarriesPayload(TGLPCommand Command);

// Base of the payload objects, so that a record can own any of them.
class TCommandPayload {
public:
  virtual ~TCommandPayload() = default;
};

class TWriteCommand : public TCommandPayload {
public:
  std::vector<std::wstring> Strings;  // the values in line order
  std::wstring SourceID;
  std::wstring TargetID;
};

class TTemplateDataCommand : public TCommandPayload {
public:
  std::vector<std::wstring> Strings;  // name, value, name, value ...
  int32_t TakeID = 0;
};

class TUpdateCommand : public TCommandPayload {
public:
  std::wstring Value;
  int32_t TakeID = 0;
  int32_t FieldID = 0;
};

// One queued command. For the id kinds Data is the id; glpc_WRITE, glpc_UPDATE and
// glpc_TEMPLATEDATA own their payload object in PayloadObject.
struct TCommandRecord {
  TGLPCommand Command = glpc_CLEAR;
  int32_t Channel = 0;
  int32_t Layer = NotGiven;
  INT_PTR Data = 0;
  std::wstring DataString;
  std::unique_ptr<TCommandPayload> PayloadObject;

  // The payload of the three payload kinds, nullptr for every other kind.
  TCommandPayload* Payload() const;
  TWriteCommand* WriteData() const;
  TUpdateCommand* UpdateData() const;
  TTemplateDataCommand* TemplateData() const;
};

using PCommandRecord = std::unique_ptr<TCommandRecord>;

namespace relaycore {

// Log line event of the relay core's engines: (Sender, Message, Details). The window's log line
// class has the same name, hence the namespace.
using TLogMessage =
    std::function<void(void* Sender, const std::wstring& Message, const std::wstring& Details)>;

}  // namespace relaycore
