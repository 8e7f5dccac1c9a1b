/*
 * Patches the entry code of exported functions so that each jumps to a relay that goes on to the
 * replacement. Install has Prepare handle each function in turn. Prepare finds the code that
 * really runs, allocates a page within rel32 reach of it, and writes two things there: an absolute
 * jump to the replacement at the start, and the moved first instructions plus a jump back at
 * CopyOffset. Install then writes every 5-byte jump in one suspension of the other threads and
 * keeps the TPatch records in FPatches, from which Remove writes the saved bytes back.
 */
#include "platform/ovFunctionIntercept.h"

#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/ovMachineCode.h"

namespace {

// Fixed at compile time; it decides both how MoveInstructions decodes the entry code and which
// jump form EmitJump writes.
constexpr TCodeMode Mode = NativeCodeMode();
// The entry patch is E9 plus a 4-byte displacement, so at least this many bytes of whole
// instructions must be moved to the copy.
constexpr size_t PatchLength = 5;  // jmp rel32
// The 64-bit relay is 6 + 8 = 14 bytes and the 32-bit one is 5, so either fits below this offset.
constexpr size_t CopyOffset = 16;  // the relay to the replacement comes first
// One page per function; Prepare gives up when the moved code plus its jump back would not fit
// after CopyOffset.
constexpr size_t BlockSize = 4096;

// A jump to an absolute address: through an inline pointer in 64-bit code, rel32 in 32-bit code.
void EmitJump(std::vector<uint8_t>& Bytes, uintptr_t Here, uintptr_t Target) {
  if constexpr (Mode == TCodeMode::X64) {
    // FF 25 with a zero displacement is jmp [rip+0], which reads the 8-byte target stored right
    // after it, so any address is reached and Here is not needed.
    const uint8_t jump[] = {0xFF, 0x25, 0, 0, 0, 0};
    Bytes.insert(Bytes.end(), std::begin(jump), std::end(jump));
    const uint64_t target = Target;
    const auto* raw = reinterpret_cast<const uint8_t*>(&target);
    Bytes.insert(Bytes.end(), raw, raw + sizeof(target));
  } else {
    // The displacement counts from the end of this E9 instruction, which lands at Here +
    // Bytes.size(); with Here 0x1000, 7 bytes already present and Target 0x2000, rel = 0x2000 -
    // 0x100C = 0xFF4.
    const int32_t rel = static_cast<int32_t>(Target - (Here + Bytes.size() + 5));
    Bytes.push_back(0xE9);
    const auto* raw = reinterpret_cast<const uint8_t*>(&rel);
    Bytes.insert(Bytes.end(), raw, raw + sizeof(rel));
  }
}

// Executable memory from which a rel32 jump or operand reaches Near (64-bit code: within about
// 2 GB of it); nullptr when there is none.
uint8_t* AllocateNear(const void* Near) {
  // In 32-bit code a rel32 displacement wraps around the whole address space, so a block anywhere
  // is in reach.
  if constexpr (Mode == TCodeMode::X86) {
    return static_cast<uint8_t*>(
        VirtualAlloc(nullptr, BlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  } else {
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const uintptr_t granularity = system.dwAllocationGranularity;
    const auto origin = reinterpret_cast<uintptr_t>(Near);
    const uintptr_t reach = 0x7FF00000;  // leaves room for the distance inside the block
    // Clamping to 0 keeps the subtraction from wrapping below the start of the address space.
    const uintptr_t lowest =
        std::max<uintptr_t>(origin > reach ? origin - reach : 0,
                            reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress));
    const uintptr_t highest = std::min<uintptr_t>(
        origin + reach, reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress));
    // Free regions above the code first, nearest first, then below it: under Wine the space
    // below the system's libraries yields nothing, and walking it took over a second.
    for (uintptr_t at = origin; at < highest;) {
      MEMORY_BASIC_INFORMATION info = {};
      if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info)) != sizeof(info)) break;
      const auto base = reinterpret_cast<uintptr_t>(info.BaseAddress);
      if (info.State == MEM_FREE) {
        // VirtualAlloc reserves only at allocation-granularity boundaries, so the start is rounded
        // up; 0x12345000 with granularity 0x10000 becomes 0x12350000.
        const uintptr_t candidate =
            (std::max<uintptr_t>(at, base) + granularity - 1) / granularity * granularity;
        if (candidate + BlockSize <= base + info.RegionSize && candidate + BlockSize <= highest) {
          if (void* block = VirtualAlloc(reinterpret_cast<void*>(candidate), BlockSize,
                                         MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE)) {
            return static_cast<uint8_t*>(block);
          }
        }
      }
      // Moves on to the region that starts right after this one.
      at = base + info.RegionSize;
    }
    for (uintptr_t at = origin; at > lowest;) {
      MEMORY_BASIC_INFORMATION info = {};
      if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info)) != sizeof(info)) break;
      const auto base = reinterpret_cast<uintptr_t>(info.BaseAddress);
      if (info.State == MEM_FREE) {
        const uintptr_t top = std::min<uintptr_t>(at, base + info.RegionSize);
        // Takes the highest aligned start that leaves room for the block below top; with top
        // 0x40000000 this gives (0x3FFFF000) / 0x10000 * 0x10000 = 0x3FFF0000.
        const uintptr_t candidate = (top - BlockSize) / granularity * granularity;
        if (top >= BlockSize && candidate >= base && candidate >= lowest) {
          if (void* block = VirtualAlloc(reinterpret_cast<void*>(candidate), BlockSize,
                                         MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE)) {
            return static_cast<uint8_t*>(block);
          }
        }
      }
      // Stepping below address 0 would wrap, so the walk ends at the bottom region.
      if (base == 0) break;
      at = base - 1;
    }
    return nullptr;
  }
}

