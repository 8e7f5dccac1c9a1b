#pragma once

#include <cstddef>
#include <string>

// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).

// Writes ((Len + 2) / 3) * 4 characters to Buf and returns that count.
int EncodeBase64(const void* Data, char* Buf, int Len);
std::string EncodeBase64(const std::string& Data);

// Decodes the Len / 4 whole groups of Text into Buf, also groups after a padded one,
// writing at most BufSize bytes; returns the number of bytes written. A character
// outside the alphabet counts as 0.
int DecodeBase64(const char* Text, void* Buf, int Len, int BufSize);
std::string DecodeBase64(const std::string& Text);
