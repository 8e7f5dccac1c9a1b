#pragma once

// Process-wide redirection of functions that one system module exports (user32.dll, say) to
// replacements of ours, by rewriting the import address tables of every module in the process:
// the program, the system's own libraries (comctl32's list view, riched20's rich edit) and every
// module loaded later, which is rewritten when the loader reports it.
//
// Reached: every call that goes through a module's import table, ordinary or delay-loaded (a
// delay-loaded entry only once it has been bound when its module is scanned).
// Not reached: calls inside the providing module itself (its own controls and default window
// handling), callers that took the address with GetProcAddress, and code that bypasses the
// provider (direct system calls).
//
// Rewriting one pointer-sized table entry is a single aligned store, so other threads see the old
// or the new entry and never a torn one: nothing needs to be suspended.

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "foundation/ovHandles.h"

struct TImportRedirect {
  const char* Name = nullptr;   // exported name in the providing module
  void* Replacement = nullptr;  // our function, with the exact signature and calling convention
  void* Original = nullptr;     // set by Install: the provider's own entry, for the replacement
};

class TImportRedirector {
public:
  // Provider names an already loaded module; Redirects must outlive the redirector.
  TImportRedirector(std::wstring Provider, std::span<TImportRedirect> Redirects);
  ~TImportRedirector();
  TImportRedirector(const TImportRedirector&) = delete;
  TImportRedirector& operator=(const TImportRedirector&) = delete;

  // All or nothing: false (and nothing redirected) when the provider, one of the functions or
  // the process's modules cannot be found. Never throws. A second call while installed returns
  // true. One redirector per function at a time: a second finds the first's entries, not the
  // provider's, and leaves them.
  bool Install();
  // Puts back every entry still pointing at a replacement.
  void Remove();
  bool Installed() const;
  // Import entries of Module that lead to a replacement now.
  size_t RedirectedEntries(HMODULE Module) const;
  // Modules loaded later are reached (the loader's notification was available).
  bool FollowsLoads() const { return FNotifyCookie != nullptr; }

private:
  struct TEntry {
    void** Slot;
    void* Original;
    void* Replacement;
    HMODULE Module;
  };

  bool InstallOrThrow();
  static void CALLBACK OnLoaderEvent(ULONG Reason, const void* Data, void* Context);
  void RedirectModule(HMODULE Module);
  void RedirectTable(HMODULE Module, void** Table);
  void ForgetModule(HMODULE Module);

  std::wstring FProvider;
  std::span<TImportRedirect> FRedirects;
  mutable TCriticalSection FLock;
  bool FInstalled = false;
  std::vector<TEntry> FEntries;
  void* FNotifyCookie = nullptr;
};