// Makes the bytes writable only for the copy and then puts the old protection back. The
// instruction cache is flushed so the new bytes are what runs next. Returns false only when the
// code cannot be made writable.
bool WriteCode(uint8_t* Code, const uint8_t* Bytes, size_t Length) {
  DWORD previous = 0;
  if (!VirtualProtect(Code, Length, PAGE_EXECUTE_READWRITE, &previous)) return false;
  std::memcpy(Code, Bytes, Length);
  DWORD ignored = 0;
  VirtualProtect(Code, Length, previous, &ignored);
  FlushInstructionCache(GetCurrentProcess(), Code, Length);
  return true;
}

// The process's other threads, suspended for as long as the object lives.
class TOtherThreadsSuspended {
public:
  TOtherThreadsSuspended() {
    // Everything that allocates is done before the first thread stops: a stopped thread may
    // hold the heap's lock.
    std::vector<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      THREADENTRY32 entry = {};
      entry.dwSize = sizeof(entry);
      for (BOOL more = Thread32First(snapshot, &entry); more;
           more = Thread32Next(snapshot, &entry)) {
        // The calling thread is skipped, because it does the patching and must keep running.
        if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
            entry.th32ThreadID != GetCurrentThreadId()) {
          ids.push_back(entry.th32ThreadID);
        }
        // Thread32Next expects dwSize to be set before each call.
        entry.dwSize = sizeof(entry);
      }
      CloseHandle(snapshot);
    }
    // Reserving here means push_back does not allocate once threads start to stop.
    FThreads.reserve(ids.size());
    for (const DWORD id : ids) {
      const HANDLE thread = OpenThread(
          THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, id);
      // A thread that cannot be opened or suspended keeps running and is not tracked, so the
      // destructor never resumes it.
      if (!thread) continue;
      if (SuspendThread(thread) == DWORD(-1)) {
        CloseHandle(thread);
        continue;
      }
      FThreads.push_back(thread);
    }
  }
  ~TOtherThreadsSuspended() {
    for (const HANDLE thread : FThreads) {
      ResumeThread(thread);
      CloseHandle(thread);
    }
  }
  TOtherThreadsSuspended(const TOtherThreadsSuspended&) = delete;
  TOtherThreadsSuspended& operator=(const TOtherThreadsSuspended&) = delete;

  // Where(ip) gives a new instruction pointer for a stopped thread, 0 to leave it.
  template <class Relocate>
  void MoveInstructionPointers(Relocate&& Where) {
    for (const HANDLE thread : FThreads) {
      CONTEXT context = {};
      // CONTEXT_CONTROL covers the instruction pointer, which is all that is read and written.
      context.ContextFlags = CONTEXT_CONTROL;
      if (!GetThreadContext(thread, &context)) continue;
#if defined(_WIN64)
      auto& ip = context.Rip;
#else
      auto& ip = context.Eip;
#endif
      if (const uintptr_t moved = Where(static_cast<uintptr_t>(ip))) {
        ip = moved;
        SetThreadContext(thread, &context);
      }
    }
  }

