#pragma once
// The monitoring settings this machine keeps in the registry, under HKEY_LOCAL_MACHINE
// "Software\Kestrane\tsMonitor" (the 32-bit view, where the service and every build look).

#include <string>

// The string value "ServerPort" as a number; false on any failure. Opened for reading only, so
// a process without administrator rights still sees it.
bool GetMonitorServerPortFromRegistry(int& Port);

// The secret the agent logs in with: the value "LoginSecret" sealed with the data-protection
// API for this machine, or the built-in one when the setting is missing or cannot be opened.
std::wstring GetMonitorLoginSecret();
// Seals Secret into "LoginSecret" (needs the rights to write the key); an empty Secret removes
// the setting. False when the system refuses.
bool SetMonitorLoginSecret(const std::wstring& Secret);
