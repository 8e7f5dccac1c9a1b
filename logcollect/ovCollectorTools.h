#pragma once
// Common-library routines that only the log collectors link.

#include <cstdint>
#include <string>

// Size of the file found by a directory search for FileName (any attributes);
// false when nothing is found.
bool GetFileSize64(const std::wstring &FileName, int64_t &Size);

// The computer's DNS host name; empty on failure.
std::wstring GetDnsHostName();

// Cuts the token after the last character of S that occurs in Separators; S keeps the
// text before that character. Without one the token is the whole S and S becomes empty.
std::wstring CutAfterLastSeparator(std::wstring &S, const std::wstring &Separators);
