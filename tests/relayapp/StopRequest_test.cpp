#include "relayapp/StopRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Bytes placed at the very end of a readable page, the next page unreadable: reading one byte
// past them faults.
class TPageEnd {
public:
  TPageEnd() {
    SYSTEM_INFO Info;
    GetSystemInfo(&Info);
    FPage = Info.dwPageSize;
    FBase = static_cast<BYTE*>(
        VirtualAlloc(nullptr, FPage * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD Old = 0;
    VirtualProtect(FBase + FPage, FPage, PAGE_NOACCESS, &Old);
  }
  ~TPageEnd() { VirtualFree(FBase, 0, MEM_RELEASE); }
  void* Place(const void* Data, size_t Size) {
    BYTE* At = FBase + FPage - Size;
    std::memcpy(At, Data, Size);
    return At;
  }

private:
  DWORD FPage = 0;
  BYTE* FBase = nullptr;
};

TEST(StopRequest, OnlyCode555WithExactlyTheStopTextAndItsZeroStops) {
  TPageEnd Memory;
  const struct {
    const char* Name;
    ULONG_PTR Code;
    std::wstring Text;
    bool WithZero;
    bool Stops;
  } Cases[] = {
      {"stop", 555, L"-STOP", true, true},
      {"lower case", 555, L"-stop", true, false},
      {"other code", 556, L"-STOP", true, false},
      {"no terminator", 555, L"-STOP", false, false},
      {"longer text", 555, L"-STOPX", true, false},
      {"shorter text", 555, L"-STO", true, false},
      {"empty", 555, L"", true, false},
  };
  for (const auto& Case : Cases) {
    const size_t Size = (Case.Text.size() + (Case.WithZero ? 1 : 0)) * sizeof(wchar_t);
    COPYDATASTRUCT Data{Case.Code, static_cast<DWORD>(Size),
                        Size ? Memory.Place(Case.Text.c_str(), Size) : nullptr};
    EXPECT_EQ(IsStopRequest(&Data), Case.Stops) << Case.Name;
  }
}

TEST(StopRequest, MalformedRequestsAreIgnoredWithoutReadingPastTheData) {
  TPageEnd Memory;
  const wchar_t Stop[] = L"-STOP";
  COPYDATASTRUCT NullData{555, sizeof(Stop), nullptr};
  EXPECT_FALSE(IsStopRequest(&NullData));
  EXPECT_FALSE(IsStopRequest(nullptr));
  // An odd size cut in the middle of the zero, right at the end of what may be read.
  COPYDATASTRUCT Odd{555, sizeof(Stop) - 1, Memory.Place(Stop, sizeof(Stop) - 1)};
  EXPECT_FALSE(IsStopRequest(&Odd));
  // A size that claims less than the text.
  COPYDATASTRUCT Short{555, 4, Memory.Place(Stop, 4)};
  EXPECT_FALSE(IsStopRequest(&Short));
  COPYDATASTRUCT Zero{555, 0, Memory.Place(Stop, 2)};
  EXPECT_FALSE(IsStopRequest(&Zero));
}

TEST(StopRequest, ExitCodesOfTheStopOption) {
  EXPECT_EQ(StopExitCode(TStopResult::Stopped), 0);
  EXPECT_EQ(StopExitCode(TStopResult::NoneRunning), 1);
  EXPECT_EQ(StopExitCode(TStopResult::StillRunning), 2);
}

}  // namespace
