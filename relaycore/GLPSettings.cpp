/*
 * Binds every relay setting to the relay's own getter and setter through one static table, and
 * loads and saves the element "glp" by walking it. Access turns an owner function (the relay, its
 * serial port, parity or flow control) and a getter/setter pair into two captureless lambdas that
 * go through TSettingValue: flags and texts pass as they are, every other type as int32_t.
 * ReadSetting lets a present legacy key decide, otherwise reads Key by the alternative of Default
 * and range-checks numbers. Loading and saving both follow the table's order.
 */
#include "relaycore/GLPSettings.h"

#include <functional>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "foundation/ovStringTools.h"
#include "foundation/ovXML.h"
#include "relaycore/GLPUnit.h"

namespace {

constexpr int32_t MaxPortNumber = 65535;

// Enumerations and the uint16_t port become int32_t, so the stored alternative matches the
// descriptor's Default type.
template <class T>
TSettingValue ToValue(const T& Value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::wstring>)
    return Value;
  else
    return static_cast<int32_t>(Value);
}

// std::get throws std::bad_variant_access when Value holds another alternative than the setter's
// type, e.g. a bool default on an int32_t setter.
template <class T>
T FromValue(const TSettingValue& Value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::wstring>)
    return std::get<T>(Value);
  else
    return static_cast<T>(std::get<int32_t>(Value));
}

// A setting kept by a getter and a setter of Owner(GLP).
template <auto Owner, auto Getter, auto Setter>
constexpr TSettingAccess Access() {
  return {[](TGLP& GLP) { return ToValue(std::invoke(Getter, Owner(GLP))); },
          [](TGLP& GLP, const TSettingValue& Value) {
            using T = std::decay_t<std::invoke_result_t<decltype(Getter), decltype(Owner(GLP))>>;
            std::invoke(Setter, Owner(GLP), FromValue<T>(Value));
          }};
}

// Owner functions: the relay for its own settings, the others reach into its serial port.
TGLP& Relay(TGLP& GLP) { return GLP; }
TComPort& Serial(TGLP& GLP) { return GLP.Comport(); }
TComParity& SerialParity(TGLP& GLP) { return GLP.Comport().Parity(); }
TComFlowControl& SerialFlow(TGLP& GLP) { return GLP.Comport().FlowControl(); }

// Variable templates, so each table entry holds a constant pair of plain function pointers.
template <auto Getter, auto Setter>
constexpr TSettingAccess Of = Access<Relay, Getter, Setter>();
template <auto Getter, auto Setter>
constexpr TSettingAccess OfSerial = Access<Serial, Getter, Setter>();

// The TCP port is written as the 16-bit number the server listens on.
constexpr TSettingAccess TCPPortAccess = {
    [](TGLP& GLP) -> TSettingValue { return int32_t{static_cast<uint16_t>(GLP.TCPPort())}; },
    Of<&TGLP::TCPPort, &TGLP::SetTCPPort>.Set};

const std::vector<TSettingDescriptor>& Settings() {
  // Built once on first use. An entry with a legacy key, e.g. "repeatedreads": a present
  // "restartonpageread" of "1" gives rprRestart, any other text rprContinue.
  static const std::vector<TSettingDescriptor> Table = {
      {L"targetdev", tdTamsolin, tdMerrow, Of<&TGLP::TargetDevice, &TGLP::SetTargetDevice>},
      {L"machineid", 1, NoRange, Of<&TGLP::MachineID, &TGLP::SetMachineID>},
      {L"swapwritefields", false, NoRange, Of<&TGLP::SwapWriteFields, &TGLP::SetSwapWriteFields>},
      {L"port", 1, MaxPortNumber, OfSerial<&TComPort::Port, &TComPort::SetPort>},
      {L"baudrate", br9600, br256000, OfSerial<&TComPort::BaudRate, &TComPort::SetBaudRate>},
      {L"databits", dbEight, dbEight, OfSerial<&TComPort::DataBits, &TComPort::SetDataBits>},
      {L"parity", prNone, prSpace, Access<SerialParity, &TComParity::Bits, &TComParity::SetBits>()},
      {L"stopbits", sbOneStopBit, sbTwoStopBits,
       OfSerial<&TComPort::StopBits, &TComPort::SetStopBits>},
      {L"flowcontrol", fcNone, fcCustom,
       Access<SerialFlow, &TComFlowControl::FlowControl, &TComFlowControl::SetFlowControl>()},
      {L"ignoreprimclear", false, NoRange,
       Of<&TGLP::IgnorePrimaryClear, &TGLP::SetIgnorePrimaryClear>},
      {L"ignoresecclear", false, NoRange,
       Of<&TGLP::IgnoreSecondaryClear, &TGLP::SetIgnoreSecondaryClear>},
      {L"ignoreload", false, NoRange, Of<&TGLP::IgnoreLoadProject, &TGLP::SetIgnoreLoadProject>},
      {L"repeatedreads", rprRestart, rprIgnore,
       Of<&TGLP::RepeatedPageReads, &TGLP::SetRepeatedPageReads>, L"restartonpageread", rprRestart,
       rprContinue},
      {L"dataformat", dfUTF8, dfASCII, Of<&TGLP::IncomingDataFormat, &TGLP::SetIncomingDataFormat>,
       L"ucs2data", dfUCS2, dfUTF8},
      {L"ignorechecksum", false, NoRange, Of<&TGLP::IgnoreChecksum, &TGLP::SetIgnoreChecksum>},
      {L"tcpport", 9090, MaxPortNumber, TCPPortAccess},
      {L"tshost", std::wstring(L"localhost"), NoRange,
       Of<&TGLP::TamsolinHost, &TGLP::SetTamsolinHost>},
      {L"tsport", 8001, MaxPortNumber, Of<&TGLP::TamsolinPort, &TGLP::SetTamsolinPort>},
      {L"tstimeout", 10000, NoRange, Of<&TGLP::TamsolinTimeout, &TGLP::SetTamsolinTimeout>},
      {L"forward", false, NoRange, Of<&TGLP::ForwardingEnabled, &TGLP::SetForwardingEnabled>},
      {L"forwardhost", std::wstring(), NoRange, Of<&TGLP::ForwardHost, &TGLP::SetForwardHost>},
      {L"forwardport", 9090, MaxPortNumber, Of<&TGLP::ForwardPort, &TGLP::SetForwardPort>},
      {L"datatimeout", 0, NoRange, Of<&TGLP::DataTimeOut, &TGLP::SetDataTimeOut>},
      {L"stripunktakeid", true, NoRange,
       Of<&TGLP::StripUnknownTakeID, &TGLP::SetStripUnknownTakeID>},
      {L"forceenglish", true, NoRange, Of<&TGLP::ForceEnglish, &TGLP::SetForceEnglish>},
      {L"parsestylecodes", false, NoRange, Of<&TGLP::ParseStyleCodes, &TGLP::SetParseStyleCodes>},
      {L"ignorenotfound", false, NoRange,
       Of<&TGLP::IgnoreItemNotFound, &TGLP::SetIgnoreItemNotFound>},
      {L"zerov", false, NoRange, Of<&TGLP::ZeroBasedVCommands, &TGLP::SetZeroBasedVCommands>},
      {L"waitxfer", false, NoRange, Of<&TGLP::WaitForXferCommand, &TGLP::SetWaitForXferCommand>},
      {L"midsetschannel", false, NoRange,
       Of<&TGLP::MachineIDSetsChannel, &TGLP::SetMachineIDSetsChannel>},
  };
  return Table;
}

