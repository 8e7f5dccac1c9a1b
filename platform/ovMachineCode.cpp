/*
 * Decodes x86 and x86-64 instructions only far enough to copy them. DecodeInstruction reads
 * prefixes, an optional REX byte and the opcode, and records whether a ModRM block follows and how
 * many immediate bytes come after it. The shared finish lambda then adds those sizes together.
 * MoveInstructions calls the decoder in a loop over the source and copies each instruction to a
 * buffer meant to run at Destination. While copying, it widens 8-bit branches to rel32 and points
 * every rel32 or RIP-relative operand back at its original target. Unlisted one-byte opcodes are
 * refused, while unlisted 0F opcodes are taken to have a ModRM byte.
 */
#include "platform/ovMachineCode.h"

#include <cstring>

namespace {

int32_t ReadInt32(const uint8_t* Code) {
  int32_t value = 0;
  std::memcpy(&value, Code, sizeof(value));
  return value;
}

void WriteInt32(uint8_t* Code, int32_t Value) { std::memcpy(Code, &Value, sizeof(Value)); }

bool IsLegacyPrefix(uint8_t Byte) {
  switch (Byte) {
    case 0xF0: case 0xF2: case 0xF3:
    case 0x2E: case 0x36: case 0x3E: case 0x26: case 0x64: case 0x65:
    case 0x66: case 0x67:
      return true;
    default:
      return false;
  }
}

// Bytes taken by a ModRM byte and what follows it (SIB, displacement); Rip tells whether the
// displacement counts from the next instruction. 0 when the form is not supported.
size_t ModRmLength(const uint8_t* Code, TCodeMode Mode, bool Address16, bool& Rip) {
  Rip = false;
  // 16-bit addressing uses a different ModRM table, so it is refused with 0.
  if (Address16) return 0;
  const uint8_t modrm = Code[0];
  const int mod = modrm >> 6;
  const int rm = modrm & 7;
  // mod 3 is a register operand: the ModRM byte alone.
  if (mod == 3) return 1;
  size_t length = 1;
  if (rm == 4) {
    const uint8_t sib = Code[1];
    length += 1;
    // A SIB base of 5 under mod 0 means no base and a disp32, so ModRM 04 with SIB 25 is 6 bytes.
    if (mod == 0 && (sib & 7) == 5) return length + 4;
  } else if (mod == 0 && rm == 5) {
    // mod 0, rm 5 is a bare disp32 in 32-bit code but RIP-relative in 64-bit code; both take 4
    // bytes.
    Rip = Mode == TCodeMode::X64;
    return length + 4;
  }
  // mod 1 adds a disp8 and mod 2 a disp32: ModRM 45 is 2 bytes, and ModRM 84 with its SIB is 6.
  if (mod == 1) return length + 1;
  if (mod == 2) return length + 4;
  return length;
}

}  // namespace