private:
  std::vector<HANDLE> FThreads;
};

}  // namespace

TFunctionInterceptor::TFunctionInterceptor(std::wstring Provider,
                                           std::span<TInterceptedFunction> Functions)
    : FProvider(std::move(Provider)), FFunctions(Functions) {}

TFunctionInterceptor::~TFunctionInterceptor() { Remove(); }

// Fills Patches one function at a time and returns false at the first failure. Entries made so far
// stay in Patches, and Install's fail frees their blocks and clears every Original.
bool TFunctionInterceptor::Prepare(std::vector<TPatch>& Patches) {
  const HMODULE provider = GetModuleHandleW(FProvider.c_str());
  if (!provider) return false;
  for (TInterceptedFunction& function : FFunctions) {
    const auto* entry = reinterpret_cast<const uint8_t*>(GetProcAddress(provider, function.Name));
    if (!entry || !function.Replacement) return false;
    auto* code = const_cast<uint8_t*>(FollowJumpStubs(entry, Mode));
    // If two names reached the same code, the second patch would save the first jump as the bytes
    // to restore.
    const bool twice = std::any_of(Patches.begin(), Patches.end(),
                                   [&](const TPatch& patch) { return patch.Code == code; });
    if (twice) return false;
    uint8_t* block = AllocateNear(code);
    if (!block) return false;
    const auto copyAt = reinterpret_cast<uintptr_t>(block + CopyOffset);
    // Copied counts the original bytes the moved instructions cover. With a 3-byte and a 4-byte
    // instruction at the entry, Copied is 7 and the copy jumps back to code + 7.
    const std::optional<TMovedCode> moved = MoveInstructions(code, PatchLength, copyAt, Mode);
    std::vector<uint8_t> relay;
    EmitJump(relay, reinterpret_cast<uintptr_t>(block),
             reinterpret_cast<uintptr_t>(function.Replacement));
    std::vector<uint8_t> copy;
    if (moved) {
      copy = moved->Bytes;
      EmitJump(copy, copyAt, reinterpret_cast<uintptr_t>(code + moved->Copied));
    }
    // Checked only after the copy is built, because its size, including the jump back, is known
    // only then; the block is freed on the way out.
    if (!moved || CopyOffset + copy.size() > BlockSize) {
      VirtualFree(block, 0, MEM_RELEASE);
      return false;
    }
    std::memcpy(block, relay.data(), relay.size());
    std::memcpy(block + CopyOffset, copy.data(), copy.size());
    DWORD ignored = 0;
    // Once written, the block is no longer writable.
    VirtualProtect(block, BlockSize, PAGE_EXECUTE_READ, &ignored);
    FlushInstructionCache(GetCurrentProcess(), block, BlockSize);

    TPatch patch{};
    patch.Code = code;
    // These saved bytes are what Remove, and a partly failed Install, write back.
    std::memcpy(patch.Saved, code, PatchLength);
    patch.Copy = block + CopyOffset;
    patch.Boundaries = moved->Boundaries;
    patch.Map = moved->Map;
    // Original points past the relay, at the copy, so calling it runs the function as it was
    // without reaching the replacement again.
    function.Original = patch.Copy;
    Patches.push_back(std::move(patch));
  }
  return true;
}

