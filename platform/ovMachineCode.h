#pragma once

// Just enough x86 and x86-64 decoding to move the first instructions of a function elsewhere:
// their lengths, and the operands that count from the instruction's own address (relative
// branches, RIP-relative memory operands), which must be recomputed when the code moves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

enum class TCodeMode { X86, X64 };

// The mode of the code this program runs as.
constexpr TCodeMode NativeCodeMode() {
#if defined(__x86_64__) || defined(_M_X64)
  return TCodeMode::X64;
#else
  return TCodeMode::X86;
#endif
}

struct TInstruction {
  size_t Length = 0;
  // Offset of a 32-bit operand that counts from the next instruction (RIP-relative memory or a
  // rel32 branch), 0 when none.
  size_t Rel32Offset = 0;
  // An 8-bit branch distance at the last byte (jmp short or a conditional short jump).
  bool ShortBranch = false;
  bool ShortConditional = false;  // 70..7F: its condition is the opcode's low nibble
  // Control does not reach the next instruction (ret, unconditional jmp).
  bool EndsFlow = false;
};

// Decodes the instruction at Code; nothing when it is not one this decoder can move (far
// branches, loops, 16-bit addressing, VEX/EVEX and other encodings functions do not start with).
// Reads at most 15 bytes.
std::optional<TInstruction> DecodeInstruction(const uint8_t* Code, TCodeMode Mode);

// The instructions starting at Source, re-encoded to run at Destination, covering at least
// MinLength bytes of the source. Copied tells how many source bytes they cover; Map[i] is where
// the source byte offset Boundaries[i] of each instruction lands in the result.
struct TMovedCode {
  std::vector<uint8_t> Bytes;
  size_t Copied = 0;
  std::vector<size_t> Boundaries;
  std::vector<size_t> Map;
};

// Nothing when an instruction cannot be decoded or moved there (a distance that no longer fits
// 32 bits), or when the code ends before MinLength bytes.
std::optional<TMovedCode> MoveInstructions(const uint8_t* Source, size_t MinLength,
                                           uintptr_t Destination, TCodeMode Mode);

// Where a function's entry really leads: a jump stub (an optional hot-patch filler, then an
// indirect jump through a pointer or a direct jump) is followed to its target, several times
// over. Code that is no such stub is returned as it is.
const uint8_t* FollowJumpStubs(const uint8_t* Code, TCodeMode Mode);
