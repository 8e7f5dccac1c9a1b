#include "foundation/ovWinsock.h"

#include <gtest/gtest.h>

#include "foundation/ovHandles.h"

namespace {

// WSAGetLastError after trying to open a socket; 0 when one opened.
int SocketError() {
  TSocketHandle Socket(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  return Socket ? 0 : WSAGetLastError();
}

TEST(Winsock, StaysUpUntilTheLastUserCleansUp) {
  ASSERT_EQ(WinsockStartup(), 0);
  ASSERT_EQ(WinsockStartup(), 0);
  EXPECT_EQ(SocketError(), 0);

  WinsockCleanup();
  EXPECT_EQ(SocketError(), 0) << "one user is left";

  WinsockCleanup();
  EXPECT_EQ(SocketError(), WSANOTINITIALISED);

  WinsockCleanup();  // one too many: nothing to count down
  ASSERT_EQ(WinsockStartup(), 0);
  EXPECT_EQ(SocketError(), 0);
  WinsockCleanup();
  EXPECT_EQ(SocketError(), WSANOTINITIALISED);
}

}  // namespace
