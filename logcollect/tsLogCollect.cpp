/*
 * Gathers site details, packs the log folders into one zip archive and sends it to the support FTP
 * server. A caller constructs TCollectLog with its callbacks and calls Initialize, which sets the
 * FTP host and user, finds the folders, creates the local archive folder and loads the stored
 * settings. The caller then applies its own values through the setters, calls CollectLogs, then
 * UpLoadFile if wanted, and finally WriteSettings. CollectLogs sets FZipName and UpLoadFile
 * consumes it, clearing it on success; a failed build clears it too. Messages and progress leave
 * only through DoLog and DoProgress, and the SNTP reply supplies the time-offset text written into
 * the archive.
 */
#include "logcollect/tsLogCollect.h"

#include "foundation/ovHandles.h"
#include "foundation/ovTools.h"
#include "foundation/ovStringTools.h"
#include "logcollect/tsLogTools.h"
#include "logcollect/tsRegIniFile.h"
#include "platform/ovFtpClient.h"
#include "platform/ovSntpClient.h"
#include "platform/ovZipWriter.h"

#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

const wchar_t* const DefaultNTPHost = L"pool.ntp.org";
const wchar_t* const DefaultSupportHost = L"ftp.support.example.com";
const wchar_t* const DefaultSupportUser = L"customerlogs";
const wchar_t* const SupportEmail = L"support@example.com";

