#pragma once
// The log writer thread and the process-wide log. Callers on any thread queue entries;
// one writer thread filters them, picks and rotates the file and appends UTF-8 lines.

#include "foundation/ovHandles.h"
#include "foundation/ovLogCommon.h"
#include "foundation/ovThreads.h"
#include "foundation/ovTools.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TLogRotation { lrNone, lrDaily, lrWeekly, lrMonthly, lrSize };

struct TFileItem {
  uint64_t FileTime = 0;  // creation time as a Windows file time
  std::wstring FileName;  // without folder
};

// One queued request to the writer (defined with the writer).
struct TLogQueueItem;

struct TLiveCacheItem {
  std::wstring Text;
  SYSTEMTIME TimeStamp;
};

// The clock, the regional time separator and the folder listing the writer relies on;
// tests substitute their own.
class TLogEnvironment {
public:
  virtual ~TLogEnvironment() = default;
  virtual SYSTEMTIME Now();
  virtual wchar_t TimeSeparator();
  // The files of Path matching Mask, with their creation times.
  virtual std::vector<TFileItem> ListFiles(const std::wstring& Path, const std::wstring& Mask);
};

// "dd-mm-yy hh:nn:ss" with Sep between the time fields, plus ".zzz" when WithMs.
std::wstring FormatLogTime(const SYSTEMTIME& Time, wchar_t Sep, bool WithMs);
// ISO 8601 week number (weeks begin on Monday; week 1 holds the first Thursday).
int IsoWeekOfDate(const SYSTEMTIME& Date);

class TovLogFile : public TThread {
public:
  // Called on the writer thread after each written entry.
  using TLogEvent = std::function<void(const SYSTEMTIME& TimeStamp, const std::wstring& Msg)>;

  // Created running: use MakeThread, then WaitForStart.
  TovLogFile(const std::wstring& Path, const std::wstring& BaseName,
             const std::wstring& VersionString, TLogRotation LogRotation, int64_t MaxFiles,
             int64_t MaxSize, const std::wstring& ThreadName,
             std::shared_ptr<TLogEnvironment> Environment = nullptr);
  ~TovLogFile() override;

  // Queue an entry; never blocks on the writer or the file.
  void Log(const std::wstring& Msg, bool Flush, TInfoLevel InfoLevel, uint32_t Components);
  // The bytes follow the line in an "[OBJECT START]"/"[OBJECT END]" block, Base64-encoded on
  // request.
  void Log(const std::wstring& Msg, std::string_view Stream, bool ABase64Encode,
           TInfoLevel InfoLevel, uint32_t Components);
  // The lines follow in the ANSI code page, each ended by CR LF.
  void Log(const std::wstring& Msg, const std::vector<std::wstring>& Lines, TInfoLevel InfoLevel,
           uint32_t Components);

  void WaitForStart();
  // Queues a stop and waits until the writer has written everything queued before it.
  void StopAndWait();

  // Readers of LiveCache hold this lock (TLockGuard).
  TCriticalSection& CacheLock() { return FLock; }
  const std::deque<TLiveCacheItem>& LiveCache() const { return FLiveCache; }
  void ClearLiveCache() { FLiveCache.clear(); }
  void SetOnLog(TLogEvent Value);

  // Set before the first entry.
  const std::wstring& Extension() const { return FExtension; }
  void SetExtension(const std::wstring& Value) { FExtension = Value; }
  bool UseDebugString() const { return FUseDebugString.load(); }
  void SetUseDebugString(bool Value) { FUseDebugString.store(Value); }
  int LiveCacheCount() const { return FLiveCacheCount; }
  void SetLiveCacheCount(int Value) {
    TLockGuard Guard(FLock);
    FLiveCacheCount = Value;
  }
  bool UseLiveCache() const { return FUseLiveCache.load(); }
  void SetUseLiveCache(bool Value) { FUseLiveCache.store(Value); }
  const std::wstring& ThreadName() const { return FThreadName; }
  const std::wstring& ImageSubfolder() const { return FImageSubfolder; }
  void SetImageSubfolder(const std::wstring& Value);

  TInfoLevel InfoLevel() const { return static_cast<TInfoLevel>(FInfoLevel.load()); }
  void SetInfoLevel(TInfoLevel Value);
  uint32_t Components() const { return FComponents.load(); }
  void SetComponents(uint32_t Value);

