// Named and numeric character references: the process-wide entity table and
// the decoder the Unicode XML parser runs over every text and attribute value.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ovHashTable.h"

// 4797 slots, case-sensitive; each bucket's Data holds the character code.
// Built at start-up, read-only afterwards, so decoding is safe on any thread.
extern THashTable* EntityTable;

// Builds EntityTable with "apos" and the 252 HTML 4.01 references; runs once
// at start-up, later calls change nothing.
void InitEntityTable();
void AddEntity(const wchar_t* Name, uint16_t Code);

std::wstring DecodeEntities(const std::wstring& S);
// Same, over a run of characters that need not be terminated.
std::wstring DecodeEntities(const wchar_t* S, size_t Len);
// Appends the decoded text to Dest (no temporary when S holds no reference).
void AppendDecodedEntities(std::wstring& Dest, const wchar_t* S, size_t Len);
