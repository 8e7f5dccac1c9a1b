// The relay's settings in the element "glp": keys, defaults, legacy keys and values out of range.
#include <cstring>
#include <map>
#include <string>

#include "foundation/ovXML.h"
#include "support/GLPHarness.h"

namespace {

// Load wraps a body in a glp root and loads it into the harness's GLP; Saved serializes any TGLP
// to its XML text.
class Settings : public GLPHarness {
protected:
  void Load(const std::string& Body) {
    TXML xml;
    ASSERT_TRUE(xml.LoadFromString("<glp>" + Body + "</glp>"));
    GLP.LoadFromXML(xml);
  }
  std::string Saved(TGLP& From) {
    TXML xml;
    From.SaveToXML(xml);
    std::string bytes;
    EXPECT_TRUE(xml.SaveToString(bytes));
    return bytes;
  }
};

// All cases load into the same GLP; case 5 gets rprRestart although case 4 left rprIgnore, which
// shows that a missing key is reset to its default rather than kept.
TEST_F(Settings, LegacyKeysDecideInsteadOfTheirSuccessors) {
  const struct {
    const char* Body;
    TRepeatedPageReads Reads;
    TIncomingDataFormat Format;
  } cases[] = {
      {"<restartonpageread>0</restartonpageread><repeatedreads>2</repeatedreads>", rprContinue,
       dfUTF8},
      {"<restartonpageread>1</restartonpageread><repeatedreads>2</repeatedreads>", rprRestart,
       dfUTF8},
      {"<restartonpageread>yes</restartonpageread>", rprContinue, dfUTF8},
      {"<repeatedreads>2</repeatedreads>", rprIgnore, dfUTF8},
      {"<ucs2data>1</ucs2data><dataformat>2</dataformat>", rprRestart, dfUCS2},
      {"<ucs2data>0</ucs2data><dataformat>1</dataformat>", rprRestart, dfUTF8},
      {"<dataformat>2</dataformat>", rprRestart, dfASCII},
      {"<dataformat>1</dataformat>", rprRestart, dfUCS2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    Load(c.Body);
    EXPECT_EQ(GLP.RepeatedPageReads(), c.Reads);
    EXPECT_EQ(GLP.IncomingDataFormat(), c.Format);
  }
}

// The input lists keys in its own order and includes the legacy ones; the output lists every key
// in table order, with midsetschannel moved last, and absent keys written as 0.
TEST_F(Settings, SavingAfterLegacyLoadingWritesEveryKeyInTableOrderAndNoLegacyKey) {
  Load(
      "<midsetschannel>1</midsetschannel><ucs2data>1</ucs2data><restartonpageread>0"
      "</restartonpageread><targetdev>1</targetdev><machineid>7</machineid><port>3</port>"
      "<baudrate>13</baudrate><databits>2</databits><parity>2</parity><stopbits>2</stopbits>"
      "<flowcontrol>0</flowcontrol><ignoreload>1</ignoreload><tcpport>9191</tcpport>"
      "<tshost>engine-1</tshost><tsport>8100</tsport><tstimeout>2500</tstimeout>"
      "<forward>1</forward><forwardhost>relay-b</forwardhost><forwardport>9292</forwardport>"
      "<datatimeout>2000</datatimeout><stripunktakeid>0</stripunktakeid>"
      "<forceenglish>0</forceenglish><zerov>1</zerov>");
  // repeatedreads 1 comes from restartonpageread 0, and dataformat 1 from ucs2data 1; neither
  // legacy key appears in the output.
  EXPECT_EQ(Saved(GLP),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<glp><targetdev>1</targetdev><machineid>7</machineid>"
            "<swapwritefields>0</swapwritefields><port>3</port><baudrate>13</baudrate>"
            "<databits>2</databits><parity>2</parity><stopbits>2</stopbits>"
            "<flowcontrol>0</flowcontrol><ignoreprimclear>0</ignoreprimclear>"
            "<ignoresecclear>0</ignoresecclear><ignoreload>1</ignoreload>"
            "<repeatedreads>1</repeatedreads><dataformat>1</dataformat>"
            "<ignorechecksum>0</ignorechecksum><tcpport>9191</tcpport><tshost>engine-1</tshost>"
            "<tsport>8100</tsport><tstimeout>2500</tstimeout><forward>1</forward>"
            "<forwardhost>relay-b</forwardhost><forwardport>9292</forwardport>"
            "<datatimeout>2000</datatimeout><stripunktakeid>0</stripunktakeid>"
            "<forceenglish>0</forceenglish><parsestylecodes>0</parsestylecodes>"
            "<ignorenotfound>0</ignorenotfound><zerov>1</zerov><waitxfer>0</waitxfer>"
            "<midsetschannel>1</midsetschannel></glp>");
  // The loaded data time-out also reaches the TCP server, not only the stored setting.
  EXPECT_EQ(GLP.TCPServer().DataTimeOut(), 2000);
}

// The serial and engine defaults appear in the saved text; an empty forwardhost is saved as a
// self-closing element.
TEST_F(Settings, NewObjectSavesWhatAnEmptyFileLoads) {
  const std::string fresh = Saved(GLP);
  EXPECT_NE(fresh.find("<port>1</port><baudrate>7</baudrate><databits>3</databits>"
                       "<parity>0</parity><stopbits>0</stopbits><flowcontrol>2</flowcontrol>"),
            std::string::npos);
  EXPECT_NE(fresh.find("<tcpport>9090</tcpport><tshost>localhost</tshost><tsport>8001</tsport>"
                       "<tstimeout>10000</tstimeout><forward>0</forward><forwardhost/>"),
            std::string::npos);
  TGLP loaded;
  TXML empty;
  ASSERT_TRUE(empty.LoadFromString("<glp></glp>"));
  loaded.LoadFromXML(empty);
  // An object loaded from an empty glp element must save byte for byte what a new object saves, so
  // every missing key loads the constructor's default.
  EXPECT_EQ(Saved(loaded), fresh);
}

// The glp element is a child of the current one; after loading, the cursor must point at the same
// element as before, so a caller can keep reading from it.
TEST_F(Settings, KeysAreReadFromAChildGlpAndTheCursorComesBack) {
  TXML xml;
  ASSERT_TRUE(xml.LoadFromString("<settings><glp><machineid>5</machineid></glp></settings>"));
  TXMLElement* before = xml.Current();
  GLP.LoadFromXML(xml);
  EXPECT_EQ(GLP.MachineID(), 5);
  EXPECT_EQ(xml.Current(), before);
}

TEST_F(Settings, ValuesOutOfRangeFallBackToTheKeysDefaultAndAreLogged) {
  const struct {
    const char* Key;
    const char* Value;
    int32_t Default;
  } cases[] = {
      {"targetdev", "2", tdTamsolin}, {"port", "65536", 1},
      {"baudrate", "16", br9600},     {"databits", "-1", dbEight},
      {"parity", "5", prNone},        {"stopbits", "3", sbOneStopBit},
      {"flowcontrol", "4", fcNone},   {"repeatedreads", "3", rprRestart},
      {"dataformat", "3", dfUTF8},    {"tcpport", "70000", 9090},
      {"tsport", "-5", 8001},         {"forwardport", "65536", 9090},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    // A new object per case, so the captured log holds only this case's message.
    TGLP glp;
    std::wstring logged;
    glp.SetOnLogMessage(
        [&](void*, const std::wstring& Msg, const std::wstring&) { logged += Msg; });
    // Start from values other than the defaults, so a fallback shows.
    glp.SetTargetDevice(tdMerrow);
    glp.Comport().SetPort(4);
    glp.Comport().SetBaudRate(br115200);
    glp.Comport().SetDataBits(dbSeven);
    glp.Comport().Parity().SetBits(prOdd);
    glp.Comport().SetStopBits(sbTwoStopBits);
    glp.Comport().FlowControl().SetFlowControl(fcSoftware);
    glp.SetRepeatedPageReads(rprIgnore);
    glp.SetIncomingDataFormat(dfASCII);
    TXML xml;
    const std::string key = c.Key;
    ASSERT_TRUE(xml.LoadFromString("<glp><" + key + ">" + c.Value + "</" + key + "></glp>"));
    glp.LoadFromXML(xml);
    // Every field is read back into one map, so each case looks up its key alone.
    const std::map<std::string, int32_t> got = {
        {"targetdev", glp.TargetDevice()},
        {"port", glp.Comport().Port()},
        {"baudrate", glp.Comport().BaudRate()},
        {"databits", glp.Comport().DataBits()},
        {"parity", glp.Comport().Parity().Bits()},
        {"stopbits", glp.Comport().StopBits()},
        {"flowcontrol", glp.Comport().FlowControl().FlowControl()},
        {"repeatedreads", glp.RepeatedPageReads()},
        {"dataformat", glp.IncomingDataFormat()},
        {"tcpport", glp.TCPPort()},
        {"tsport", glp.TamsolinPort()},
        {"forwardport", glp.ForwardPort()},
    };
    EXPECT_EQ(got.at(key), c.Default);
    const std::wstring wideKey(key.begin(), key.end());
    const std::wstring value(c.Value, c.Value + strlen(c.Value));
    // For example, port 65536 must log exactly: Setting "port" out of range (65536), using 1.
    EXPECT_EQ(logged, L"Setting \"" + wideKey + L"\" out of range (" + value + L"), using " +
                          std::to_wstring(c.Default) + L".");
  }
}

// A non-numeric number, a host of spaces only and an empty boolean each give that key's default:
// machine id 1, host localhost, force English on, unlike out-of-range values, with no log line.
TEST_F(Settings, UnreadableValuesGiveDefaultsWithoutALogLine) {
  GLP.SetMachineID(9);
  GLP.SetTamsolinHost(L"elsewhere");
  GLP.SetForceEnglish(false);
  Load("<machineid>seven</machineid><tshost>  </tshost><forceenglish></forceenglish>");
  EXPECT_EQ(GLP.MachineID(), 1);
  EXPECT_EQ(GLP.TamsolinHost(), L"localhost");
  EXPECT_TRUE(GLP.ForceEnglish());
  EXPECT_TRUE(Logs.empty());
}

}  // namespace
