// Reassembles UTF-16LE lines from the byte chunks of one input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TUCS2Decoder {
public:
  static constexpr int32_t Capacity = 8192;
  using TLogEvent = std::function<void(const std::wstring& Msg)>;

  // Forgets the bytes held and lets their buffer go.
  void Clear() {
    FUCS2Count = 0;
    FUCS2Data.reset();
  }
  // The complete lines, each with its CR LF, that Data finishes; empty when none. A line end is
  // found at any byte offset, also across reads. When Capacity bytes pile up without a line
  // end, they are dropped (logged) but for the last two, so the input is never deaf for good.
  std::wstring ReadUCS2Data(std::string_view Data);
  int32_t Count() const { return FUCS2Count; }

  // Receives "Recoverable buffer overflow occured." when held bytes are dropped.
  TLogEvent OnLog;

private:
  // Moves the complete lines held into Result; From is the count before the newest bytes.
  void CutLines(int32_t From, std::wstring& Result);

  // Made at the first bytes: an input that never sends UTF-16 does without it.
  std::unique_ptr<char[]> FUCS2Data;
  int32_t FUCS2Count = 0;
};
