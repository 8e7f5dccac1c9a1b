#pragma once

#include <string>

// Cuts the text before a separator off S and returns it. With Pos < 1 the first
// Separator in S decides the cut; without one (or with an empty separator) the whole
// of S is the token and S becomes empty. Leading separators are not skipped.
std::wstring CutBeforeSeparator(std::wstring& S, const std::wstring& Separator, int Pos = 0);

// Cuts the token after the last character of S that occurs in Separators; S keeps the
// text before that character. Without one the token is the whole S and S becomes empty.
std::wstring CutAfterLastSeparator(std::wstring& S, const std::wstring& Separators);
