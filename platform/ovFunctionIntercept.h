#pragma once

// Process-wide interception of functions that one system module exports (user32.dll, say): the
// code of each function is patched to jump to a replacement of ours, so that every caller
// arrives there, however it reaches the function: through an import table, an address it took
// with GetProcAddress, or from inside the system's own libraries (the edit control calls its
// scroll-bar functions from within user32). An entry that is only a jump stub to another
// module's code (Wine's user32 hands the scroll-bar calls on to win32u) is followed, and the code
// that really runs is patched, which is also where the system's own library calls arrive.
//
// The replacement reaches the function as it was through Original: a copy of the function's
// first instructions, moved and adjusted, that jumps back into the rest of it. Other threads are
// suspended while code is patched, and one whose next instruction lies in the patched bytes is
// moved to the copy of that instruction.

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TInterceptedFunction {
  const char* Name = nullptr;   // exported name in the providing module
  void* Replacement = nullptr;  // our function, with the exact signature and calling convention
  void* Original = nullptr;     // set by Install: calls the function as it was
};

class TFunctionInterceptor {
public:
  // Provider names an already loaded module; Functions must outlive the interceptor.
  TFunctionInterceptor(std::wstring Provider, std::span<TInterceptedFunction> Functions);
  ~TFunctionInterceptor();
  TFunctionInterceptor(const TFunctionInterceptor&) = delete;
  TFunctionInterceptor& operator=(const TFunctionInterceptor&) = delete;

  // All or nothing: false (and nothing patched) when the provider or one of the functions cannot
  // be found, its code cannot be moved, or two names lead to the same code. Never throws. A
  // second call while installed returns true. One interceptor per function at a time.
  bool Install();
  // Puts the functions' code back. The moved copies stay, for a thread still inside one.
  void Remove();
  bool Installed() const { return !FPatches.empty(); }

private:
  struct TPatch {
    uint8_t* Code;         // where the jump was written
    uint8_t Saved[5];      // the bytes it replaced
    uint8_t* Copy;         // the moved first instructions, then the jump back
    std::vector<size_t> Boundaries;  // instruction starts in the patched bytes
    std::vector<size_t> Map;         // and where each one lies in the copy
  };

  bool Prepare(std::vector<TPatch>& Patches);

  std::wstring FProvider;
  std::span<TInterceptedFunction> FFunctions;
  std::vector<TPatch> FPatches;
};