  std::wstring GetLogLevelRegPath() const;
  static void PutInfoLevelInBounds(uint32_t& InfoLevel);
  // Reloads level and mask from the registry on the writer thread.
  void ReinitLogLevel();
  TLogLevel ReinitLogLevelFromReg();

protected:
  void Execute() override;
  // The first line of an empty file.
  virtual void WriteHeader();
  // Appends 8-bit text and CR LF to the open file.
  void WriteAnsiLine(const std::string& Text);

  const std::wstring& BaseName() const { return FBaseName; }
  const std::wstring& VersionString() const { return FVersionString; }
  const SYSTEMTIME& StartTime() const { return FStartTime; }
  wchar_t TimeSeparator() const { return FTimeSeparator; }

private:
  TLogQueueItem* NewEntry(const std::wstring& Msg, bool Flush, TInfoLevel InfoLevel,
                          uint32_t Components);
  bool Post(TLogQueueItem* Item);
  TLogQueueItem* TakeQueued();

  void InitLogLevel();
  void HandleEntry(TLogObject& Entry);
  bool WriteEntry(TLogObject& Entry);
  bool OpenLogFile(const SYSTEMTIME& TimeStamp);
  const std::wstring& FileNameFor(const SYSTEMTIME& TimeStamp);
  void DeleteOldFiles();
  void CloseLogFile();
  void WritePending();
  void UpdateLiveCache(TLogObject& Entry);

  std::wstring FPath;
  std::wstring FBaseName;
  std::wstring FVersionString;
  SYSTEMTIME FStartTime{};
  std::wstring FExtension = L".log";
  TLogRotation FLogRotation;
  int64_t FMaxFiles;
  int64_t FMaxSize;
  std::wstring FCurrentFileName;
  std::unique_ptr<TFileStream> FFileStream;
  std::atomic<bool> FUseDebugString{false};
  TLogEvent FOnLog;
  int FLiveCacheCount = 0;
  std::deque<TLiveCacheItem> FLiveCache;
  TCriticalSection FLock;
  std::wstring FThreadName;
  TKernelHandle FStartupEvent;
  std::wstring FImageSubfolder;
  std::atomic<bool> FUseLiveCache{true};
  std::atomic<uint8_t> FInfoLevel{ilInfo};
  std::atomic<uint32_t> FComponents{0};

  std::shared_ptr<TLogEnvironment> FEnvironment;
  wchar_t FTimeSeparator = L':';
  // The queue: posters push onto a lock-free list; the writer takes it whole.
  std::atomic<TLogQueueItem*> FQueue{nullptr};
  std::atomic<bool> FWriterSleeping{false};
  std::atomic<bool> FAccepting{true};
  // The writer sleeps on this, not on an event: a wake then costs the poster (a thread that
  // relays a line, say) no round trip to the wineserver under Wine.
  TCriticalSection FWakeLock;
  TConditionVariable FWake;
  // Bytes of the open file not yet handed to the system, and whether a flush is owed.
  std::string FPending;
  bool FFlushOwed = false;
  int64_t FFileSize = 0;
  std::wstring FOpenFileName;  // the file actually open, with extension, no folder
  std::wstring FLine;          // the line being written, kept to reuse its buffer
  std::wstring FNameCache;     // the file name of FNameDate's date
  SYSTEMTIME FNameDate{};
  ULONGLONG FLastOpenFailure = 0;
  bool FOpenFailed = false;
};

// The process-wide log.
bool InitLogFile(const std::wstring& Path, const std::wstring& BaseName,
                 const std::wstring& VersionString, TLogRotation LogRotation, int64_t MaxFiles,
                 int64_t MaxSize, bool UseDebugString,
                 std::shared_ptr<TLogEnvironment> Environment = nullptr);
void LogMsg(const std::wstring& Msg, TInfoLevel InfoLevel, uint32_t Components);
void LogMsgNoFlush(const std::wstring& Msg, TInfoLevel InfoLevel, uint32_t Components);
void DoneLogFile();
// The process-wide writer, none before InitLogFile and after DoneLogFile.
TovLogFile* GlobalLogFile();
