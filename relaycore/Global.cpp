#include "relaycore/Global.h"

bool CommandCarriesText(TGLPCommand Command) {
  switch (Command) {
    case glpc_READ_GUID:
    case glpc_TAKEOFFLINE_GUID:
    case glpc_LOAD_PROJECT:
    case glpc_TRIGGER:
    case glpc_RESUME_GUID:
    case glpc_UPNEXT_GUID:
    case glpc_DELETE_GUID:
    case glpc_DELETEGROUP_NAME:
    case glpc_CUE_GUID:
      return true;
    default:
      return false;
  }
}

bool CommandCarriesPayload(TGLPCommand Command) {
  return Command == glpc_WRITE || Command == glpc_UPDATE || Command == glpc_TEMPLATEDATA;
}

TCommandPayload* TCommandRecord::Payload() const {
  return CommandCarriesPayload(Command) ? PayloadObject.get() : nullptr;
}

TWriteCommand* TCommandRecord::WriteData() const {
  return Command == glpc_WRITE ? dynamic_cast<TWriteCommand*>(Payload()) : nullptr;
}

TUpdateCommand* TCommandRecord::UpdateData() const {
  return Command == glpc_UPDATE ? dynamic_cast<TUpdateCommand*>(Payload()) : nullptr;
}

TTemplateDataCommand* TCommandRecord::TemplateData() const {
  return Command == glpc_TEMPLATEDATA ? dynamic_cast<TTemplateDataCommand*>(Payload()) : nullptr;
}

std::wstring Cp1252ToWide(std::string_view Bytes) {
  // 0x80..0x9F; everything else is the byte's own code point.
  static constexpr wchar_t High[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::wstring Text(Bytes.size(), L'\0');
  for (size_t i = 0; i < Bytes.size(); ++i) {
    const auto Byte = static_cast<unsigned char>(Bytes[i]);
    Text[i] = Byte >= 0x80 && Byte <= 0x9F ? High[Byte - 0x80] : static_cast<wchar_t>(Byte);
  }
  return Text;
}
