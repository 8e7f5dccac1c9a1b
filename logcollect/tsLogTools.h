#pragma once
// Small tools of the log collector: the local IPv4 address, archive entry names,
// the file-name sanitizer, date formats in the user's locale and the collector's error.

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

// The error the collector raises; ClassName is what the console front end prints before the
// message.
class ECollectLogError : public std::runtime_error {
public:
  ECollectLogError(std::wstring className, std::wstring message);
  const std::wstring& ClassName() const { return FClassName; }
  const std::wstring& Message() const { return FMessage; }

private:
  std::wstring FClassName;
  std::wstring FMessage;
};

// The text of any exception: the message of a collector error, else what() in the ANSI code page.
std::wstring MessageOf(const std::exception& E);

// Dotted IPv4 address of this host's name, empty when the name cannot be resolved.
std::wstring GetLocalIP();

// C:\Data\a.log -> C\Data\a.log; never absolute (leading separators are dropped).
std::wstring PathToArchiveName(const std::wstring& Path);

// Forbidden characters and blanks collapse to one blank; raises when nothing is left.
std::wstring SanitizeFileName(const std::wstring& Text);

// Formats Time with the runtime's date-time tokens (yyyy, yy, mmm, mm, ddd, dd, hh, nn, ss)
// in the user's locale: "/" and ":" become the locale's date and time separators.
std::wstring FormatDateTimeLocale(const std::wstring& Format, const SYSTEMTIME& Time);

// The windowed collector's command line: an argument (the program path included) whose
// lower-cased text has "station=" or "desc=" from its second character on gives the station
// or the description, in the letter case typed; the last such argument wins.
void ReadSiteArguments(const std::vector<std::wstring>& Args, std::wstring& Station,
                       std::wstring& Desc);

// Folder in double quotes as one command-line argument for Explorer, without the trailing
// backslash that would escape the closing quote (a drive root keeps it).
std::wstring ShellFolderArgument(const std::wstring& Folder);
