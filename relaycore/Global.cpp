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

TCommandRecord::~TCommandRecord() {
  if (Cleanup) delete Payload();
}

TCommandPayload* TCommandRecord::Payload() const {
  return CommandCarriesPayload(Command) ? reinterpret_cast<TCommandPayload*>(Data) : nullptr;
}

TWriteCommand* TCommandRecord::WriteData() const {
  return Command == glpc_WRITE ? static_cast<TWriteCommand*>(Payload()) : nullptr;
}

TUpdateCommand* TCommandRecord::UpdateData() const {
  return Command == glpc_UPDATE ? static_cast<TUpdateCommand*>(Payload()) : nullptr;
}

TTemplateDataCommand* TCommandRecord::TemplateData() const {
  return Command == glpc_TEMPLATEDATA ? static_cast<TTemplateDataCommand*>(Payload()) : nullptr;
}

namespace {

bool IsAscii(std::wstring_view Text) {
  for (wchar_t c : Text)
    if (c >= 0x80) return false;
  return true;
}

bool IsAscii(std::string_view Bytes) {
  for (char c : Bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string WideToCodePage(std::wstring_view Text, UINT CodePage) {
  // Every ANSI code page keeps 7-bit text as it is; most GLP text is just that.
  if (IsAscii(Text)) return std::string(Text.begin(), Text.end());
  const int n = WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string result(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), result.data(), n, nullptr,
                        nullptr);
  return result;
}

std::wstring Utf8ToWide(std::string_view Bytes) {
  if (IsAscii(Bytes)) return std::wstring(Bytes.begin(), Bytes.end());
  const int n = MultiByteToWideChar(CP_UTF8, 0, Bytes.data(), static_cast<int>(Bytes.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, Bytes.data(), static_cast<int>(Bytes.size()), result.data(), n);
  return result;
}