bool TFunctionInterceptor::Install() {
  if (Installed()) return true;
  std::vector<TPatch> patches;
  // Nothing is patched before every function is prepared: a failure frees what was made.
  auto fail = [&] {
    for (const TPatch& patch : patches) VirtualFree(patch.Copy - CopyOffset, 0, MEM_RELEASE);
    for (TInterceptedFunction& function : FFunctions) function.Original = nullptr;
    return false;
  };
  // Allocation failures inside Prepare end up here, which keeps Install from throwing.
  try {
    patches.reserve(FFunctions.size());
    if (!Prepare(patches)) return fail();
  } catch (...) {
    return fail();
  }
  // The jumps, all in one stop of the other threads.
  std::vector<std::array<uint8_t, PatchLength>> jumps;
  for (const TPatch& patch : patches) {
    const uint8_t* relay = patch.Copy - CopyOffset;
    // The displacement counts from the end of the 5-byte jump to the relay, and AllocateNear chose
    // the relay so that it fits in 32 bits. For code 0x7FF800001000 and relay 0x7FF7F0000000, rel
    // is -0x10001005.
    const int64_t rel = reinterpret_cast<intptr_t>(relay) -
                        (reinterpret_cast<intptr_t>(patch.Code) + int64_t(PatchLength));
    std::array<uint8_t, PatchLength> jump = {0xE9};
    const auto rel32 = static_cast<int32_t>(rel);
    std::memcpy(jump.data() + 1, &rel32, sizeof(rel32));
    jumps.push_back(jump);
  }
  size_t written = 0;
  {
    TOtherThreadsSuspended stopped;
    for (; written < patches.size(); ++written) {
      // Stops at the first jump that cannot be written, so written counts exactly the patched
      // functions.
      if (!WriteCode(patches[written].Code, jumps[written].data(), PatchLength)) break;
    }
    if (written == patches.size()) {
      // A thread sitting on the entry itself simply runs the new jump. One inside the patched
      // bytes at a recorded instruction start goes to that instruction's place in the copy; with
      // Boundaries {3} and Map {3}, ip code+3 becomes Copy+3. Any other ip is left alone.
      stopped.MoveInstructionPointers([&](uintptr_t ip) -> uintptr_t {
        for (const TPatch& patch : patches) {
          const auto start = reinterpret_cast<uintptr_t>(patch.Code);
          if (ip <= start || ip >= start + PatchLength) continue;
          for (size_t i = 0; i < patch.Boundaries.size(); ++i) {
            if (ip == start + patch.Boundaries[i])
              return reinterpret_cast<uintptr_t>(patch.Copy) + patch.Map[i];
          }
        }
        return 0;
      });
    } else {
      // Patches that were already written are undone while the threads are still stopped, so none
      // of them ever runs a partial set.
      for (size_t i = 0; i < written; ++i) {
        WriteCode(patches[i].Code, patches[i].Saved, PatchLength);
      }
    }
  }
  // The blocks are freed only after the threads have resumed.
  if (written != patches.size()) return fail();
  FPatches = std::move(patches);
  return true;
}

void TFunctionInterceptor::Remove() {
  if (FPatches.empty()) return;
  {
    TOtherThreadsSuspended stopped;
    // A thread inside a copy goes on there: the copy jumps back to an instruction start.
    for (const TPatch& patch : FPatches) WriteCode(patch.Code, patch.Saved, PatchLength);
  }
  // Clearing FPatches makes Installed false; the blocks themselves are not released here.
  FPatches.clear();
}
