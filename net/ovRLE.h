#pragma once
// Run-length coding of 32-bit words. A run starts with one header byte h: 0x80..0xFF repeats
// the following word (h - 0x80) + 1 times; 0x00..0x7F is followed by h + 1 literal words.
// Words are copied as they lie in memory.

#include <cstddef>
#include <cstdint>
#include <vector>

// The output size RLEEncode needs at most for N input bytes.
size_t RLEMaxSize(size_t N);

// Encodes Len / 4 words of Src into Dst (a remainder of 1 to 3 bytes is ignored); Dst must hold
// RLEMaxSize(Len) bytes. OutLen receives the bytes written.
void RLEEncode(const void* Src, void* Dst, size_t Len, size_t& OutLen);

// Appends the words that Len bytes of runs stand for to Out. False, with Out holding what the
// whole runs gave, when the input ends inside a run.
bool RLEDecode(const void* Src, size_t Len, std::vector<uint8_t>& Out);
