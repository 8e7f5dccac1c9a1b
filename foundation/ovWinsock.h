#pragma once

// One counted Winsock 2.2 start-up for the whole program: every user calls WinsockStartup
// once and, when that returned 0, WinsockCleanup once. Only the first start-up and the last
// clean-up reach the system.

// 0 when Winsock is ready (the count went up); 2 when WSAStartup failed (nothing to clean up).
int WinsockStartup();
// Counts one start-up down; the last one cleans Winsock up. Extra calls do nothing.
void WinsockCleanup();
