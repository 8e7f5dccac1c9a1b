// The GLP line parser: turns one received line into command records, has them executed in one
// batch and builds the line's reply. It owns no input, socket or thread; its owner serialises the
// calls.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "relaycore/Global.h"

class TXResponseReceiver;

// Log renderings of a line: PrintableText for the raw incoming line, CodeText for error details.
std::wstring PrintableText(std::wstring_view Text);
std::wstring CodeText(std::wstring_view Text);
// Style codes 160..167 become "{1}".."{8}"; 207 drops itself and the next style code.
std::wstring ParseStyleCodesText(std::wstring_view Text);

// What the parser reads of the relay's settings.
struct TGLPParseSettings {
  // Also read by the external-update link's threads while the window may change it.
  std::atomic<int32_t> MachineID{1};
  bool IgnorePrimaryClear = false;
  bool IgnoreSecondaryClear = false;
  bool IgnoreLoadProject = false;
  bool SwapWriteFields = false;
  TIncomingDataFormat IncomingDataFormat = dfUTF8;
  bool IgnoreChecksum = false;
  bool StripUnknownTakeID = true;
  // 8-bit input is read in code page 1252 instead of the system ANSI code page.
  bool ForceEnglish = true;
  bool ParseStyleCodes = false;
  bool MachineIDSetsChannel = false;
  bool ZeroBasedVCommands = false;
  bool WaitForXferCommand = false;
  bool IgnoreItemNotFound = false;

  UINT InputCodePage() const { return ForceEnglish ? 1252 : CP_ACP; }
};

// The few things the parser needs from its owner.
class TGLPParserSink {
public:
  virtual ~TGLPParserSink() = default;
  // Hands Records on as one batch and sets Reply to the consumer's error lines (empty when all
  // went well). Records is empty afterwards, also when the consumer throws.
  virtual void ExecuteBatch(std::vector<PCommandRecord>& Records, std::wstring& Reply) = 0;
  // False when nobody reads the log: the parser then renders no log text.
  virtual bool Logging() const = 0;
  virtual void Log(const std::wstring& Msg, const std::wstring& Details) = 0;
  virtual void HeartbeatReceived() = 0;
};

class TGLPLineParser {
public:
  // Settings is read at every line; both must outlive the parser.
  TGLPLineParser(TGLPParserSink& Sink, const TGLPParseSettings& Settings);
  TGLPLineParser(const TGLPLineParser&) = delete;
  TGLPLineParser& operator=(const TGLPLineParser&) = delete;

  // One line without its CR LF; sets Reply (empty only for a line meant for another machine id).
  void ParseLine(const std::wstring& Line, std::wstring& Reply);
  // Appends one record: Text for the text kinds, Data (the id) for the others.
  void QueueCommand(TGLPCommand Command, int32_t Channel, int32_t Layer, std::string_view Text,
                    INT_PTR Data);
  // Appends one record of a payload kind; the record owns Payload.
  void QueueCommand(TGLPCommand Command, std::unique_ptr<TCommandPayload> Payload);
  // Hands the queued records to the sink and returns its reply; the queue is empty afterwards.
  void ExecuteQueue(std::wstring& Reply);
  // Appends one error line to Reply.
  void ErrorReply(const std::wstring& Message, bool LogIt, std::wstring& Reply);
  int32_t PreviewTakeID() const { return FPreviewTakeID; }
  // Not owned; R lines go to it (none without).
  void SetExternalUpdate(TXResponseReceiver* Value) { FExternalUpdate = Value; }

  static std::wstring StripAutSuffix(std::wstring_view Text);

private:
  // Parse state of one line.
  struct TLineState {
    std::wstring_view Line;
    std::wstring_view Rest;
    std::wstring_view Field;
    int32_t Channel = 0;
    std::wstring& Reply;
    std::wstring TakeID;  // take-id text of the direct keys
    // Characters of take-id text the direct keys may still handle on this line; repeated take
    // offline keys would otherwise copy the whole take id once per key.
    size_t TakeIDBudget = 0;
  };
  enum class TMachineIDCheck { Accepted, Refused, OtherMachine };

  void Log(const std::wstring& Msg) { FSink.Log(Msg, std::wstring()); }
  void LogWithCodeText(const std::wstring& Msg, std::wstring_view Text);
  void RefuseLine(TLineState& S, const std::wstring& Msg);
  bool CheckTerminator(const std::wstring& Line, std::wstring& Reply);
  void DropAfterTerminator(TLineState& S);
  bool DispatchCommand(TLineState& S);
  TMachineIDCheck CheckMachineID(TLineState& S, bool Direct);
  std::wstring ConvertValue(std::wstring_view Value) const;
  std::wstring DecodeUtf8Value(std::wstring_view Value) const;
  void AppendExecutedQueue(TLineState& S);

  void LoadProjectCommand(TLineState& S);
  void ReadEffectsCommand(TLineState& S);
  void ParseWriteCommand(TLineState& S);
  void ParseUpdateCommand(TLineState& S);

  void KeywordCommand(TLineState& S);
  void QueueIdOrGuid(TGLPCommand IdKind, TGLPCommand GuidKind, int32_t Channel, int32_t Layer,
                     std::wstring_view Field, int32_t Id);
  void ParseTemplateDataCommand(TLineState& S);
  void DirectCommand(TLineState& S);
  void StxCommand(TLineState& S);
  // False when the line's take-id budget is spent: the rest of the keys are refused.
  bool DirectCode(TLineState& S, wchar_t Code);
  bool SpendTakeIDBudget(TLineState& S);
  void ClearChannel(int32_t Channel, int32_t Layer);

  TGLPParserSink& FSink;
  const TGLPParseSettings& FSettings;
  std::vector<PCommandRecord> FCommandQueue;
  int32_t FPreviewTakeID = -1;
  TXResponseReceiver* FExternalUpdate = nullptr;
  std::wstring FRawLogText;  // reused for every line's log text
};
