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