std::string NarrowKey(const wchar_t* Key) { return WideToCodePage(Key, CP_ACP); }

// The value of S in the current element; a number out of range is logged and gives the default.
TSettingValue ReadSetting(TXML& xml, const TSettingDescriptor& S, TGLP& GLP) {
  // The legacy key wins even when Key is also present; since it is never saved, it stops deciding
  // after the next save.
  if (S.LegacyKey && xml.ElementExists(S.LegacyKey))
    return xml.TextByName(NarrowKey(S.LegacyKey)).Value() == L"1" ? S.LegacyOne : S.LegacyOther;
  TXMLText& Text = xml.TextByName(NarrowKey(S.Key));
  // Flag and text settings get no range check.
  if (const auto* Flag = std::get_if<bool>(&S.Default)) return Text.AsBool(*Flag);
  if (const auto* Words = std::get_if<std::wstring>(&S.Default)) return Text.AsString(*Words);
  const int32_t Default = std::get<int32_t>(S.Default);
  const int32_t Value = Text.AsInteger(Default);
  // The lower bound is always 0, so a negative number is refused whenever Max is set; NoRange
  // skips both bounds. Example: tcpport 70000 exceeds 65535, is logged and gives 9090.
  if (S.Max == NoRange || (Value >= 0 && Value <= S.Max)) return Value;
  GLP.Log(L"Setting \"" + std::wstring(S.Key) + L"\" out of range (" + std::to_wstring(Value) +
              L"), using " + std::to_wstring(Default) + L".",
          std::wstring());
  return Default;
}

}  // namespace

// A view of the static table, valid for the rest of the program.
std::span<const TSettingDescriptor> GLPSettings() { return Settings(); }

const TSettingDescriptor& GLPSetting(std::wstring_view Key) {
  // Linear search; the first entry with an equal key is returned.
  for (const TSettingDescriptor& S : Settings())
    if (Key == S.Key) return S;
  throw std::invalid_argument("unknown setting");
}

int32_t GLPSettingDefault(std::wstring_view Key) {
  // Throws std::bad_variant_access when Key names a flag or text setting.
  return std::get<int32_t>(GLPSetting(Key).Default);
}

void TGLP::LoadFromXML(TXML& xml) {
  xml.PushBookMark();
  xml.MoveTo(L"glp", false);
  // Setters run in table order, each with whatever ReadSetting yields, so every setting in the
  // table is set on each load.
  for (const TSettingDescriptor& S : Settings()) S.Value.Set(*this, ReadSetting(xml, S, *this));
  xml.PopBookMark();
}

void TGLP::SaveToXML(TXML& xml) {
  xml.PushBookMark();
  xml.CreateElement(L"glp", std::wstring());
  for (const TSettingDescriptor& S : Settings())
    std::visit([&](const auto& Value) { xml.WriteElement(S.Key, Value); }, S.Value.Get(*this));
  xml.CloseElement();
  xml.PopBookMark();
}
