#pragma once

#include <cstddef>
#include <string>

// Symmetric scrambler for short constant texts kept in the programs: the key stream
// depends only on a fixed seed and the byte position, so the same call unscrambles.

void ScrambleBuffer(void* Buf, size_t Len);
// A scrambled copy of Text; applying it twice gives Text back.
std::string ScrambleString(const std::string& Text);
