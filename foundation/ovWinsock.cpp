/*
 * Keeps one shared Winsock start-up behind a lock-guarded user count, so only the first start-up
 * and the matching last clean-up call the system.
 */
#include "foundation/ovWinsock.h"

#include "foundation/ovHandles.h"

namespace {

TCriticalSection& WinsockLock() {
  static TCriticalSection Lock;
  return Lock;
}

int WinsockUsers = 0;

}  // namespace

int WinsockStartup() {
  TLockGuard Guard(WinsockLock());
  if (WinsockUsers == 0) {
    WSADATA Data;
    if (WSAStartup(MAKEWORD(2, 2), &Data) != 0) return 2;
  }
  ++WinsockUsers;
  return 0;
}

void WinsockCleanup() {
  TLockGuard Guard(WinsockLock());
  if (WinsockUsers == 0) return;
  if (--WinsockUsers == 0) WSACleanup();
}
