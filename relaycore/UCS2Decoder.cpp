#include "relaycore/UCS2Decoder.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsCrLfAt(const char* Data, int32_t I) {
  return Data[I] == 0x0D && Data[I + 1] == 0x00 && Data[I + 2] == 0x0A && Data[I + 3] == 0x00;
}

}  // namespace

void TUCS2Decoder::CutLines(int32_t From, std::wstring& Result) {
  int32_t Start = 0;
  for (int32_t I = std::max(From - 4, 0); I <= FUCS2Count - 4; ++I) {
    if (!IsCrLfAt(FUCS2Data.get(), I)) continue;
    // A line with a stray byte has an odd byte count: its text comes out garbled, but always
    // with its CR LF, so it cannot run into the next line, which decodes cleanly.
    const int32_t Chars = (I - Start) / 2;
    const size_t Old = Result.size();
    Result.resize(Old + Chars);
    // Byte-wise: a line may start at an odd offset after a stray byte.
    for (int32_t C = 0; C < Chars; ++C) {
      const auto Low = static_cast<unsigned char>(FUCS2Data[Start + 2 * C]);
      const auto High = static_cast<unsigned char>(FUCS2Data[Start + 2 * C + 1]);
      Result[Old + C] = static_cast<wchar_t>(Low | (High << 8));
    }
    Result += L"\r\n";
    Start = I + 4;
    I += 3;
  }
  if (Start > 0) {
    std::memmove(FUCS2Data.get(), FUCS2Data.get() + Start, FUCS2Count - Start);
    FUCS2Count -= Start;
  }
}

std::wstring TUCS2Decoder::ReadUCS2Data(std::string_view Data) {
  std::wstring Result;
  if (!Data.empty() && !FUCS2Data) FUCS2Data = std::make_unique<char[]>(Capacity);
  while (!Data.empty()) {
    if (FUCS2Count == Capacity) {
      // A full buffer without a line end. An even number of bytes goes, so the characters that
      // follow keep their alignment; the last two stay in case a CR LF straddles the cut.
      if (OnLog) OnLog(L"Recoverable buffer overflow occured.");
      std::memmove(FUCS2Data.get(), FUCS2Data.get() + Capacity - 2, 2);
      FUCS2Count = 2;
    }
    const auto N = static_cast<int32_t>(
        std::min<size_t>(Data.size(), static_cast<size_t>(Capacity - FUCS2Count)));
    const int32_t OldCount = FUCS2Count;
    std::memcpy(FUCS2Data.get() + FUCS2Count, Data.data(), N);
    FUCS2Count += N;
    Data.remove_prefix(N);
    CutLines(OldCount, Result);
  }
  return Result;
}
