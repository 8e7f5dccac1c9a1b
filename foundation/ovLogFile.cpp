/*
 * Writes log entries to rotating files on a dedicated writer thread. Callers wrap each message in
 * a recycled queue item and push it onto a lock-free stack; the writer drains the stack, restores
 * posting order, filters each entry by level and component mask, and batches the UTF-8 bytes into
 * single writes. File names follow the entry's date or size rule, and old files are pruned as new
 * ones open. The level and mask live in the registry under the current user. A process-wide
 * instance is created, fed and destroyed under one lock.
 */
#include "foundation/ovLogFile.h"

#include "foundation/ovBase64.h"
#include "foundation/ovStringTools.h"

#include <algorithm>

namespace {

const wchar_t* const LevelValueName = L"LogLevelInfoLevel";
const wchar_t* const ComponentsValueName = L"LogLevelComponents";
// Kept as uint32_t because both values are stored as registry DWORDs.
const uint32_t DefaultInfoLevel = ilInfo;
const uint32_t DefaultComponents = 0;
// Pending bytes are handed to the system after each batch of entries or once they reach this.
const size_t PendingLimit = 64 * 1024;
// After a failed open, the same file is tried again at most this often.
const ULONGLONG ReopenInterval = 1000;

// Each UTF-16 unit yields at most 3 UTF-8 bytes, and a surrogate pair needs 4 for 2 units, so Max
// is enough. The string is then cut back to what was written: "é" reserves 3 bytes and keeps 2. A
// failed conversion appends nothing.
void AppendUtf8(std::string& Out, const std::wstring& Text) {
  if (Text.empty()) return;
  const size_t Start = Out.size();
  const int Max = static_cast<int>(Text.size()) * 3;
  Out.resize(Start + static_cast<size_t>(Max));
  int Len = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                Out.data() + Start, Max, nullptr, nullptr);
  Out.resize(Start + static_cast<size_t>(Len > 0 ? Len : 0));
}