namespace {

const wchar_t* const RegistryPath = L"Software\\Kestrane\\tsLogTool";
const wchar_t* const Section = L"info";
// The account's password as shipped; a site may replace it with a protected setting.
const wchar_t* const DefaultSupportPassword = L"kestrane";
const wchar_t* const UploadFolder = L"/Customer Logs/Sites/tsLog";
// Split at ';' by SplitMasks and tested against file names only, never against folder names.
const wchar_t* const FileMasks =
    L"*.log;*.arlog;*.xml;*.dat;*.kbd;*.ini;*.cfg;*.dly;*.pbms;*.pbm;*.idx;*.dmp";
// Progress units per folder: item i runs from i*30 to (i+1)*30, so three items span 0 to 90.
const int ProgressPerApp = 30;

// "host" or "host:port"; a port that is not a number in 1..65535 stays part of the host.
void SplitHostPort(const std::wstring& Value, int DefaultPort, std::wstring& Host, int& Port) {
  Host = Value;
  Port = DefaultPort;
  size_t colon = Value.rfind(L':');
  // No colon, nothing after it, or more than five characters after it leaves Value whole as the
  // host; the five-digit limit also keeps port from overflowing. Examples: proxy:8021 gives proxy
  // and 8021, while proxy:0 and proxy:99999 stay whole with DefaultPort.
  if (colon == std::wstring::npos || colon + 1 >= Value.size() || colon + 6 < Value.size()) return;
  int port = 0;
  for (size_t i = colon + 1; i < Value.size(); ++i) {
    if (Value[i] < L'0' || Value[i] > L'9') return;
    port = port * 10 + (Value[i] - L'0');
  }
  if (port < 1 || port > 65535) return;
  Host = Value.substr(0, colon);
  Port = port;
}

wchar_t UpperChar(wchar_t c) {
  // CharUpperW treats a pointer whose high word is zero as a single character and returns that
  // character converted in the same form.
  return static_cast<wchar_t>(
      reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
}

// File-mask matching with "*" and "?", ignoring letter case.
bool MatchesMask(const std::wstring& Name, const std::wstring& Mask) {
  // Greedy matching that remembers the last "*": on a mismatch, the star takes one more name
  // character and matching resumes after it. Example: "app.LOG" against "*.log" lets the star
  // absorb "app" and then matches ".LOG" regardless of case.
  size_t n = 0, m = 0, starMask = std::wstring::npos, starName = 0;
  while (n < Name.size()) {
    if (m < Mask.size() && (Mask[m] == L'?' || UpperChar(Mask[m]) == UpperChar(Name[n]))) {
      ++n;
      ++m;
    } else if (m < Mask.size() && Mask[m] == L'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::wstring::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == L'*') ++m;
  return m == Mask.size();
}

bool PassesFilter(const std::wstring& Name, const std::vector<std::wstring>& Masks) {
  // Names starting with lowercase "unins", such as unins000.dat, are never packed, whatever the
  // masks say; this test is case-sensitive.
  if (Name.compare(0, 5, L"unins") == 0) return false;
  return std::any_of(Masks.begin(), Masks.end(),
                     [&](const std::wstring& mask) { return MatchesMask(Name, mask); });
}

std::vector<std::wstring> SplitMasks(const std::wstring& List) {
  std::vector<std::wstring> masks;
  size_t start = 0;
  while (start <= List.size()) {
    size_t end = List.find(L';', start);
    if (end == std::wstring::npos) end = List.size();
    // Empty pieces are dropped: "a;;b;" gives a and b.
    if (end > start) masks.push_back(List.substr(start, end - start));
    start = end + 1;
  }
  return masks;
}

// Ordinal and case-insensitive, which gives std::sort a strict ordering.
bool NameLess(const std::wstring& A, const std::wstring& B) {
  return CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(),
                              static_cast<int>(B.size()), TRUE) == CSTR_LESS_THAN;
}

// Files of a folder first, then its subfolders, each sorted by name (the order NTFS lists
// them in), so archives come out the same on every file system. Links and junctions
// are not followed: they could lead out of the folder.
void FindFiles(const std::wstring& Folder, const std::vector<std::wstring>& Masks,
               std::vector<std::wstring>& Paths) {
  std::vector<std::wstring> files, folders;
  WIN32_FIND_DATAW data;
  // Folder must end in a backslash because "*" is appended directly; AddFolderToZip ensures this.
  const TFindHandle find(FindFirstFileExW((Folder + L"*").c_str(), FindExInfoBasic, &data,
                                          FindExSearchNameMatch, nullptr, 0));
  if (!find) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    // Every subfolder is descended into; the masks apply to files only.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back(name);
    else if (PassesFilter(name, Masks))
      files.push_back(name);
  } while (FindNextFileW(find.Get(), &data));
  std::sort(files.begin(), files.end(), NameLess);
  std::sort(folders.begin(), folders.end(), NameLess);
  for (const auto& name : files) Paths.push_back(Folder + name);
  for (const auto& name : folders) FindFiles(Folder + name + L"\\", Masks, Paths);
}

bool DirectoryExists(const std::wstring& Folder) {
  DWORD attributes = GetFileAttributesW(Folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CopyHandle(HANDLE Source, HANDLE Dest) {
  // Copies in 1 MiB blocks until ReadFile reports zero bytes; a failed or short write returns
  // false.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(Source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) return true;
    DWORD written = 0;
    if (!WriteFile(Dest, buffer.data(), got, &written, nullptr) || written != got) return false;
  }
}

// Deletes a temporary file when it goes out of scope.
class TTempFile {
public:
  explicit TTempFile(std::wstring Path) : FPath(std::move(Path)) {}
  ~TTempFile() { DeleteFileW(FPath.c_str()); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

private:
  std::wstring FPath;
};

HANDLE OpenForReading(const std::wstring& Path, DWORD Share) {
  // Share 0 asks for exclusive access, which fails while any other handle to the file is open.
  return CreateFileW(Path.c_str(), GENERIC_READ, Share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

SYSTEMTIME LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

}  // namespace

TCollectLog::TCollectLog(TLogEvent OnLogEvent) : FOnLog(std::move(OnLogEvent)) { Create(); }

TCollectLog::TCollectLog(TLogEvent OnLogEvent, TProgressEvent OnProgressEvent)
    : FOnProgress(std::move(OnProgressEvent)), FOnLog(std::move(OnLogEvent)) {
  Create();
}

TCollectLog::~TCollectLog() = default;

void TCollectLog::Create() {
  FRegistryIniFile = std::make_unique<TRegIniFile>(RegistryPath);

  FIdFTP = std::make_unique<TFtpClient>();
  // The client callbacks capture this, so they call back into this object for as long as the
  // clients exist.
  FIdFTP->OnConnected = [this] { FTPConnected(); };
  FIdFTP->OnStatus = [this](const std::wstring& text) { FTPStatus(text); };
  FIdFTP->OnWorkBegin = [this](int64_t bytes) { FTPWorkBegin(bytes); };
  FIdFTP->OnWork = [this](int64_t bytes) { FTPWork(bytes); };
  FIdFTP->SetConnectTimeout(10000);

  FIdSNTP = std::make_unique<TSntpClient>();
  FIdSNTP->OnConnected = [this] { SNTPConnected(); };
  FIdSNTP->SetHost(DefaultNTPHost);
  FIdSNTP->SetPort(123);
  FIdSNTP->SetReceiveTimeout(2000);

  FApps = std::make_unique<TApplications>();
  FLogFolder = GetProductDataPath() + L"tsLogTool\\";
}

void TCollectLog::Initialize() {
  std::wstring host;
  int port = 21;
  // A stored ftphost may carry a port, e.g. host:2121; otherwise port 21 is used.
  SplitHostPort(FRegistryIniFile->ReadString(Section, L"ftphost", DefaultSupportHost), 21, host,
                port);
  FIdFTP->SetHost(host);
  FIdFTP->SetPort(port);
  FIdFTP->SetUserName(FRegistryIniFile->ReadString(Section, L"ftpuser", DefaultSupportUser));

  FApps->ScanForApps();
  FApps->CheckForMiniDump();

  // Creates any missing parent folders as well; the result is not checked, so a folder that cannot
  // be made shows up only when the archive cannot be opened.
  SHCreateDirectoryExW(nullptr, FLogFolder.c_str(), nullptr);

  ReadSettings();
  ReadHostInfo();
}

// Comments and time of issue are neither read nor written by the settings, so they last for one
// run only.
void TCollectLog::ReadSettings() {
  FStation = FRegistryIniFile->ReadString(Section, L"station", L"");
  FContact = FRegistryIniFile->ReadString(Section, L"contact", L"");
  FEmail = FRegistryIniFile->ReadString(Section, L"email", L"");
  FPhone = FRegistryIniFile->ReadString(Section, L"phone", L"");
  FDesc = FRegistryIniFile->ReadString(Section, L"desc", L"");
  FProxy = FRegistryIniFile->ReadBool(Section, L"useproxy", false);
  FProxyHost = FRegistryIniFile->ReadString(Section, L"proxyhost", L"");
  FProxyPort = FRegistryIniFile->ReadInteger(Section, L"proxyport", 21);
  // Goes through SetNTPHost so that an empty stored value becomes the default host and the server
  // is contacted during Initialize.
  SetNTPHost(FRegistryIniFile->ReadString(Section, L"ntp", DefaultNTPHost));
}

void TCollectLog::WriteSettings() {
  FRegistryIniFile->WriteString(Section, L"station", FStation);
  FRegistryIniFile->WriteString(Section, L"contact", FContact);
  FRegistryIniFile->WriteString(Section, L"email", FEmail);
  FRegistryIniFile->WriteString(Section, L"phone", FPhone);
  FRegistryIniFile->WriteString(Section, L"desc", FDesc);
  FRegistryIniFile->WriteBool(Section, L"useproxy", FProxy);
  FRegistryIniFile->WriteString(Section, L"proxyhost", FProxyHost);
  FRegistryIniFile->WriteInteger(Section, L"proxyport", FProxyPort);
  FRegistryIniFile->WriteString(Section, L"ntp", FNTPHost);
}

void TCollectLog::ReadHostInfo() {
  FHostName = GetDnsHostName();
  FIP = GetLocalIP();
}

bool TCollectLog::MeetCollectLogsReq() const { return !FStation.empty() && !FDesc.empty(); }

std::wstring TCollectLog::MakeZipName() const {
  return SanitizeFileName(FStation + L" " + FDesc + L" " +
                          FormatDateTimeLocale(L"ddd mmm dd yy hh_mm_ss", LocalNow())) +
         L".zip";
}

bool TCollectLog::CollectLogs() {
  // Refuses before touching any file when the station or description is missing.
  if (!MeetCollectLogsReq()) return false;
  // The name carries the time down to the second, and an older archive with the same name is
  // deleted first.
  FZipName = FLogFolder + MakeZipName();
  DoLog(L"Saving archive in " + FZipName);
  std::unique_ptr<TZipWriter> zip;
  try {
    DeleteFileW(FZipName.c_str());
    zip = std::make_unique<TZipWriter>();
    if (!zip->Open(FZipName))
      throw ECollectLogError(L"EFCreateError",
                             L"Cannot create file \"" + FZipName + L"\". " + zip->LastError());
    zip->SetComment("Tamsolin logs");
    AddSiteInfo(*zip);
    for (int i = 0; i < FApps->Count(); ++i) {
      FProgress = i * ProgressPerApp;
      AddDataToZip(zip.get(), &FApps->Items(i));
    }
    if (!zip->Close()) throw ECollectLogError(L"EZipException", zip->LastError());
    DoLog(L"");
    DoLog(L"Finished collecting logs!");
    // -1 is sent once, after the last folder has been packed.
    DoProgress(-1);
    return true;
  } catch (const std::exception& e) {
    DoLog(L"Error creating log archive:" + MessageOf(e));
    FZipName.clear();
    zip.reset();
    throw;
  }
}

void TCollectLog::AddSiteInfo(TZipWriter& Zip) {
  try {
    // FTimeOffsetStr holds only what SNTPConnected last wrote, so without an NTP reply that part
    // of the text is empty.
    std::wstring text =
        L"Tamsolin log collected at: " + FormatDateTimeLocale(L"yyyy/mm/dd hh:nn:ss", LocalNow()) +
        L"\r\n" + L"HostName: " + FHostName + L"\r\n" + L"IP: " + FIP + L"\r\n" +
        L"Machine Description: " + FDesc + L"\r\n" + L"Station: " + FStation + L"\r\n" +
        L"Contact: " + FContact + L"\r\n" + L"Email: " + FEmail + L"\r\n" + L"Phone: " + FPhone +
        L"\r\n" + L"Comments: " + FComments + L"\r\n" + L"Time of Issue: " + FIssueTime + L"\r\n" +
        FTimeOffsetStr + L"\r\n";
    // Converted to the ANSI code page and stored as Info.txt at the root of the archive.
    Zip.AddData(WideToCodePage(text, CP_ACP), L"Info.txt");
  } catch (const std::exception&) {
    // The archive is still worth sending without the site description.
  }
}

void TCollectLog::AddApplicationInfo(TZipWriter& Zip, const TtsApplication& App) {
  try {
    std::wstring text =
        L"Application: " + App.FName + L"\r\n" + L"Version: " + App.FVersion + L"\r\n";
    // The entry lands in the same archive folder as the item's files, since both names come from
    // PathToArchiveName.
    Zip.AddData(WideToCodePage(text, CP_ACP),
                PathToArchiveName(SetTrailingChar(App.FFolder, true, L'\\') + L"Info.txt"));
  } catch (const std::exception&) {
    // As with the site description: the folder's files matter more.
  }
}

void TCollectLog::AddDataToZip(TZipWriter* Zip, const TtsApplication* App) {
  if (!Zip || !App) return;
  AddApplicationInfo(*Zip, *App);
  AddFolderToZip(*Zip, App->FFolder);
}

void TCollectLog::AddFolderToZip(TZipWriter& Zip, const std::wstring& Folder) {
  // A missing or empty folder adds no files, yet AddDataToZip has already stored its Info.txt.
  if (Folder.empty() || !DirectoryExists(Folder)) return;
  std::vector<std::wstring> paths;
  FindFiles(SetTrailingChar(Folder, true, L'\\'), SplitMasks(FileMasks), paths);
  const int total = static_cast<int>(paths.size());
  int done = 0;
  for (const auto& path : paths) {
    try {
      DoLog(L"Adding " + path + L" to archive.");
      AddFileToZip(Zip, path);
      ++done;
      // Example: with base 30, 10 files and 4 done, the result is 30 + 4*30/10 = 42; the 64-bit
      // product cannot overflow, and total is never zero inside the loop. done also counts files
      // that AddFileToZip left out.
      DoProgress(FProgress + static_cast<int>(static_cast<int64_t>(done) * ProgressPerApp / total));
    } catch (const std::exception& e) {
      DoLog(L"Error adding " + path + L" to archive: " + MessageOf(e));
    }
  }
}

void TCollectLog::AddFileToZip(TZipWriter& Zip, const std::wstring& Path) {
  // A file that cannot be packed is left out without a message, whatever went wrong.
  try {
    AddFileOrCopyToZip(Zip, Path);
  } catch (const std::exception&) {
  }
}

void TCollectLog::AddFileOrCopyToZip(TZipWriter& Zip, const std::wstring& Path) {
  const std::wstring entry = PathToArchiveName(Path);
  // The exclusive open only tests whether another program has the file open; it is closed again
  // before AddFile opens the path itself.
  TFileHandle exclusive(OpenForReading(Path, 0));
  if (exclusive.Valid()) {
    exclusive.Reset();
    Zip.AddFile(Path, entry);
    return;
  }
  // Another program holds the file open: pack a consistent copy instead of the live file.
  TFileHandle shared(OpenForReading(Path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!shared.Valid()) return;
  wchar_t tempFolder[MAX_PATH + 1];
  wchar_t tempFile[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, tempFolder);
  // A temp path longer than MAX_PATH, or no temp file name, means the live file is packed straight
  // from the shared handle.
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(tempFolder, L"tmp", 0, tempFile) == 0) {
    Zip.AddFileHandle(shared.Get(), entry);
    return;
  }
  // The copy goes on every path, also when packing it failed or raised.
  TTempFile temp(tempFile);
  bool copied;
  {
    TFileHandle copy(CreateFileW(tempFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY, nullptr));
    copied = copy.Valid() && CopyHandle(shared.Get(), copy.Get());
  }
  // Releases the original file before the copy is packed; a copy that failed adds nothing for this
  // file.
  shared.Reset();
  if (copied) {
    TFileHandle reopened(OpenForReading(tempFile, 0));
    if (reopened.Valid()) Zip.AddFileHandle(reopened.Get(), entry);
  }
}

int64_t TCollectLog::ZipfileSize() const {
  int64_t size = 0;
  if (FZipName.empty() || !GetFileSize64(FZipName, size)) return -1;
  return size;
}

int TCollectLog::ProgressShift() const {
  int64_t size = ZipfileSize();
  int shift = 0;
  while ((size >> shift) > INT_MAX) ++shift;
  return shift;
}

int TCollectLog::UploadProgressMax() const {
  int64_t size = ZipfileSize();
  // Scaled by the same shift that FTPWork applies to its byte counts.
  return size < 0 ? 0 : static_cast<int>(size >> ProgressShift());
}

bool TCollectLog::UpLoadFile() {
  DWORD attributes =
      FZipName.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(FZipName.c_str());
  // Returns false only when there is no archive file; every failure after this point raises
  // ECollectLogError through fail.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  FUploadShift = ProgressShift();
  if (FProxy) {
    FIdFTP->SetProxyMode(fpmUserSite);
    FIdFTP->SetProxyHost(FProxyHost);
    FIdFTP->SetProxyPort(FProxyPort);
  } else {
    FIdFTP->SetProxyMode(fpmNone);
  }
  auto fail = [this]() {
    // The error text is taken before Disconnect, so the message is the one left by the failed
    // step.
    std::wstring message = FIdFTP->LastError();
    FIdFTP->Disconnect();
    throw ECollectLogError(L"EFTPError", message);
  };
  if (!FIdFTP->Connect()) fail();
  // The password is read only after the connection is made, and the local copy is overwritten with
  // zeros after it is handed to SetPassword.
  std::wstring password =
      FRegistryIniFile->ReadProtectedString(Section, L"ftppassword", DefaultSupportPassword);
  FIdFTP->SetPassword(password);
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  if (!FIdFTP->Login()) fail();
  if (!FIdFTP->ChangeDir(UploadFolder)) fail();
  std::wstring folder = FZipName;
  // The remote name is the part after the last backslash or slash, that is, the archive's own file
  // name.
  std::wstring remoteName = CutAfterLastSeparator(folder, L"\\/");
  if (!FIdFTP->Put(FZipName, remoteName)) fail();
  FIdFTP->Disconnect();
  // Clearing the name makes a second UpLoadFile return false and ZipfileSize return -1.
  FZipName.clear();
  return true;
}

void TCollectLog::SetNTPHost(const std::wstring& Value) {
  const std::wstring host = Value.empty() ? std::wstring(DefaultNTPHost) : Value;
  // An unchanged host keeps the current connection; host is never empty, so a call while FNTPHost
  // is still empty always goes on to connect.
  if (host == FNTPHost) return;
  FNTPHost = host;
  FIdSNTP->Disconnect();
  std::wstring name;
  int port = 123;
  SplitHostPort(host, 123, name, port);
  FIdSNTP->SetHost(name);
  FIdSNTP->SetPort(port);
  // A failed connection is only logged, not raised.
  if (!FIdSNTP->Connect()) DoLog(L"Failed connecting to NTP Server.");
}

void TCollectLog::SNTPConnected() {
  FComputerTime = FIdSNTP->ComputerTime();
  FInternetTime = FIdSNTP->ServerTime();
  // Only the size of the offset, in whole seconds, is kept, so the text does not show whether the
  // machine clock is ahead or behind.
  const long long seconds = static_cast<long long>(std::fabs(FIdSNTP->ClockOffset()));
  FTimeOffsetStr = L"Machine Time: " + FormatDateTimeLocale(L"hh:mm:ss", FComputerTime) + L"\r\n" +
                   L"Actual Time: " + FormatDateTimeLocale(L"hh:mm:ss", FInternetTime) + L"\r\n" +
                   L"TimeOffset: " + std::to_wstring(seconds) + L" seconds.";
  DoLog(L"Retrieved actual time from NTP: " + FormatDateTimeLocale(L"hh:mm:ss", FInternetTime));
}

void TCollectLog::FTPConnected() { DoLog(L"Connected to Kestrane FTP."); }

void TCollectLog::FTPStatus(const std::wstring& StatusText) { DoLog(StatusText); }

// Each transfer restarts progress at 0; the announced size is not used.
void TCollectLog::FTPWorkBegin(int64_t) { DoProgress(0); }

void TCollectLog::FTPWork(int64_t Bytes) { DoProgress(static_cast<int>(Bytes >> FUploadShift)); }

void TCollectLog::DoLog(const std::wstring& Msg) {
  // Both callbacks are optional; a missing one makes DoLog or DoProgress do nothing.
  if (FOnLog) FOnLog(this, Msg);
}

void TCollectLog::DoProgress(int Progress) {
  if (FOnProgress) FOnProgress(this, Progress);
}
