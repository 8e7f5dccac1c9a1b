#pragma once
// The greys the programs' windows share: the relay's main window and settings dialog, the
// collector's window and the list headers of both.

#include "platform/ovGdi.h"

inline constexpr TColor tsFormColor = RGB(166, 166, 166);  // forms and the tops of group boxes
inline constexpr TColor tsGroupColor = RGB(178, 178, 178);
inline constexpr TColor tsGroupBorderColor = RGB(114, 114, 114);