// Creates the folder with all missing parents; failures show later, when the file is opened.
void ForceDirectories(const std::wstring& Folder) {
  std::wstring Path = SetTrailingChar(Folder, false, L'\\');
  // Recursion stops at an empty path or one that already exists.
  if (Path.empty() || GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  size_t Cut = Path.find_last_of(L'\\');
  // Parents are created first, except when the part before the cut ends in ':' or '\\'. For
  // "C:\\Logs\\App" that recurses into "C:\\Logs" and stops there.
  if (Cut != std::wstring::npos && Cut > 0 && Path[Cut - 1] != L':' && Path[Cut - 1] != L'\\')
    ForceDirectories(Path.substr(0, Cut));
  // The result is ignored; a failure shows when the file is opened.
  CreateDirectoryW(Path.c_str(), nullptr);
}

// A directory of that name does not count.
bool FileExists(const std::wstring& Name) {
  DWORD Attr = GetFileAttributesW(Name.c_str());
  return Attr != INVALID_FILE_ATTRIBUTES && !(Attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns 0 on failure, the same as for an empty file.
int64_t FileSizeOf(const std::wstring& Name) {
  WIN32_FILE_ATTRIBUTE_DATA Data;
  if (!GetFileAttributesExW(Name.c_str(), GetFileExInfoStandard, &Data)) return 0;
  return (static_cast<int64_t>(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow;
}

bool CreateEmptyFile(const std::wstring& Name) {
  std::unique_ptr<TFileStream> Stream;
  // The stream is released on return, so the file is closed again at once.
  return SafeCreateFileStream(Name, fmCreate | fmShareDenyWrite, Stream);
}

// A DWORD value; a value of another type counts as missing.
bool ReadDword(HKEY Key, const wchar_t* Name, uint32_t& Value) {
  DWORD Type = 0, Data = 0, Size = sizeof(Data);
  if (RegQueryValueExW(Key, Name, nullptr, &Type, reinterpret_cast<BYTE*>(&Data), &Size) !=
      ERROR_SUCCESS)
    return false;
  // Rejects a value of another type or size, so WriteDword can replace it.
  if (Type != REG_DWORD || Size != sizeof(Data)) return false;
  Value = Data;
  return true;
}

void WriteDword(HKEY Key, const wchar_t* Name, uint32_t Value) {
  DWORD Data = Value;
  // The result is ignored; the level still changes in memory.
  RegSetValueExW(Key, Name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Data), sizeof(Data));
}

// The key below HKEY_CURRENT_USER, created on request; owns nothing when that fails.
TRegKey OpenUserKey(const std::wstring& Path, bool Create) {
  // KEY_WOW64_64KEY selects the 64-bit registry view from either process width.
  const REGSAM Access = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
  TRegKey Key;
  const LONG Result =
      Create ? RegCreateKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, nullptr, 0, Access, nullptr,
                               Key.Receive(), nullptr)
             : RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, Access, Key.Receive());
  if (Result != ERROR_SUCCESS) Key.Release();
  return Key;
}

}  // namespace

// ---------------------------------------------------------------- environment

SYSTEMTIME TLogEnvironment::Now() {
  SYSTEMTIME Time;
  GetLocalTime(&Time);
  return Time;
}

wchar_t TLogEnvironment::TimeSeparator() {
  wchar_t Buf[8] = {};
  // A return above 1 means at least one character plus the terminator; otherwise ':' is used.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, Buf, 8) > 1 && Buf[0]) return Buf[0];
  return L':';
}

std::vector<TFileItem> TLogEnvironment::ListFiles(const std::wstring& Path,
                                                  const std::wstring& Mask) {
  std::vector<TFileItem> Items;
  WIN32_FIND_DATAW Data;
  // Path is joined to the mask directly, so it must end in a separator.
  const TFindHandle Find(FindFirstFileW((Path + Mask).c_str(), &Data));
  if (!Find) return Items;
  do {
    if (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    TFileItem Item;
    // Uses the creation time, not the last-write time, as a 64-bit value.
    Item.FileTime = (static_cast<uint64_t>(Data.ftCreationTime.dwHighDateTime) << 32) |
                    Data.ftCreationTime.dwLowDateTime;
    Item.FileName = Data.cFileName;
    Items.push_back(std::move(Item));
  } while (FindNextFileW(Find.Get(), &Data));
  return Items;
}

namespace {

// Fields run day, month, two-digit year, then time with Sep between its parts, e.g. 09:07:05, plus
// ".mmm" when WithMs.
void AppendLogTime(std::wstring& Out, const SYSTEMTIME& Time, wchar_t Sep, bool WithMs) {
  AppendZeroPadded(Out, Time.wDay, 2);
  Out += L'-';
  AppendZeroPadded(Out, Time.wMonth, 2);
  Out += L'-';
  AppendZeroPadded(Out, Time.wYear % 100, 2);
  Out += L' ';
  AppendZeroPadded(Out, Time.wHour, 2);
  Out += Sep;
  AppendZeroPadded(Out, Time.wMinute, 2);
  Out += Sep;
  AppendZeroPadded(Out, Time.wSecond, 2);
  if (WithMs) {
    Out += L'.';
    AppendZeroPadded(Out, Time.wMilliseconds, 3);
  }
}

}  // namespace

std::wstring FormatLogTime(const SYSTEMTIME& Time, wchar_t Sep, bool WithMs) {
  std::wstring Out;
  AppendLogTime(Out, Time, Sep, WithMs);
  return Out;
}

namespace {

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DayOfYear(int Year, int Month, int Day) {
  // Cumulative days before each month of a common year; Month must be 1..12.
  static const int Before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return Before[Month - 1] + Day + (Month > 2 && IsLeapYear(Year) ? 1 : 0);
}

// 1 = Monday .. 7 = Sunday.
int IsoWeekday(int Year, int Month, int Day) {
  static const int Offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the previous year, so the leap day falls at that
  // year's end.
  if (Month < 3) --Year;
  int Sunday0 = (Year + Year / 4 - Year / 100 + Year / 400 + Offsets[Month - 1] + Day) % 7;
  // The sum gives 0 for Sunday, which is mapped to 7.
  return Sunday0 == 0 ? 7 : Sunday0;
}

int IsoWeeksInYear(int Year) {
  int Jan1 = IsoWeekday(Year, 1, 1);
  // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year.
  return (Jan1 == 4 || (Jan1 == 3 && IsLeapYear(Year))) ? 53 : 52;
}

}  // namespace

int IsoWeekOfDate(const SYSTEMTIME& Date) {
  const int Year = Date.wYear;
  int Week =
      (DayOfYear(Year, Date.wMonth, Date.wDay) - IsoWeekday(Year, Date.wMonth, Date.wDay) + 10) / 7;
  if (Week < 1) return IsoWeeksInYear(Year - 1);
  // If day 365 of a common year is a Monday, it computes 53, but that year has 52 weeks, so the
  // day is week 1.
  if (Week > IsoWeeksInYear(Year)) return 1;
  return Week;
}

// ---------------------------------------------------------------- queue items

enum TLogQueueKind { qkEntry, qkTerminate, qkReloadLevel };

// The base link lets a used item wait in the recycling list.
struct TLogQueueItem : SLIST_ENTRY {
  // This link chains items within a queue batch and is separate from the recycling list's link.
  TLogQueueItem* Next = nullptr;
  TLogQueueKind Kind = qkEntry;
  // Kept across reuse so the message string's buffer can be used again.
  TLogObject Entry;
};

namespace {

// Items are recycled through the system's lock-free list so that a busy log allocates
// nothing per entry.
struct TRecycledItems {
  SLIST_HEADER Head;
  TRecycledItems() { InitializeSListHead(&Head); }
} Recycled;
// QueryDepthSList counts in a USHORT; items beyond this depth are freed instead of kept.
const USHORT RecycleLimit = 16384;
// Messages longer than this give their buffer back instead of keeping it for reuse.
const size_t KeptMessageCapacity = 1024;

TLogQueueItem* AcquireItem(TLogQueueKind Kind) {
  PSLIST_ENTRY Link = InterlockedPopEntrySList(&Recycled.Head);
  // A recycled item keeps its old level, flags and time until NewEntry overwrites them.
  TLogQueueItem* Item = Link ? static_cast<TLogQueueItem*>(Link) : new TLogQueueItem;
  Item->Next = nullptr;
  Item->Kind = Kind;
  return Item;
}

void RecycleItems(TLogQueueItem* Items) {
  while (Items) {
    TLogQueueItem* Next = Items->Next;
    // The depth is checked before each push, so the list stays near the limit.
    if (QueryDepthSList(&Recycled.Head) >= RecycleLimit) {
      delete Items;
    } else {
      Items->Entry.Stream.reset();
      // A buffer above 1024 characters is released by swapping with an empty string; smaller ones
      // are kept for the next message.
      if (Items->Entry.Msg.capacity() > KeptMessageCapacity)
        std::wstring().swap(Items->Entry.Msg);
      else
        Items->Entry.Msg.clear();
      InterlockedPushEntrySList(&Recycled.Head, Items);
    }
    Items = Next;
  }
}

}  // namespace

// ---------------------------------------------------------------- TovLogFile

TovLogFile::TovLogFile(const std::wstring& Path, const std::wstring& BaseName,
                       const std::wstring& VersionString, TLogRotation LogRotation,
                       int64_t MaxFiles, int64_t MaxSize, const std::wstring& ThreadName,
                       std::shared_ptr<TLogEnvironment> Environment)
    : TThread(false),
      FPath(SetTrailingChar(Path, true, L'\\')),
      FBaseName(BaseName),
      FVersionString(VersionString),
      FLogRotation(LogRotation),
      FMaxFiles(MaxFiles),
      FMaxSize(MaxSize),
      FThreadName(ThreadName),
      FStartupEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      FEnvironment(Environment ? std::move(Environment) : std::make_shared<TLogEnvironment>()) {
  // Runs the writer below normal priority, so logging yields to the program's work.
  SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
  // Reads the level and mask before any entry can be filtered.
  InitLogLevel();
  FStartTime = FEnvironment->Now();
  FTimeSeparator = FEnvironment->TimeSeparator();
}

TovLogFile::~TovLogFile() {
  StopAndWait();
  // Items posted after the writer ended, but before it stopped accepting, are freed here
  // unwritten.
  RecycleItems(FQueue.exchange(nullptr));
  // Writes anything pending before the file closes.
  CloseLogFile();
}

TLogQueueItem* TovLogFile::NewEntry(const std::wstring& Msg, bool Flush, TInfoLevel InfoLevel,
                                    uint32_t Components) {
  TLogQueueItem* Item = AcquireItem(qkEntry);
  // The time is taken when the entry is posted, not when it is written, so lines carry the
  // caller's time.
  Item->Entry.TimeStamp = FEnvironment->Now();
  Item->Entry.Msg.assign(Msg);
  Item->Entry.Flush = Flush;
  Item->Entry.InfoLevel = InfoLevel;
  Item->Entry.Components = Components;
  return Item;
}

bool TovLogFile::Post(TLogQueueItem* Item) {
  // After the writer ends, the item is recycled and the post reports failure.
  if (!FAccepting.load()) {
    RecycleItems(Item);
    return false;
  }
  TLogQueueItem* Head = FQueue.load();
  do {
    // Pushes onto the head, newest first; a failed compare_exchange_weak reloads Head and tries
    // again.
    Item->Next = Head;
  } while (!FQueue.compare_exchange_weak(Head, Item));
  // Only a writer that announced its sleep needs waking. It announced it holding the lock, so
  // once the lock is ours it waits already (or has seen this entry).
  if (FWriterSleeping.load() && FWriterSleeping.exchange(false)) {
    { TLockGuard Guard(FWakeLock); }
    // Waking after the empty lock section ensures the writer has released FWakeLock inside Wait.
    FWake.WakeAll();
  }
  return true;
}

// Example: posts A, B, C sit as C→B→A, and reversing gives A→B→C.
TLogQueueItem* TovLogFile::TakeQueued() {
  // The list holds the newest first; turn it into posting order.
  TLogQueueItem* Newest = FQueue.exchange(nullptr);
  TLogQueueItem* Oldest = nullptr;
  while (Newest) {
    TLogQueueItem* Next = Newest->Next;
    Newest->Next = Oldest;
    Oldest = Newest;
    Newest = Next;
  }
  return Oldest;
}

// The Log forms never throw: an entry that cannot be built (out of memory) is dropped.
void TovLogFile::Log(const std::wstring& Msg, bool Flush, TInfoLevel InfoLevel,
                     uint32_t Components) {
  TLogQueueItem* Item = nullptr;
  try {
    // If AcquireItem throws, Item stays null and RecycleItems does nothing.
    Item = NewEntry(Msg, Flush, InfoLevel, Components);
  } catch (...) {
    RecycleItems(Item);
    return;
  }
  Post(Item);
}

void TovLogFile::Log(const std::wstring& Msg, std::string_view Stream, bool ABase64Encode,
                     TInfoLevel InfoLevel, uint32_t Components) {
  TLogQueueItem* Item = nullptr;
  try {
    Item = NewEntry(Msg, true, InfoLevel, Components);
    if (ABase64Encode) {
      // Base64 output is 4 characters per started 3 bytes: 10 bytes give (10+2)/3*4 = 16.
      auto Encoded = std::make_unique<std::string>((Stream.size() + 2) / 3 * 4, '\0');
      EncodeBase64(Stream.data(), Encoded->data(), Stream.size());
      Item->Entry.Stream = std::move(Encoded);
    } else {
      Item->Entry.Stream = std::make_unique<std::string>(Stream);
    }
  } catch (...) {
    RecycleItems(Item);
    return;
  }
  Post(Item);
}

void TovLogFile::Log(const std::wstring& Msg, const std::vector<std::wstring>& Lines,
                     TInfoLevel InfoLevel, uint32_t Components) {
  TLogQueueItem* Item = nullptr;
  try {
    Item = NewEntry(Msg, true, InfoLevel, Components);
    auto Bytes = std::make_unique<std::string>();
    for (const std::wstring& Line : Lines) {
      *Bytes += WideToCodePage(Line, CP_ACP);
      *Bytes += "\r\n";
    }
    Item->Entry.Stream = std::move(Bytes);
  } catch (...) {
    RecycleItems(Item);
    return;
  }
  Post(Item);
}

void TovLogFile::WaitForStart() {
  // A writer thread that could not be created, or that ended early, must not hang the caller.
  if (!Handle()) return;
  const HANDLE Waits[2] = {FStartupEvent.Get(), Handle()};
  // Returns once the writer signals its start, or once its thread has ended.
  WaitForMultipleObjects(2, Waits, FALSE, INFINITE);
}

void TovLogFile::StopAndWait() {
  if (Finished()) return;
  // The stop item queues behind entries already posted, so those are written first.
  TLogQueueItem* Item = AcquireItem(qkTerminate);
  // A refused post means the writer has already ended, so there is nothing to wait for.
  if (Post(Item)) WaitFor();
}

void TovLogFile::ReinitLogLevel() {
  TLogQueueItem* Item = AcquireItem(qkReloadLevel);
  // The registry is re-read on the writer thread, in order with the queued entries.
  Post(Item);
}

void TovLogFile::SetOnLog(TLogEvent Value) {
  // Shares FLock with UpdateLiveCache, so the listener is never replaced during a call.
  TLockGuard Guard(FLock);
  FOnLog = std::move(Value);
}

void TovLogFile::SetImageSubfolder(const std::wstring& Value) {
  size_t First = Value.find_first_not_of(L' ');
  size_t Last = Value.find_last_not_of(L' ');
  std::wstring Trimmed =
      First == std::wstring::npos ? std::wstring() : Value.substr(First, Last - First + 1);
  FImageSubfolder = SetTrailingChar(Trimmed, true, L'\\');
  // The subfolder is created only when both the log path and the trimmed subfolder are non-empty.
  if (!FPath.empty() && !FImageSubfolder.empty()) ForceDirectories(FPath + FImageSubfolder);
}

// ---------------------------------------------------------------- level and mask

std::wstring TovLogFile::GetLogLevelRegPath() const { return L"SOFTWARE\\Kestrane\\" + FBaseName; }

void TovLogFile::PutInfoLevelInBounds(uint32_t& InfoLevel) {
  // Levels above ilDebug are clamped to ilDebug.
  if (InfoLevel > ilDebug) InfoLevel = ilDebug;
}

void TovLogFile::InitLogLevel() {
  uint32_t Level = DefaultInfoLevel;
  uint32_t Mask = DefaultComponents;
  // Creates the key, so that missing values can be written with their defaults.
  const TRegKey Key = OpenUserKey(GetLogLevelRegPath(), true);
  if (Key.Get()) {
    if (ReadDword(Key.Get(), LevelValueName, Level))
      PutInfoLevelInBounds(Level);
    else
      WriteDword(Key.Get(), LevelValueName, Level = DefaultInfoLevel);
    if (!ReadDword(Key.Get(), ComponentsValueName, Mask))
      WriteDword(Key.Get(), ComponentsValueName, Mask = DefaultComponents);
  }
  // If the key cannot be opened, the defaults apply in memory only.
  FInfoLevel.store(static_cast<uint8_t>(Level));
  FComponents.store(Mask);
}

TLogLevel TovLogFile::ReinitLogLevelFromReg() {
  // Opens the key without creating it; absent values leave the current level and mask unchanged.
  const TRegKey Key = OpenUserKey(GetLogLevelRegPath(), false);
  if (Key.Get()) {
    uint32_t Value = 0;
    if (ReadDword(Key.Get(), LevelValueName, Value)) {
      PutInfoLevelInBounds(Value);
      FInfoLevel.store(static_cast<uint8_t>(Value));
    }
    if (ReadDword(Key.Get(), ComponentsValueName, Value)) FComponents.store(Value);
  }
  return TLogLevel{Components(), InfoLevel()};
}

void TovLogFile::SetInfoLevel(TInfoLevel Value) {
  const TRegKey Key = OpenUserKey(GetLogLevelRegPath(), false);
  uint32_t Existing = 0;
  // Changes nothing, not even in memory, unless the key and the value already exist.
  if (!Key.Get() || !ReadDword(Key.Get(), LevelValueName, Existing)) return;
  uint32_t Level = Value;
  PutInfoLevelInBounds(Level);
  WriteDword(Key.Get(), LevelValueName, Level);
  FInfoLevel.store(static_cast<uint8_t>(Level));
}

void TovLogFile::SetComponents(uint32_t Value) {
  const TRegKey Key = OpenUserKey(GetLogLevelRegPath(), false);
  uint32_t Existing = 0;
  // Like SetInfoLevel, it writes only over an existing value.
  if (!Key.Get() || !ReadDword(Key.Get(), ComponentsValueName, Existing)) return;
  WriteDword(Key.Get(), ComponentsValueName, Value);
  FComponents.store(Value);
}

// ---------------------------------------------------------------- writer thread

void TovLogFile::Execute() {
  SetThreadNameForDebugger(ThreadID(), WideToCodePage(FThreadName, CP_ACP));
  // Signalled after naming the thread, which releases WaitForStart.
  SetEvent(FStartupEvent.Get());
  while (!Terminated()) {
    TLogQueueItem* Items = TakeQueued();
    if (!Items) {
      TLockGuard Guard(FWakeLock);
      // The announcement is made holding FWakeLock, which Post acquires before waking.
      FWriterSleeping.store(true);
      Items = TakeQueued();  // a post may have come before the announcement was seen
      if (!Items) {
        while (FWriterSleeping.load()) FWake.Wait(FWakeLock, INFINITE);
        continue;
      }
      // The writer is not going to sleep, so it withdraws its announcement.
      FWriterSleeping.store(false);
    }
    for (TLogQueueItem* Item = Items; Item; Item = Item->Next) {
      if (Item->Kind == qkTerminate) {
        // The loop ends once Terminated() reports true; the items after the stop item in this
        // batch are skipped.
        Terminate();
        break;
      }
      if (Item->Kind == qkReloadLevel)
        ReinitLogLevelFromReg();
      else
        HandleEntry(Item->Entry);
    }
    // Everything taken at once reaches the file (and the disk, when asked) in one write,
    // so a busy writer needs one system call per batch rather than per entry.
    WritePending();
    // Entries queued behind a stop are freed unwritten.
    RecycleItems(Items);
  }
  // From here on, posts are refused and their items freed.
  FAccepting.store(false);
}

void TovLogFile::HandleEntry(TLogObject& Entry) {
  // Uses the current level and mask, so a reload takes effect for the entries queued behind it.
  if (!PassesLogFilter(TLogLevel{Components(), InfoLevel()}, Entry.InfoLevel, Entry.Components))
    return;
  try {
    WriteEntry(Entry);
  } catch (...) {
    // One entry that cannot be written does not stop the writer.
  }
  // The live cache and listener receive the entry even when writing it failed.
  if (FUseLiveCache.load()) UpdateLiveCache(Entry);
}

bool TovLogFile::WriteEntry(TLogObject& Entry) {
  // Without an open file the entry is dropped.
  if (!OpenLogFile(Entry.TimeStamp)) return false;
  FLine.clear();
  // A line reads time with milliseconds, ": ", level tag, message and CRLF.
  AppendLogTime(FLine, Entry.TimeStamp, FTimeSeparator, true);
  FLine += L": ";
  FLine += InfoLevelTag(Entry.InfoLevel);
  FLine += Entry.Msg;
  FLine += L"\r\n";
  if (FUseDebugString.load()) OutputDebugStringW(FLine.c_str());
  const size_t Before = FPending.size();
  AppendUtf8(FPending, FLine);
  if (Entry.Stream) {
    // Stream bytes go in unchanged between the marker lines.
    FPending += "[OBJECT START]\r\n";
    FPending += *Entry.Stream;
    FPending += "\r\n[OBJECT END]\r\n";
  }
  // Pending bytes are counted at once, so the size check sees text not yet written.
  FFileSize += static_cast<int64_t>(FPending.size() - Before);
  if (Entry.Flush) FFlushOwed = true;
  if (FPending.size() >= PendingLimit) WritePending();
  // Clearing the name makes the next entry reopen, where the size check picks a free "_N" name.
  // With MaxSize 1000 and the file at 990, a 20-byte line makes 1010 and triggers this.
  if (FLogRotation == lrSize && FMaxSize > 0 && FFileSize > FMaxSize) FCurrentFileName.clear();
  return true;
}

// Appends bytes as given, without UTF-8 conversion.
void TovLogFile::WriteAnsiLine(const std::string& Text) {
  const size_t Before = FPending.size();
  FPending += Text;
  FPending += "\r\n";
  FFileSize += static_cast<int64_t>(FPending.size() - Before);
}

void TovLogFile::WritePending() {
  // Without an open stream the pending bytes are discarded.
  if (!FFileStream) {
    FPending.clear();
    return;
  }
  if (!FPending.empty()) {
    FFileStream->Write(FPending.data(), FPending.size());
    FPending.clear();
  }
  if (FFlushOwed) {
    // The disk flush runs only after the batch is written, and only when an entry asked for one.
    FlushFileBuffers(FFileStream->Handle());
    FFlushOwed = false;
  }
}

void TovLogFile::CloseLogFile() {
  // Pending bytes belong to the old file, so they are written before it closes.
  WritePending();
  FFileStream.reset();
  FOpenFileName.clear();
  FFileSize = 0;
}

const std::wstring& TovLogFile::FileNameFor(const SYSTEMTIME& TimeStamp) {
  // Every name depends on the date alone: reuse it while the date stays the same.
  if (!FNameCache.empty() && TimeStamp.wDay == FNameDate.wDay &&
      TimeStamp.wMonth == FNameDate.wMonth && TimeStamp.wYear == FNameDate.wYear)
    return FNameCache;
  FNameDate = TimeStamp;
  std::wstring& Name = FNameCache;
  Name = FBaseName;
  // Daily names end in -dd-mm-yyyy, weekly ones in -week-yyyy with the calendar year, and monthly
  // ones in -yyyy-mm. lrNone and lrSize use the base name.
  switch (FLogRotation) {
    case lrDaily:
      Name += L'-';
      AppendZeroPadded(Name, TimeStamp.wDay, 2);
      Name += L'-';
      AppendZeroPadded(Name, TimeStamp.wMonth, 2);
      Name += L'-';
      AppendZeroPadded(Name, TimeStamp.wYear, 4);
      break;
    case lrWeekly:
      Name += L'-' + std::to_wstring(IsoWeekOfDate(TimeStamp)) + L'-';
      AppendZeroPadded(Name, TimeStamp.wYear, 4);
      break;
    case lrMonthly:
      Name += L'-';
      AppendZeroPadded(Name, TimeStamp.wYear, 4);
      Name += L'-';
      AppendZeroPadded(Name, TimeStamp.wMonth, 2);
      break;
    case lrNone:
    case lrSize:
      break;
  }
  // The reference stays valid until a call with another date.
  return FNameCache;
}

bool TovLogFile::OpenLogFile(const SYSTEMTIME& TimeStamp) {
  const std::wstring& Name = FileNameFor(TimeStamp);
  if (Name == FCurrentFileName) {
    // Under the same name, an open stream is reused. A failed open is retried only once
    // ReopenInterval has passed: after a failure at tick 5000, an entry at 5600 is dropped, and
    // one at 6000 tries again.
    if (FFileStream || !FOpenFailed || GetTickCount64() - FLastOpenFailure < ReopenInterval)
      return FFileStream != nullptr;
  }
  FCurrentFileName = Name;
  // Closing writes the old file's pending bytes before the new name takes over.
  CloseLogFile();
  FOpenFailed = false;
  try {
    std::wstring FullName = FPath + Name + FExtension;
    ForceDirectories(FPath);
    if (!FileExists(FullName)) {
      CreateEmptyFile(FullName);
    } else if (FLogRotation == lrSize && FMaxSize > 0 && FileSizeOf(FullName) > FMaxSize) {
      // Takes the first suffix with no existing file; a file that is still under the limit is not
      // reused.
      for (int N = 1;; ++N) {
        FullName = FPath + Name + L'_' + std::to_wstring(N) + FExtension;
        if (!FileExists(FullName)) break;
      }
      CreateEmptyFile(FullName);
    }
    if (!SafeCreateFileStream(FullName, fmOpenReadWrite | fmShareDenyWrite, FFileStream)) {
      FOpenFailed = true;
      FLastOpenFailure = GetTickCount64();
      return false;
    }
    // Stored relative to FPath, so DeleteOldFiles can recognise the open file.
    FOpenFileName = FullName.substr(FPath.size());
    FFileSize = FFileStream->GetSize();
    // Writes always append at the file's end.
    FFileStream->SetPosition(FFileSize);
    // Pruning runs after the open, so the current file is already known and kept.
    if (FLogRotation != lrNone) DeleteOldFiles();
    // Only an empty file gets the header, so reopening an existing file does not repeat it.
    if (FFileSize == 0) WriteHeader();
    return true;
  } catch (...) {
    FFileStream.reset();
    FOpenFailed = true;
    FLastOpenFailure = GetTickCount64();
    return false;
  }
}

void TovLogFile::DeleteOldFiles() {
  if (FMaxFiles <= 0) return;
  // The mask matches any file with the extension in FPath, whatever its base name.
  std::vector<TFileItem> Items = FEnvironment->ListFiles(FPath, L"*" + FExtension);
  if (static_cast<int64_t>(Items.size()) <= FMaxFiles) return;
  // Oldest creation time first; the stable sort keeps listing order among equal times.
  std::stable_sort(Items.begin(), Items.end(),
                   [](const TFileItem& A, const TFileItem& B) { return A.FileTime < B.FileTime; });
  int64_t Remaining = static_cast<int64_t>(Items.size());
  for (const TFileItem& Item : Items) {
    // Example: with MaxFiles 3 and 5 files, the two oldest go, unless one of them is the open
    // file, in which case the next oldest goes instead.
    if (Remaining <= FMaxFiles) break;
    // The file being written is kept whatever its age.
    if (CompareStringOrdinal(Item.FileName.c_str(), -1, FOpenFileName.c_str(), -1, TRUE) ==
        CSTR_EQUAL)
      continue;
    DeleteFileW((FPath + Item.FileName).c_str());
    --Remaining;
  }
}

void TovLogFile::WriteHeader() {
  std::wstring Header = L"*** " + FBaseName + L" " + FVersionString + L" started @ " +
                        FormatLogTime(FStartTime, FTimeSeparator, false);
  WriteAnsiLine(WideToCodePage(Header, CP_ACP));
}

void TovLogFile::UpdateLiveCache(TLogObject& Entry) {
  TLockGuard Guard(FLock);
  try {
    if (FLiveCacheCount > 0 || FOnLog) {
      // Cache and listener get the text with its level tag.
      Entry.Msg.insert(0, InfoLevelTag(Entry.InfoLevel));
      if (FLiveCacheCount > 0) {
        FLiveCache.push_back(TLiveCacheItem{Entry.Msg, Entry.TimeStamp});
        while (static_cast<int>(FLiveCache.size()) > FLiveCacheCount) FLiveCache.pop_front();
      }
      // The listener runs under FLock, so SetOnLog waits until it returns.
      if (FOnLog) FOnLog(Entry.TimeStamp, Entry.Msg);
    }
  } catch (...) {
    // A failing listener does not stop the writer.
  }
}

// ---------------------------------------------------------------- process-wide log

namespace {

// Posting, opening and closing hold the lock, so no post can reach a writer that is being
// freed. Made on first use, so that logging from another unit's start-up finds it ready.
TCriticalSection& GlobalLogLock() {
  // A function-local static is constructed on the first call, whichever unit calls first.
  static TCriticalSection Lock;
  return Lock;
}
TovLogFile* GlobalLog = nullptr;
// Lets LogThreadError recognise the writer thread.
std::atomic<DWORD> GlobalWriterThread{0};

void PostGlobal(const std::wstring& Msg, bool Flush, TInfoLevel InfoLevel, uint32_t Components) {
  TLockGuard Guard(GlobalLogLock());
  // Without a log, the message is dropped.
  if (GlobalLog) GlobalLog->Log(Msg, Flush, InfoLevel, Components);
}

// An exception that ended a thread. The writer's own is not posted: DoneLogFile holds the lock
// while it waits for the writer to end.
void LogThreadError(const std::wstring& Text) {
  OutputDebugStringW(Text.c_str());
  // The message always goes to the debugger, but is posted only from threads other than the
  // writer.
  if (GetCurrentThreadId() != GlobalWriterThread.load()) LogMsg(Text, ilError, 1);
}

// Closes the log at process exit when the program did not. Making the lock first lets it
// outlive this closer.
struct TGlobalLogCloser {
  TGlobalLogCloser() { GlobalLogLock(); }
  ~TGlobalLogCloser() { DoneLogFile(); }
} GlobalLogCloser;

}  // namespace

bool InitLogFile(const std::wstring& Path, const std::wstring& BaseName,
                 const std::wstring& VersionString, TLogRotation LogRotation, int64_t MaxFiles,
                 int64_t MaxSize, bool UseDebugString,
                 std::shared_ptr<TLogEnvironment> Environment) {
  TLockGuard Guard(GlobalLogLock());
  // A second call keeps the first log and reports false.
  if (GlobalLog) return false;
  std::unique_ptr<TovLogFile> Log =
      MakeThread<TovLogFile>(Path, BaseName, VersionString, LogRotation, MaxFiles, MaxSize,
                             L"LogFile", std::move(Environment));
  Log->SetUseDebugString(UseDebugString);
  // Waits for the thread to start before its ID is recorded and the log is published.
  Log->WaitForStart();
  GlobalWriterThread.store(Log->ThreadID());
  GlobalLog = Log.release();
  SetThreadErrorSink(&LogThreadError);
  return true;
}

// Read without the lock; the pointer is valid only until DoneLogFile.
TovLogFile* GlobalLogFile() { return GlobalLog; }

void LogMsg(const std::wstring& Msg, TInfoLevel InfoLevel, uint32_t Components) {
  // Every entry posted here requests a disk flush.
  PostGlobal(Msg, true, InfoLevel, Components);
}

void LogMsgNoFlush(const std::wstring& Msg, TInfoLevel InfoLevel, uint32_t Components) {
  // Entries posted here reach the file with their batch but force no disk flush.
  PostGlobal(Msg, false, InfoLevel, Components);
}

void DoneLogFile() {
  // Posts wait on the lock until the writer is stopped and freed.
  TLockGuard Guard(GlobalLogLock());
  if (!GlobalLog) return;
  // Stopping first means the destructor's own StopAndWait finds the writer already finished.
  GlobalLog->StopAndWait();
  delete GlobalLog;
  GlobalLog = nullptr;
}