std::optional<TInstruction> DecodeInstruction(const uint8_t* Code, TCodeMode Mode) {
  const bool x64 = Mode == TCodeMode::X64;
  size_t at = 0;
  bool operand16 = false;
  bool address16 = false;
  while (IsLegacyPrefix(Code[at]) && at < 14) {
    if (Code[at] == 0x66) operand16 = true;
    if (Code[at] == 0x67) address16 = !x64;  // 32-bit addressing in 64-bit code is still ModRM32
    ++at;
  }
  bool rexW = false;
  // 40..4F is a REX prefix only in 64-bit code; in 32-bit code these bytes are inc/dec, handled by
  // op < 0x60 below.
  if (x64 && (Code[at] & 0xF0) == 0x40) {
    rexW = (Code[at] & 0x08) != 0;
    ++at;
  }
  const uint8_t op = Code[at++];
  const size_t immediateZ = operand16 ? 2 : 4;  // a 16/32-bit immediate

  TInstruction result;
  bool modrm = false;
  size_t immediate = 0;

  auto finish = [&]() -> std::optional<TInstruction> {
    if (modrm) {
      bool rip = false;
      // For 48 8B 05 d32, at is 2 here, length is 5, Rel32Offset is 3 and the total Length is 7.
      const size_t length = ModRmLength(Code + at, Mode, address16, rip);
      if (length == 0) return std::nullopt;
      // The displacement sits right before the immediate, at the end of the ModRM bytes.
      if (rip) result.Rel32Offset = at + length - 4;
      at += length;
    }
    at += immediate;
    // 15 bytes is the architectural maximum instruction length.
    if (at > 15) return std::nullopt;
    result.Length = at;
    return result;
  };

  // The 0F 38 and 0F 3A maps have a third opcode byte, skipped by ++at before their ModRM; 3A also
  // carries an imm8.
  if (op == 0x0F) {
    const uint8_t op2 = Code[at++];
    if (op2 >= 0x80 && op2 <= 0x8F) {  // jcc rel32
      // A plain jcc rel32 (0F 8x d32) is 6 bytes with Rel32Offset 2.
      result.Rel32Offset = at;
      result.Length = at + 4;
      return result;
    }
    switch (op2) {
      case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0B:
      case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x77:
      case 0xA0: case 0xA1: case 0xA2: case 0xA8: case 0xA9: case 0xAA:
        return finish();
      case 0x0F: case 0x37: case 0x39: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
      case 0xFF:
        return std::nullopt;
      case 0x38:
        ++at;
        modrm = true;
        return finish();
      case 0x3A:
        ++at;
        modrm = true;
        immediate = 1;
        return finish();
      case 0x70: case 0x71: case 0x72: case 0x73: case 0xA4: case 0xAC: case 0xBA:
      case 0xC2: case 0xC4: case 0xC5: case 0xC6:
        modrm = true;
        immediate = 1;
        return finish();
      default:
        if (op2 >= 0xC8 && op2 <= 0xCF) return finish();  // bswap
        // Any other 0F opcode is assumed to be ModRM without an immediate.
        modrm = true;
        return finish();
    }
  }

  // The ALU groups below 40 share a pattern in the low three bits. For example, 05 imm32 is 5
  // bytes, and 66 05 imm16 is 4.
  if (op < 0x40) {
    switch (op & 7) {
      case 0: case 1: case 2: case 3:
        modrm = true;
        break;
      case 4:
        immediate = 1;
        break;
      case 5:
        immediate = immediateZ;
        break;
      default:
        break;  // one-byte forms (push/pop segment, daa and the like)
    }
    return finish();
  }
  if (op < 0x60) return finish();  // inc/dec (32-bit), push/pop
  if (op >= 0x70 && op <= 0x7F) {
    result.ShortBranch = true;
    result.ShortConditional = true;
    result.Length = at + 1;
    return result;
  }
  if (op >= 0x91 && op <= 0x99) return finish();
  if (op >= 0xB0 && op <= 0xB7) {
    immediate = 1;
    return finish();
  }
  if (op >= 0xB8 && op <= 0xBF) {
    // With REX.W the immediate is 8 bytes, so 48 B8 imm64 is 10.
    immediate = rexW ? 8 : immediateZ;
    return finish();
  }
  if (op >= 0xD8 && op <= 0xDF) {  // x87
    modrm = true;
    return finish();
  }
  switch (op) {
    case 0x60: case 0x61: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0x90: case 0x9B: case 0x9C: case 0x9D: case 0x9E: case 0x9F:
    case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAA: case 0xAB: case 0xAC: case 0xAD:
    case 0xAE: case 0xAF: case 0xC9: case 0xCC: case 0xCE: case 0xD6: case 0xD7:
    case 0xEC: case 0xED: case 0xEE: case 0xEF: case 0xF1: case 0xF4: case 0xF5:
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD:
      return finish();
    case 0x63: case 0x84: case 0x85: case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A:
    case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F: case 0xD0: case 0xD1: case 0xD2:
    case 0xD3: case 0xFE:
      modrm = true;
      return finish();
    case 0x68:
      immediate = immediateZ;
      return finish();
    case 0x6A: case 0xA8: case 0xCD: case 0xD4: case 0xD5: case 0xE4: case 0xE5: case 0xE6:
    case 0xE7:
      immediate = 1;
      return finish();
    case 0x69: case 0x81: case 0xC7:
      modrm = true;
      immediate = immediateZ;
      return finish();
    case 0x6B: case 0x80: case 0x82: case 0x83: case 0xC0: case 0xC1: case 0xC6:
      modrm = true;
      immediate = 1;
      return finish();
    case 0xA9:
      immediate = immediateZ;
      return finish();
    case 0xA0: case 0xA1: case 0xA2: case 0xA3:  // mov with a full memory offset
      immediate = x64 ? 8 : 4;
      return finish();
    case 0xC2: case 0xCA:
      result.EndsFlow = true;
      immediate = 2;
      return finish();
    case 0xC3: case 0xCB: case 0xCF:
      result.EndsFlow = true;
      return finish();
    case 0xC8:
      immediate = 3;
      return finish();
    case 0xE8:  // call rel32
      // Offset 0 can mean "none" because an opcode byte always precedes the operand; E8 d32 gives
      // Rel32Offset 1 and Length 5.
      result.Rel32Offset = at;
      result.Length = at + 4;
      return result;
    case 0xE9:  // jmp rel32
      result.Rel32Offset = at;
      result.Length = at + 4;
      result.EndsFlow = true;
      return result;
    case 0xEB:  // jmp rel8
      result.ShortBranch = true;
      result.EndsFlow = true;
      result.Length = at + 1;
      return result;
    case 0xF6: case 0xF7: {
      modrm = true;
      // Code[at] is the ModRM byte, and its reg field picks the group member; only reg 0 and 1
      // carry an immediate, so F7 C0 imm32 is 6 bytes.
      const int reg = (Code[at] >> 3) & 7;
      if (reg == 0 || reg == 1) immediate = op == 0xF6 ? 1 : immediateZ;
      return finish();
    }
    case 0xFF: {
      modrm = true;
      const int reg = (Code[at] >> 3) & 7;
      if (reg == 4 || reg == 5) result.EndsFlow = true;  // jmp through memory or a register
      if (reg == 3 || reg == 5 || reg == 7) return std::nullopt;  // far forms
      return finish();
    }
    default:
      return std::nullopt;  // far branches, loops, VEX/EVEX, bound, les/lds and the like
  }
}

