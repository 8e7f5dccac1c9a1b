#pragma once

#include <cstddef>
#include <string>

// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).

// Sizes are size_t end to end: no length is ever cut to fit an int.

// Writes ((Len + 2) / 3) * 4 characters to Buf and returns that count.
size_t EncodeBase64(const void* Data, char* Buf, size_t Len);
std::string EncodeBase64(const std::string& Data);

// Decodes the Len / 4 whole groups of Text into Buf, also groups after a padded one,
// writing at most BufSize bytes; returns the number of bytes written. A character
// outside the alphabet counts as 0.
size_t DecodeBase64(const char* Text, void* Buf, size_t Len, size_t BufSize);
std::string DecodeBase64(const std::string& Text);
