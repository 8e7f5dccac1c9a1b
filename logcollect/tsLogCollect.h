#pragma once
// The collection core shared by both collectors: site data kept in the registry, the
// folders to collect, one ZIP archive of their log, settings and dump files with a
// description of the site, its FTP upload and the clock offset against a time server.
// Everything runs on the caller's thread; failures raise ECollectLogError.

#include "logcollect/tsApps.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TCollectLog;
class TFtpClient;
class TSntpClient;
class TRegIniFile;
class TZipWriter;

// Built-in defaults of the settings below the collector's registry key.
extern const wchar_t* const DefaultNTPHost;
extern const wchar_t* const DefaultSupportHost;
extern const wchar_t* const DefaultSupportUser;
extern const wchar_t* const SupportEmail;

class TCollectLog {
public:
  // One line of progress text; an empty Msg is an empty line.
  using TLogEvent = std::function<void(TCollectLog* Sender, const std::wstring& Msg)>;
  // A position, or -1 for finished.
  using TProgressEvent = std::function<void(TCollectLog* Sender, int Progress)>;

  // Only builds the collector: no registry, folder or network work, so a window can create it
  // and run Initialize on a worker thread.
  explicit TCollectLog(TLogEvent OnLogEvent);
  TCollectLog(TLogEvent OnLogEvent, TProgressEvent OnProgressEvent);
  ~TCollectLog();

  // Reads the settings and the FTP site, scans for applications, creates the log folder, looks
  // up host name and address and asks the time server (up to 2 s). Call once before the rest.
  void Initialize();
  // Stores the site data and proxy and time server settings below the collector's key; raises
  // ECollectLogError when the registry refuses a value.
  void WriteSettings();

  TCollectLog(const TCollectLog&) = delete;
  TCollectLog& operator=(const TCollectLog&) = delete;

  // Station and machine description are both given.
  bool MeetCollectLogsReq() const;
  // Writes the archive into LogFolder; false without site data.
  bool CollectLogs();
  // Sends the last archive; false when there is none.
  bool UpLoadFile();

  const SYSTEMTIME& ComputerTime() const { return FComputerTime; }
  const SYSTEMTIME& InternetTime() const { return FInternetTime; }
  const std::wstring& TimeOffsetStr() const { return FTimeOffsetStr; }
  const std::wstring& HostName() const { return FHostName; }
  const std::wstring& IP() const { return FIP; }
  const std::wstring& Comments() const { return FComments; }
  void SetComments(const std::wstring& Value) { FComments = Value; }
  const std::wstring& IssueTime() const { return FIssueTime; }
  void SetIssueTime(const std::wstring& Value) { FIssueTime = Value; }
  const std::wstring& Station() const { return FStation; }
  void SetStation(const std::wstring& Value) { FStation = Value; }
  const std::wstring& Contact() const { return FContact; }
  void SetContact(const std::wstring& Value) { FContact = Value; }
  const std::wstring& Email() const { return FEmail; }
  void SetEmail(const std::wstring& Value) { FEmail = Value; }
  const std::wstring& Phone() const { return FPhone; }
  void SetPhone(const std::wstring& Value) { FPhone = Value; }
  const std::wstring& Desc() const { return FDesc; }
  void SetDesc(const std::wstring& Value) { FDesc = Value; }
  bool Proxy() const { return FProxy; }
  void SetProxy(bool Value) { FProxy = Value; }
  const std::wstring& ProxyHost() const { return FProxyHost; }
  void SetProxyHost(const std::wstring& Value) { FProxyHost = Value; }
  int ProxyPort() const { return FProxyPort; }
  void SetProxyPort(int Value) { FProxyPort = Value; }
  const std::wstring& NTPHost() const { return FNTPHost; }
  // Host or host:port; empty means the default. A different value is queried at once.
  void SetNTPHost(const std::wstring& Value);

  TApplications& Apps() { return *FApps; }
  const std::wstring& ZipName() const { return FZipName; }
  const std::wstring& LogFolder() const { return FLogFolder; }
  // Size of the archive, -1 when there is none.
  int64_t ZipfileSize() const;
  // The progress bar's maximum for an upload: the archive size, scaled down like the
  // upload's progress values so that archives over 2 GiB fit an Integer bar.
  int UploadProgressMax() const;

private:
  void Create();
  void ReadSettings();
  void ReadHostInfo();
  std::wstring MakeZipName() const;
  void AddDataToZip(TZipWriter* Zip, const TtsApplication* App);
  void AddFolderToZip(TZipWriter& Zip, const std::wstring& Folder);
  void AddSiteInfo(TZipWriter& Zip);
  void AddApplicationInfo(TZipWriter& Zip, const TtsApplication& App);
  void AddFileToZip(TZipWriter& Zip, const std::wstring& Path);
  void AddFileOrCopyToZip(TZipWriter& Zip, const std::wstring& Path);
  void DoLog(const std::wstring& Msg);
  void DoProgress(int Progress);
  int ProgressShift() const;

  void FTPConnected();
  void FTPStatus(const std::wstring& StatusText);
  void FTPWork(int64_t Bytes);
  void FTPWorkBegin(int64_t Bytes);
  void SNTPConnected();

  std::unique_ptr<TRegIniFile> FRegistryIniFile;
  std::unique_ptr<TFtpClient> FIdFTP;
  std::unique_ptr<TSntpClient> FIdSNTP;
  std::unique_ptr<TApplications> FApps;
  std::wstring FLogFolder;
  std::wstring FZipName;
  int FProgress = 0;
  TProgressEvent FOnProgress;
  TLogEvent FOnLog;
  SYSTEMTIME FComputerTime{};
  SYSTEMTIME FInternetTime{};
  std::wstring FTimeOffsetStr;
  std::wstring FHostName;
  std::wstring FIP;
  std::wstring FIssueTime;
  std::wstring FComments;
  std::wstring FStation;
  std::wstring FContact;
  std::wstring FEmail;
  std::wstring FPhone;
  std::wstring FDesc;
  bool FProxy = false;
  std::wstring FProxyHost;
  int FProxyPort = 21;
  std::wstring FNTPHost;
  int FUploadShift = 0;  // progress values of the running upload are bytes >> FUploadShift
};
