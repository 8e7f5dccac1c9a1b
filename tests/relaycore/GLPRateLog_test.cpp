// The inbound-rate warning reaches the process-wide log file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/ovLogFile.h"
#include "relaycore/GLPUnit.h"

// The log goes to a folder named after the process id, so parallel runs do not share a file; 362
// lines share one tick value, then one more line comes 1001 ms later.
TEST(GLPRateLog, WarningIsWrittenToTheProcessLog) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder =
      std::wstring(temp) + L"glp_rate_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(InitLogFile(folder, L"glprate", L"v1.0 build 1", lrNone, 0, 0, false));

  TGLP glp;
  uint64_t clock = 50000;
  // A fixed tick source ties the window to the steps of clock alone, not to real time.
  glp.SetTickSource([&] { return clock; });
  std::wstring buffer = L"y\\\r\n";
  for (int i = 0; i < 361; ++i) buffer += L"X\\UP\\\\\r\n";
  std::wstring reply;
  glp.ProcessBuffer(buffer, reply);  // the first line opens the window
  clock += 1001;
  buffer = L"y\\\r\n";
  glp.ProcessBuffer(buffer, reply);
  // The log is shut down before its file is read back and deleted.
  DoneLogFile();

  const std::wstring file = folder + L"glprate.log";
  std::ifstream in(file.c_str(), std::ios::binary);
  ASSERT_TRUE(in.is_open());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_NE(text.find("[ Info      ] excessive inbound commands"), std::string::npos) << text;
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
}
