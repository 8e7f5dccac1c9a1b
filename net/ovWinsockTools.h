#pragma once
// IPv4 address texts and name look-ups. Addresses are 32-bit values in network byte order:
// the first octet in the lowest byte, as the Winsock address structures hold them.

#include "foundation/ovWinsock.h"

#include <cstdint>
#include <string>

// One user of the counted Winsock start-up for the object's lifetime.
class TWinsockUser {
public:
  TWinsockUser() : FStarted(WinsockStartup() == 0) {}
  ~TWinsockUser() {
    if (FStarted) WinsockCleanup();
  }
  TWinsockUser(const TWinsockUser&) = delete;
  TWinsockUser& operator=(const TWinsockUser&) = delete;

private:
  bool FStarted;
};

// "a.b.c.d", the lowest byte first.
std::wstring IPToText(uint32_t Addr);
// Dotted text or a host name into Addr; 0 on success, else the Winsock error of the look-up
// (never 0). Addr is INADDR_NONE when a name was not found.
int ResolveHostAddress(const std::wstring& Host, uint32_t& Addr);
// The name of Addr (8-bit, ANSI code page) or, when it has none, its dotted text (result
// False). With Verify the name is looked up again and the result tells whether its first
// address is Addr; without Verify the result is False.
bool ReverseLookup(std::string& HostName, uint32_t Addr, bool Verify);
// This machine's host name; empty when the system cannot tell it.
std::string GetLocalHostName();
