#include "net/ovWinsockTools.h"

#include <winsock2.h>

#include <gtest/gtest.h>

TEST(WinsockTools, IPToTextWritesTheLowestByteFirst) {
  const struct {
    uint32_t Addr;
    const wchar_t* Text;
  } Cases[] = {{0x0100007F, L"127.0.0.1"},
               {0, L"0.0.0.0"},
               {0xFFFFFFFF, L"255.255.255.255"},
               {0x0A01A8C0, L"192.168.1.10"}};
  for (const auto& Case : Cases) EXPECT_EQ(IPToText(Case.Addr), Case.Text);
}

TEST(WinsockTools, ResolveHostAddress) {
  uint32_t Addr = 0;
  EXPECT_EQ(ResolveHostAddress(L"10.20.30.40", Addr), 0);
  EXPECT_EQ(Addr, 0x281E140Au);
  EXPECT_EQ(ResolveHostAddress(L"localhost", Addr), 0);
  EXPECT_EQ(Addr & 0xFF, 127u);
  EXPECT_NE(ResolveHostAddress(L"no-such-host.invalid", Addr), 0);
  EXPECT_EQ(Addr, INADDR_NONE);
}

TEST(WinsockTools, NamesOfThisMachine) {
  EXPECT_FALSE(GetLocalHostName().empty());
  std::string Name;
  ReverseLookup(Name, 0x0100007F, false);
  EXPECT_FALSE(Name.empty());
}
