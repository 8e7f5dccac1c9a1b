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
