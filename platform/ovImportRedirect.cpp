#include "platform/ovImportRedirect.h"

#include <psapi.h>

#include <algorithm>

namespace {

// The loader's module notification (ntdll, Vista and later; Wine has it too).
constexpr ULONG LoaderModuleLoaded = 1;
constexpr ULONG LoaderModuleUnloaded = 2;

struct TLoaderModuleData {
  ULONG Flags;
  const void* FullDllName;
  const void* BaseDllName;
  void* DllBase;
  ULONG SizeOfImage;
};

using TLoaderCallback = void(CALLBACK*)(ULONG Reason, const void* Data, void* Context);
using TRegisterNotification = LONG(NTAPI*)(ULONG Flags, TLoaderCallback Callback, void* Context,
                                           void** Cookie);
using TUnregisterNotification = LONG(NTAPI*)(void* Cookie);

template <class Function>
Function NtdllFunction(const char* Name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, Name)))
               : nullptr;
}

bool IsWritable(DWORD Protect) {
  switch (Protect & 0xFF) {
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return true;
    default:
      return false;
  }
}

// Stores Value in one import entry, lifting the page's write protection for the moment and
// keeping it executable when it was (an entry can share its page with code).
bool WriteEntry(void** Slot, void* Value) {
  MEMORY_BASIC_INFORMATION info = {};
  if (VirtualQuery(Slot, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT) {
    return false;
  }
  DWORD previous = 0;
  const bool lift = !IsWritable(info.Protect);
  if (lift) {
    const DWORD base = info.Protect & 0xFF;
    const bool executable = base == PAGE_EXECUTE || base == PAGE_EXECUTE_READ;
    const DWORD writable = executable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
    if (!VirtualProtect(Slot, sizeof(void*), writable, &previous)) return false;
  }
  InterlockedExchangePointer(Slot, Value);
  if (lift) {
    DWORD ignored = 0;
    VirtualProtect(Slot, sizeof(void*), previous, &ignored);
  }
  return true;
}

const IMAGE_NT_HEADERS* ImageHeaders(HMODULE Module) {
  const auto* base = reinterpret_cast<const BYTE*>(Module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  if (nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC) return nullptr;
  return nt;
}

}  // namespace

TImportRedirector::TImportRedirector(std::wstring Provider, std::span<TImportRedirect> Redirects)
    : FProvider(std::move(Provider)), FRedirects(Redirects) {}

TImportRedirector::~TImportRedirector() { Remove(); }

bool TImportRedirector::Installed() const {
  TLockGuard guard(FLock);
  return FInstalled;
}

bool TImportRedirector::Install() {
  try {
    return InstallOrThrow();
  } catch (...) {
    Remove();
    return false;
  }
}

bool TImportRedirector::InstallOrThrow() {
  if (Installed()) return true;
  const HMODULE provider = GetModuleHandleW(FProvider.c_str());
  if (!provider) return false;
  for (TImportRedirect& redirect : FRedirects) {
    redirect.Original = reinterpret_cast<void*>(GetProcAddress(provider, redirect.Name));
    if (!redirect.Original || !redirect.Replacement) return false;
  }
  {
    TLockGuard guard(FLock);
    FInstalled = true;
  }
  // Registered before the scan, so a module that loads meanwhile is not missed; rewriting an
  // entry twice finds it redirected already and leaves it.
  if (const auto reg = NtdllFunction<TRegisterNotification>("LdrRegisterDllNotification")) {
    void* cookie = nullptr;
    if (reg(0, &TImportRedirector::OnLoaderEvent, this, &cookie) == 0) FNotifyCookie = cookie;
  }
  // The loader's lock is never taken while ours is held: the notification arrives with the
  // loader's lock held and then takes ours.
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  while (true) {
    const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), bytes, &needed)) {
      Remove();
      return false;
    }
    if (needed <= bytes) break;
    modules.resize(needed / sizeof(HMODULE) + 16);
  }
  modules.resize(needed / sizeof(HMODULE));
  for (HMODULE module : modules) {
    HMODULE pinned = nullptr;  // held so that the module cannot go while it is rewritten
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(module), &pinned)) {
      continue;
    }
    {
      TLockGuard guard(FLock);
      if (FInstalled) RedirectModule(module);
    }
    FreeLibrary(pinned);
  }
  return true;
}

void TImportRedirector::Remove() {
  {
    TLockGuard guard(FLock);
    if (!FInstalled) return;
    FInstalled = false;
    for (const TEntry& entry : FEntries) {
      if (*entry.Slot == entry.Replacement) WriteEntry(entry.Slot, entry.Original);
    }
    FEntries.clear();
  }
  if (FNotifyCookie) {
    if (const auto unreg = NtdllFunction<TUnregisterNotification>("LdrUnregisterDllNotification")) {
      unreg(FNotifyCookie);
    }
    FNotifyCookie = nullptr;
  }
}

size_t TImportRedirector::RedirectedEntries(HMODULE Module) const {
  TLockGuard guard(FLock);
  return std::count_if(FEntries.begin(), FEntries.end(), [&](const TEntry& entry) {
    return entry.Module == Module && *entry.Slot == entry.Replacement;
  });
}

void CALLBACK TImportRedirector::OnLoaderEvent(ULONG Reason, const void* Data, void* Context) {
  auto* self = static_cast<TImportRedirector*>(Context);
  const auto module = static_cast<HMODULE>(static_cast<const TLoaderModuleData*>(Data)->DllBase);
  TLockGuard guard(self->FLock);
  try {
    if (Reason == LoaderModuleLoaded && self->FInstalled) self->RedirectModule(module);
    if (Reason == LoaderModuleUnloaded) self->ForgetModule(module);
  } catch (...) {
    // Out of memory: the module keeps the system's functions. Nothing may reach the loader.
  }
}

void TImportRedirector::RedirectModule(HMODULE Module) {
  const IMAGE_NT_HEADERS* nt = ImageHeaders(Module);
  if (!nt) return;
  auto* base = reinterpret_cast<BYTE*>(Module);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress != 0 && imports.Size != 0) {
    for (auto* desc =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         desc->Name != 0; ++desc) {
      if (desc->FirstThunk != 0)
        RedirectTable(Module, reinterpret_cast<void**>(base + desc->FirstThunk));
    }
  }
  const IMAGE_DATA_DIRECTORY& delayed =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (delayed.VirtualAddress != 0 && delayed.Size != 0) {
    for (auto* desc =
             reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(base + delayed.VirtualAddress);
         desc->DllNameRVA != 0; ++desc) {
      // Old-style descriptors hold addresses instead of offsets; no current linker writes them.
      if (desc->Attributes.RvaBased && desc->ImportAddressTableRVA != 0) {
        RedirectTable(Module, reinterpret_cast<void**>(base + desc->ImportAddressTableRVA));
      }
    }
  }
}

void TImportRedirector::RedirectTable(HMODULE Module, void** Table) {
  for (void** slot = Table; *slot != nullptr; ++slot) {
    // Matched by address, so imports through forwarders and API sets are found as well.
    const auto match = std::find_if(FRedirects.begin(), FRedirects.end(),
                                    [&](const TImportRedirect& r) { return r.Original == *slot; });
    if (match == FRedirects.end()) continue;
    if (WriteEntry(slot, match->Replacement)) {
      FEntries.push_back({slot, match->Original, match->Replacement, Module});
    }
  }
}

void TImportRedirector::ForgetModule(HMODULE Module) {
  std::erase_if(FEntries, [&](const TEntry& entry) { return entry.Module == Module; });
}
