// tracepackcli: collects the Tamsolin logs into one archive and uploads it to the
// support server, driven by its command line and reporting through its exit code.

#include "foundation/ovHandles.h"
#include "foundation/ovStringTools.h"
#include "logcollect/tsLogCollect.h"
#include "logcollect/tsLogTools.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

// 0 for a normal end and for help, 1 for an exception that reaches main, 16 for a missing station
// or description and for an invalid proxy port, 17 for an upload that raised.
enum TExitCode { ecOK = 0, ecException = 1, ecMissingInfo = 16, ecUploadFailed = 17 };

// Writes text to standard output: UTF-16 to a real console, 8-bit ANSI text to a pipe or file.
void WriteOut(const std::wstring& Text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // Nothing is written when the process has no standard output handle or the text is empty.
  if (out == nullptr || out == INVALID_HANDLE_VALUE || Text.empty()) return;
  DWORD mode = 0, written = 0;
  // GetConsoleMode succeeds only for a console handle, which selects the UTF-16 path.
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
  } else {
    std::string bytes = WideToCodePage(Text, CP_ACP);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

void WriteLine(const std::wstring& Text) { WriteOut(Text + L"\r\n"); }

// Ends the process at once: the collector is not freed, so the registry keeps what it had.
[[noreturn]] void Halt(TExitCode Code) { ExitProcess(static_cast<UINT>(Code)); }

class TTracepackHelper {
public:
  // Silent comes from /quiet; a quiet run prints none of the collector's messages, but main's
  // error lines still go out through WriteLine.
  explicit TTracepackHelper(bool Silent) : FSilent(Silent) {}
  void OnLogEvent(TCollectLog*, const std::wstring& Msg) {
    if (!FSilent) WriteLine(Msg);
  }

private:
  bool FSilent;
};

class TCommandLine {
public:
  TCommandLine() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    const TLocalMemory argsMemory(args);
    // Starts at 1 to skip the program path; a null list from a failed CommandLineToArgvW leaves
    // FArgs empty.
    for (int i = 1; args && i < count; ++i) FArgs.emplace_back(args[i]);
  }

  // An option without a value: exactly the switch character and the name.
  bool HasSwitch(const std::wstring& Name) const {
    // Case is ignored and either switch character counts: /quiet and -QUIET both match "quiet",
    // but /quiet:1 does not.
    for (const auto& arg : FArgs)
      if (IsSwitchChar(arg) && arg.size() == Name.size() + 1 && SameText(arg.substr(1), Name))
        return true;
    return false;
  }

  // An option with a value: /nameVALUE, /name:VALUE or /name VALUE (empty when the next
  // argument is itself an option). The first match counts.
  bool FindValue(const std::wstring& Name, std::wstring& Value) const {
    for (size_t i = 0; i < FArgs.size(); ++i) {
      const std::wstring& arg = FArgs[i];
      // The name is matched as a prefix, so for "station" the arguments /station:WXYZ,
      // /stationWXYZ and /station WXYZ all give WXYZ, and /stationx gives x.
      if (!IsSwitchChar(arg) || arg.size() < Name.size() + 1 ||
          !SameText(arg.substr(1, Name.size()), Name))
        continue;
      if (arg.size() > Name.size() + 1) {
        size_t start = Name.size() + 1;
        // Only one colon right after the name is dropped: /station::X gives ":X".
        if (arg[start] == L':') ++start;
        Value = arg.substr(start);
      } else if (i + 1 < FArgs.size() && !IsSwitchChar(FArgs[i + 1])) {
        Value = FArgs[i + 1];
      } else {
        Value.clear();
      }
      // True also for an empty value; ParseCommandLine relies on this, e.g. a bare /useproxy turns
      // the proxy off.
      return true;
    }
    return false;
  }

private:
  static bool IsSwitchChar(const std::wstring& Arg) {
    return !Arg.empty() && (Arg[0] == L'/' || Arg[0] == L'-');
  }
  static bool SameText(const std::wstring& A, const std::wstring& B) {
    return CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(),
                                static_cast<int>(B.size()), TRUE) == CSTR_EQUAL;
  }

  std::vector<std::wstring> FArgs;
};

std::wstring ProgramName() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring path = buffer;
  // Example: a module path C:\Tools\tracepackcli.exe gives the name tracepackcli.
  std::wstring name = CutAfterLastSeparator(path, L"\\");
  return CutBeforeSeparator(name, L".", 0);
}

