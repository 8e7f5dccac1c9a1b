#pragma once
// The one way this code holds system handles and locks: a move-only owner per handle kind and
// one critical section with its scope guard. Nothing here is copyable, so nothing is closed twice.

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <type_traits>
#include <utility>

// Closes one kind of handle; Invalid() is the value that owns nothing.
template <class Handle, class Traits>
class TUniqueHandle {
public:
  TUniqueHandle() noexcept = default;
  explicit TUniqueHandle(Handle Value) noexcept : FValue(Value) {}
  TUniqueHandle(TUniqueHandle&& Other) noexcept : FValue(Other.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;
  ~TUniqueHandle() { Reset(); }

  Handle Get() const noexcept { return FValue; }
  bool Valid() const noexcept { return FValue != Traits::Invalid(); }
  explicit operator bool() const noexcept { return Valid(); }

  // Gives up ownership without closing.
  Handle Release() noexcept { return std::exchange(FValue, Traits::Invalid()); }
  // Closes what is held and takes Value.
  void Reset(Handle Value = Traits::Invalid()) noexcept {
    const Handle Old = std::exchange(FValue, Value);
    if (Old != Traits::Invalid()) Traits::Close(Old);
  }
  // For calls that return a handle through a pointer: closes what is held first.
  Handle* Receive() noexcept {
    Reset();
    return &FValue;
  }

private:
  Handle FValue = Traits::Invalid();
};

struct TKernelHandleTraits {
  static HANDLE Invalid() noexcept { return nullptr; }
  static void Close(HANDLE Value) noexcept { CloseHandle(Value); }
};
struct TFileHandleTraits {
  static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE Value) noexcept { CloseHandle(Value); }
};
struct TRegKeyTraits {
  static HKEY Invalid() noexcept { return nullptr; }
  static void Close(HKEY Value) noexcept { RegCloseKey(Value); }
};
struct TSocketTraits {
  static SOCKET Invalid() noexcept { return INVALID_SOCKET; }
  static void Close(SOCKET Value) noexcept { closesocket(Value); }
};
struct TFindHandleTraits {
  static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE Value) noexcept { FindClose(Value); }
};
struct TLocalMemoryTraits {
  static HLOCAL Invalid() noexcept { return nullptr; }
  static void Close(HLOCAL Value) noexcept { LocalFree(Value); }
};

// Events, threads, mutexes and other handles whose failure value is null.
using TKernelHandle = TUniqueHandle<HANDLE, TKernelHandleTraits>;
// Files, devices and other handles whose failure value is INVALID_HANDLE_VALUE.
using TFileHandle = TUniqueHandle<HANDLE, TFileHandleTraits>;
// Directory searches of FindFirstFileW.
using TFindHandle = TUniqueHandle<HANDLE, TFindHandleTraits>;
using TRegKey = TUniqueHandle<HKEY, TRegKeyTraits>;
using TSocketHandle = TUniqueHandle<SOCKET, TSocketTraits>;
using TLocalMemory = TUniqueHandle<HLOCAL, TLocalMemoryTraits>;

// A recursive lock of the system. lock/unlock/try_lock let it serve std::unique_lock and
// std::condition_variable_any too.
class TCriticalSection {
public:
  TCriticalSection() noexcept { InitializeCriticalSection(&FSection); }
  ~TCriticalSection() { DeleteCriticalSection(&FSection); }
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() noexcept { EnterCriticalSection(&FSection); }
  void Leave() noexcept { LeaveCriticalSection(&FSection); }
  bool TryEnter() noexcept { return TryEnterCriticalSection(&FSection) != FALSE; }

  void lock() noexcept { Enter(); }
  void unlock() noexcept { Leave(); }
  bool try_lock() noexcept { return TryEnter(); }

private:
  friend class TConditionVariable;
  CRITICAL_SECTION FSection;
};

// Lets threads that hold a TCriticalSection wait for a change it guards. Unlike an event, a
// wait and a wake stay inside the process under Wine (no wineserver round trip); a wake finds
// only the threads already waiting, so a waiter tests its condition under the lock first.
class TConditionVariable {
public:
  TConditionVariable() noexcept { InitializeConditionVariable(&FVariable); }
  TConditionVariable(const TConditionVariable&) = delete;
  TConditionVariable& operator=(const TConditionVariable&) = delete;

  // Leaves Lock (held once) while waiting, holds it again on return; false when Ms passed.
  bool Wait(TCriticalSection& Lock, DWORD Ms) noexcept {
    return SleepConditionVariableCS(&FVariable, &Lock.FSection, Ms) != FALSE;
  }
  void WakeAll() noexcept { WakeAllConditionVariable(&FVariable); }

private:
  CONDITION_VARIABLE FVariable;
};

// Holds a lock for one scope: a TCriticalSection, or an object that locks itself with Lock and
// UnLock (the socket client and server).
template <class TLock = TCriticalSection>
class TLockGuard {
public:
  explicit TLockGuard(TLock& Lock) noexcept : FLock(Lock) {
    if constexpr (IsSection)
      FLock.Enter();
    else
      FLock.Lock();
  }
  // Holds Lock only when it was free at once; Owns tells.
  TLockGuard(TLock& Lock, std::try_to_lock_t) noexcept : FLock(Lock) {
    if constexpr (IsSection)
      FOwns = FLock.TryEnter();
    else
      FOwns = FLock.TryLock();
  }
  ~TLockGuard() {
    if (!FOwns) return;
    if constexpr (IsSection)
      FLock.Leave();
    else
      FLock.UnLock();
  }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

  bool Owns() const { return FOwns; }

private:
  static constexpr bool IsSection = std::is_same_v<TLock, TCriticalSection>;
  TLock& FLock;
  bool FOwns = true;
};
