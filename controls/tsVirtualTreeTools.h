#pragma once
// The header look shared by the relay's message log and the collector's application list.

#include "platform/ovVirtualList.h"

// Paints one piece of a list header's background (a TVirtualList's OnDrawHeader). A column gets
// its separator: a line in its last pixel column from one pixel below its top to two pixels
// above its bottom (the end left out, as lines are drawn). The header's own area gets a vertical
// gradient over its rectangle less the last row, and a line along that last row. The gradient
// runs from grey 193 to the form's grey; the lines are grey 122.
void DrawHeaderBackground(const THeaderPaint& Info);
