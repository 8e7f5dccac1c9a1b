/*
 * Maps severity levels to their line tags and tests entries against a writer's filter.
 */
#include "foundation/ovLogCommon.h"

const wchar_t* InfoLevelTag(TInfoLevel Level) {
  static const wchar_t* const Tags[] = {L"[ Emergency ] ", L"[ Alert     ] ", L"[ Critical  ] ",
                                        L"[ Error     ] ", L"[ Warning   ] ", L"[ Notice    ] ",
                                        L"[ Info      ] ", L"[ Debug     ] "};
  return Level <= ilDebug ? Tags[Level] : L"";
}

bool PassesLogFilter(const TLogLevel& Filter, TInfoLevel Level, uint32_t Components) {
  // An entry passes either by level or by a shared component bit. Under filter ilWarning, ilError
  // passes, while ilDebug passes only with a shared bit.
  return Level <= Filter.InfoLevel || (Components & Filter.Components) != 0;
}