std::wstring UsageText() {
  const std::wstring lines[] = {
      L"",
      L"Tamsolin command line log collector tool.",
      L" Collect/Upload Tamsolin logs to Kestrane FTP server.",
      L"",
      ProgramName() + L" [/help] [/quiet] [/collect_only] [/info_only]",
      L"                  [/station <station_name>] [/desc <machine_description>]",
      L"                  [/contact <contact_person>] [/email <contact_email>]",
      L"                  [/phone <contact_number>] [/time <time_of_issue>]",
      L"                  [/comments <additional_comments>]",
      L"                  [/fullinfo <station;desc;contact;email;phone;time;comments>]",
      L"                  [/useproxy <host[:port]>] [/ntphost <ntp_host>]",
      L"",
      L"   help          Display this help message",
      L"   quiet         Silent operation with no user interaction",
      L"   collect_only  Only collect the logs, do not upload to Kestrane FTP server",
      L"   info_only     Only update and display information stored, do not collect logs",
      L"   station       Station name or call letters",
      L"   desc          Description of the machine (i.e. Gateway, \"Channel 1/2\", etc.)",
      L"   contact       Name of the contact person",
      L"   email         Email of the contact person",
      L"   phone         Phone number of the contact person",
      L"   time          Approximate time of the issue",
      L"   comments      Additional comments or reason for sending logs",
      L"   fullinfo      Semicolon (;) separated string of the listed information:",
      L"                   \"station;desc;contact;email;phone;time;comments\"",
      L"   useproxy      Use FTP Proxy host with optional port number",
      std::wstring(L"   ntphost       Specify preferred NTP Server host (default: ") +
          DefaultNTPHost + L")",
  };
  std::wstring text;
  // Each line ends in CR LF, and one more empty line follows the last.
  for (const auto& line : lines) text += line + L"\r\n";
  return text + L"\r\n";
}

void ParseCommandLine(const TCommandLine& CmdLine, TCollectLog& Collector,
                      TTracepackHelper& Helper) {
  // Runs after Initialize has loaded the stored settings, so each option given replaces the stored
  // value, and a bare option such as /station sets it empty.
  std::wstring value;
  if (CmdLine.FindValue(L"station", value)) Collector.SetStation(value);
  if (CmdLine.FindValue(L"desc", value)) Collector.SetDesc(value);
  if (CmdLine.FindValue(L"contact", value)) Collector.SetContact(value);
  if (CmdLine.FindValue(L"email", value)) Collector.SetEmail(value);
  if (CmdLine.FindValue(L"phone", value)) Collector.SetPhone(value);
  if (CmdLine.FindValue(L"time", value)) Collector.SetIssueTime(value);
  if (CmdLine.FindValue(L"comments", value)) Collector.SetComments(value);
  // Comes after the single options, so /fullinfo wins over them; each CutBeforeSeparator call
  // takes the next field off the front of value, and what is left after the sixth semicolon,
  // further semicolons included, becomes the comments.
  if (CmdLine.FindValue(L"fullinfo", value)) {
    Collector.SetStation(CutBeforeSeparator(value, L";", 0));
    Collector.SetDesc(CutBeforeSeparator(value, L";", 0));
    Collector.SetContact(CutBeforeSeparator(value, L";", 0));
    Collector.SetEmail(CutBeforeSeparator(value, L";", 0));
    Collector.SetPhone(CutBeforeSeparator(value, L";", 0));
    Collector.SetIssueTime(CutBeforeSeparator(value, L";", 0));
    Collector.SetComments(value);
  }
  if (CmdLine.FindValue(L"useproxy", value)) {
    if (value.empty()) {
      Collector.SetProxy(false);
    } else {
      std::wstring rest = value;
      // Example: proxy:8021 gives host proxy and port 8021, and proxy alone keeps port 21;
      // proxy:abc or proxy:70000 reports the value and exits with 16, silently under /quiet
      // because the message goes through Helper.
      std::wstring host = CutBeforeSeparator(rest, L":", 0);
      int port = 21;
      bool hasPort = value.find(L':') != std::wstring::npos;
      if (hasPort && (!TryStrToInt(rest, port) || port < 1 || port > 65535)) {
        Helper.OnLogEvent(&Collector,
                          L"invalid parameter for proxy port [/useproxy <host[:port]>]: " + value);
        Halt(ecMissingInfo);
      }
      Collector.SetProxyHost(host);
      Collector.SetProxyPort(port);
      Collector.SetProxy(true);
    }
  }
  // An empty value makes SetNTPHost fall back to the default host.
  if (CmdLine.FindValue(L"ntphost", value)) Collector.SetNTPHost(value);
}

std::wstring Quoted(const std::wstring& Text) { return L"\"" + Text + L"\""; }

