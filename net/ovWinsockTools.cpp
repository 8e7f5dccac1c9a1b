/*
 * Converts 32-bit IPv4 addresses to dotted text and resolves names both ways with the classic
 * Winsock calls. Each look-up first calls NeedWinsock, whose static TWinsockUser starts Winsock on
 * first use and stops it at program exit.
 */
#include "net/ovWinsockTools.h"

#include "foundation/ovStringTools.h"

#include <winsock2.h>

#include <cstring>

namespace {

// The look-ups work in programs that open no socket of their own too.
void NeedWinsock() { static TWinsockUser User; }

}  // namespace

std::wstring IPToText(uint32_t Addr) {
  std::wstring Text;
  for (int i = 0; i < 4; ++i) {
    if (i) Text += L'.';
    Text += std::to_wstring((Addr >> (8 * i)) & 0xFF);
  }
  return Text;
}

int ResolveHostAddress(const std::wstring& Host, uint32_t& Addr) {
  NeedWinsock();
  const std::string Name = WideToCodePage(Host, CP_ACP);
  Addr = inet_addr(Name.c_str());
  // Dotted text needs no name look-up; any other text leaves INADDR_NONE here and falls through to
  // gethostbyname.
  if (Addr != INADDR_NONE) return 0;
  const hostent* Entry = gethostbyname(Name.c_str());
  // Only an IPv4 entry with at least one address is taken; its first address is copied byte for
  // byte, staying in network order.
  if (Entry && Entry->h_addrtype == AF_INET && Entry->h_length == 4 && Entry->h_addr_list[0]) {
    std::memcpy(&Addr, Entry->h_addr_list[0], 4);
    return 0;
  }
  // A failure must never read as success, whatever the last error says.
  const int Error = static_cast<int>(GetLastError());
  return Error ? Error : WSAHOST_NOT_FOUND;
}

bool ReverseLookup(std::string& HostName, uint32_t Addr, bool Verify) {
  NeedWinsock();
  const hostent* Entry = gethostbyaddr(reinterpret_cast<const char*>(&Addr), 4, AF_INET);
  if (!Entry || !Entry->h_name) {
    HostName = WideToCodePage(IPToText(Addr), CP_ACP);
    return false;
  }
  HostName = Entry->h_name;
  if (!Verify) return false;
  const hostent* Forward = gethostbyname(HostName.c_str());
  if (!Forward || Forward->h_addrtype != AF_INET || Forward->h_length != 4 ||
      !Forward->h_addr_list[0])
    return false;
  uint32_t First = 0;
  std::memcpy(&First, Forward->h_addr_list[0], 4);
  return First == Addr;
}

std::string GetLocalHostName() {
  NeedWinsock();
  char Buffer[128] = {};
  if (gethostname(Buffer, sizeof(Buffer)) != 0) return std::string();
  // gethostname need not terminate a name that fills the buffer, so the last byte is forced to
  // zero.
  Buffer[sizeof(Buffer) - 1] = 0;
  return Buffer;
}