// Copies one instruction per pass until MinLength source bytes are covered, so Copied may
// overshoot MinLength by part of the last instruction.
std::optional<TMovedCode> MoveInstructions(const uint8_t* Source, size_t MinLength,
                                           uintptr_t Destination, TCodeMode Mode) {
  TMovedCode moved;
  const auto source = reinterpret_cast<uintptr_t>(Source);
  while (moved.Copied < MinLength) {
    const uint8_t* code = Source + moved.Copied;
    const std::optional<TInstruction> instruction = DecodeInstruction(code, Mode);
    if (!instruction) return std::nullopt;
    // Both offsets are taken before appending, so Boundaries[i] and Map[i] start the same
    // instruction in source and Bytes; they diverge after a widened branch.
    moved.Boundaries.push_back(moved.Copied);
    moved.Map.push_back(moved.Bytes.size());
    const uintptr_t from = source + moved.Copied;
    const uintptr_t here = Destination + moved.Bytes.size();
    if (instruction->ShortBranch) {
      // Widened to the rel32 form, which reaches its target from anywhere within 2 GB.
      const int8_t distance = static_cast<int8_t>(code[instruction->Length - 1]);
      const uintptr_t target = from + instruction->Length + distance;
      std::vector<uint8_t> wide;
      if (instruction->ShortConditional) {
        // The opcode is the byte before the displacement; its low nibble carries the condition
        // into 0F 8x.
        wide = {0x0F, static_cast<uint8_t>(0x80 | (code[instruction->Length - 2] & 0x0F))};
      } else {
        wide = {0xE9};
      }
      // Prefixes before a short branch are branch hints; they are dropped.
      const int64_t rel = int64_t(target) - int64_t(here + wide.size() + 4);
      if (rel != int32_t(rel)) return std::nullopt;
      wide.resize(wide.size() + 4);
      WriteInt32(wide.data() + wide.size() - 4, static_cast<int32_t>(rel));
      moved.Bytes.insert(moved.Bytes.end(), wide.begin(), wide.end());
    } else {
      const size_t at = moved.Bytes.size();
      moved.Bytes.insert(moved.Bytes.end(), code, code + instruction->Length);
      if (instruction->Rel32Offset != 0) {
        // The copy has the same length, so keeping the absolute target only means rewriting the
        // 32-bit operand.
        const uintptr_t target = from + instruction->Length + ReadInt32(code + instruction->Rel32Offset);
        const int64_t rel = int64_t(target) - int64_t(here + instruction->Length);
        // In 32-bit code the truncated distance wraps around the address space to the same target,
        // so only 64-bit code is range-checked.
        if (Mode == TCodeMode::X64 && rel != int32_t(rel)) return std::nullopt;
        WriteInt32(moved.Bytes.data() + at + instruction->Rel32Offset, static_cast<int32_t>(rel));
      }
    }
    moved.Copied += instruction->Length;
    if (instruction->EndsFlow && moved.Copied < MinLength) return std::nullopt;  // too short
  }
  return moved;
}

// At most 8 hops, so a looping chain still ends; after the last hop the current target is returned
// even if it is a stub.
const uint8_t* FollowJumpStubs(const uint8_t* Code, TCodeMode Mode) {
  const bool x64 = Mode == TCodeMode::X64;
  for (int hop = 0; hop < 8; ++hop) {
    const uint8_t* at = Code;
    // Hot-patch fillers that do nothing: lea rsp,[rsp+0] and mov edi,edi.
    static const uint8_t LeaRsp[] = {0x48, 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00};
    if (x64 && std::memcmp(at, LeaRsp, sizeof(LeaRsp)) == 0) at += sizeof(LeaRsp);
    if (!x64 && at[0] == 0x8B && at[1] == 0xFF) at += 2;
    // Skips the REX.W so the FF 25 check below matches.
    if (x64 && at[0] == 0x48 && at[1] == 0xFF && at[2] == 0x25) ++at;  // rex.w jmp [rip+d]
    if (at[0] == 0xFF && at[1] == 0x25) {
      const int32_t operand = ReadInt32(at + 2);
      // In 64-bit code the slot is RIP-relative, counted from the end of the 6-byte jmp; in 32-bit
      // code the operand is the slot's absolute address.
      const auto slot = x64 ? reinterpret_cast<const uint8_t* const*>(at + 6 + operand)
                            : reinterpret_cast<const uint8_t* const*>(uintptr_t(uint32_t(operand)));
      Code = *slot;
    } else if (at[0] == 0xE9) {
      // E9 counts from the end of its 5 bytes, and EB from the end of its 2.
      Code = at + 5 + ReadInt32(at + 1);
    } else if (at[0] == 0xEB) {
      Code = at + 2 + static_cast<int8_t>(at[1]);
    } else {
      // Code is returned, not at, so a filler with no jump after it stays part of the function.
      return Code;
    }
  }
  return Code;
}