void PrintInfo(TCollectLog& Collector, TTracepackHelper& Helper) {
  // Everything goes through Helper, so /info_only together with /quiet prints nothing; the
  // comments and the time of issue are not listed.
  auto line = [&](const std::wstring& text) { Helper.OnLogEvent(&Collector, text); };
  line(L"");
  line(L"Station Name: " + Quoted(Collector.Station()));
  line(L"Machine Description: " + Quoted(Collector.Desc()));
  line(L"Contact Person: " + Quoted(Collector.Contact()));
  line(L"Contact Email: " + Quoted(Collector.Email()));
  line(L"Contact Phone Number: " + Quoted(Collector.Phone()));
  if (Collector.Proxy())
    line(L"FTP Proxy: " +
         Quoted(Collector.ProxyHost() + L":" + std::to_wstring(Collector.ProxyPort())));
  else
    line(L"FTP Proxy: <none>");
  line(L"NTP Host: " +
       Quoted(Collector.NTPHost().empty() ? std::wstring(DefaultNTPHost) : Collector.NTPHost()));
}

// Everything between the collector's creation and its normal end; exit codes 16 and 17 end here.
void RunCollector(const TCommandLine& cmdLine, TCollectLog& Collector, TTracepackHelper& Helper,
                  bool Upload) {
  auto log = [&](const std::wstring& text) { Helper.OnLogEvent(&Collector, text); };
  ParseCommandLine(cmdLine, Collector, Helper);

  // With /info_only nothing is collected and the station/description check is skipped, yet Run
  // still stores the options given.
  if (cmdLine.HasSwitch(L"info_only")) {
    PrintInfo(Collector, Helper);
  } else {
    // Station and description may come from the registry or from the command line; without both,
    // the run ends with 16 and nothing is stored.
    if (!Collector.MeetCollectLogsReq()) {
      log(L"");
      log(L"This tool require both Station Name and Machine Description for log collection.");
      log(L"Machine Description: " + Quoted(Collector.Desc()));
      log(L"Station Name: " + Quoted(Collector.Station()));
      log(L"\r\nPlease use the [/station <station name>] [/desc <machine description>] parameters");
      Halt(ecMissingInfo);
    }
    log(L"\r\nCollecting Logs:");
    // CollectLogs raises when the archive cannot be built; that exception is outside the try below
    // and reaches main, which gives exit code 1. Upload is false under /collect_only.
    if (Collector.CollectLogs() && Upload) {
      try {
        // ZipfileSize is -1 when the archive is missing and 0 when it is empty; only a nonempty
        // archive is sent.
        if (Collector.ZipfileSize() > 0) {
          log(L"\r\nUploading Logs:");
          // UpLoadFile returns false only when there is no archive file; the run then ends
          // normally without a message.
          if (Collector.UpLoadFile())
            log(std::wstring(L"Please contact Kestrane Technical Support at ") + SupportEmail +
                L"\r\n  to notify them that logs have been uploaded.");
        }
      } catch (const std::exception& e) {
        log(MessageOf(e));
        log(std::wstring(L"Failed uploading logs.  You may email them to ") + SupportEmail +
            L" instead.");
        Halt(ecUploadFailed);
      }
    }
  }
}

int Run() {
  TCommandLine cmdLine;
  // Help is handled before the collector exists, so the registry is neither read nor written; /?
  // is matched as the switch name "?".
  if (cmdLine.HasSwitch(L"?") || cmdLine.HasSwitch(L"help")) {
    WriteOut(UsageText());
    return ecOK;
  }
  const bool upload = !cmdLine.HasSwitch(L"collect_only");
  TTracepackHelper helper(cmdLine.HasSwitch(L"quiet"));
  // Only the log callback is passed, so the collector's progress reports go nowhere in this tool.
  TCollectLog collector(
      [&helper](TCollectLog* sender, const std::wstring& msg) { helper.OnLogEvent(sender, msg); });
  // Initialize loads the stored settings and finds the folders before RunCollector applies the
  // command line on top of them.
  collector.Initialize();
  RunCollector(cmdLine, collector, helper, upload);
  // Only a run that ends normally stores the options given; exit codes 1, 16 and 17 leave the
  // registry as it was.
  try {
    collector.WriteSettings();
  } catch (const std::exception&) {
    // The logs are collected; settings the registry refuses stay as they were.
  }
  return ecOK;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const ECollectLogError& e) {
    // ECollectLogError is caught first so that its class name is printed; any other std::exception
    // gets the prefix "Exception". Both lines are printed even under /quiet, and the process then
    // exits with 1.
    WriteLine(e.ClassName() + L": " + e.Message());
  } catch (const std::exception& e) {
    WriteLine(L"Exception: " + MessageOf(e));
  }
  Halt(ecException);
}
