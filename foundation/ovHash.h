#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// MD5 message digest of RFC 1321.
struct TMD5Context {
  uint32_t State[4];
  uint32_t Count[2];  // bits processed, low half first
  uint8_t Buffer[64];
};

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, size_t Len);
// Finishes the digest and wipes the context.
void MD5Final(uint8_t Digest[16], TMD5Context& Context);
void MD5Transform(uint32_t State[4], const uint8_t Block[64]);
// MD5Update through one 16384-byte copy buffer.
void MD5UpdateBuffer(TMD5Context& Context, const void* Data, size_t Len);

// The digest of Len bytes as 32 upper-case hexadecimal digits.
std::wstring MD5DigestHex(const void* Data, size_t Len);
// The digest of the text's UTF-16LE bytes; empty for an empty text.
std::wstring MD5String(const std::wstring& Text);
// The digest of the string's bytes; empty for an empty string.
std::wstring MD5String(const std::string& Text);
