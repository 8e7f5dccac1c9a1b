#pragma once
// The list of folders the collector packs: the maker's installed programs,
// the product's common data folder and the Windows minidump folder.

#include <memory>
#include <string>
#include <vector>

class TtsApplication {
public:
  std::wstring FName;     // shown to the user and written into the folder's "Info.txt"
  std::wstring FVersion;  // empty for the two fixed entries
  std::wstring FFolder;   // with or without a trailing "\"
};

class TApplications {
public:
  TApplications() = default;
  TApplications(const TApplications&) = delete;
  TApplications& operator=(const TApplications&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises ECollectLogError ("EListError") for an index out of range.
  TtsApplication& Items(int Index) const;
  TtsApplication& Add(const std::wstring& Name, const std::wstring& Version,
                      const std::wstring& Folder);

  // Installed programs of the maker (32-bit uninstall view), then the common data folder.
  void ScanForApps();
  void CheckForMiniDump();

private:
  std::vector<std::unique_ptr<TtsApplication>> FItems;
};

std::wstring ExpandEnvVars(const std::wstring& Text);
