// Loads and saves a document of about 20 MB with both XML documents and prints the
// throughput of each, in MB of UTF-8 text per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ovXML.h"
#include "foundation/ovXMLUnicode.h"

namespace {

constexpr size_t TargetBytes = 20u * 1024 * 1024;

// The same packet-like tree through the common writer interface.
void Build(TXMLBase& Xml, int Items) {
  Xml.CreateElement(L"packet", L"");
  Xml.AddAttrib(L"type", L"glp");
  Xml.AddAttrib(L"subtype", L"templatedata");
  Xml.CreateElement(L"values", L"");
  for (int i = 0; i < Items; ++i) {
    Xml.CreateElement(L"v", L"");
    Xml.AddAttrib(L"prop", L"field" + std::to_wstring(i));
    Xml.AddAttrib(L"val", L"Caf\u00e9 & \"quotes\" <" + std::to_wstring(i * 7) + L">");
    Xml.WriteElement(L"channel", int32_t(i % 16));
    Xml.WriteElement(L"text", std::wstring(L"The quick brown fox jumps over the lazy dog \u20ac ") +
                                  std::to_wstring(i));
    Xml.CloseElement();
  }
  Xml.CloseElement();
  Xml.CloseElement();
}

double Seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

double MBps(size_t Bytes, double Secs) { return Secs > 0 ? Bytes / (1024.0 * 1024.0) / Secs : 0; }

template <class TDoc, class TLoad>
void Measure(const char* Name, TLoad Load, double& ParseRate, double& SaveRate) {
  TDoc Xml;
  Build(Xml, 1000);
  TMemoryStream Probe;
  Xml.SaveToStream(Probe, true);
  const int Items = static_cast<int>(1000.0 * TargetBytes / static_cast<double>(Probe.Size()));
  Xml.Clear();
  Build(Xml, Items);

  // Steady state, as a packet sender and receiver run: the stream and the document are
  // reused, so the first round (which also pays for fresh memory) is not timed.
  // A warm-up round first (the process heap grows once), then the median of three rounds,
  // each saving into a new stream and loading into a new document as a packet receiver does.
  constexpr int Rounds = 4;
  std::vector<double> ParseRates, SaveRates;
  size_t Bytes = 0;
  bool Saved = true, Loaded = true;
  for (int Round = 0; Round < Rounds; ++Round) {
    TMemoryStream Stream;
    auto Start = std::chrono::steady_clock::now();
    Saved = Xml.SaveToStream(Stream, true) && Saved;
    const double Save = MBps(Stream.Size(), Seconds(Start));
    TDoc Back;
    Start = std::chrono::steady_clock::now();
    Loaded = Load(Back, Stream) && Loaded;
    const double Parse = MBps(Stream.Size(), Seconds(Start));
    Bytes = Stream.Size();
    std::printf("%s round %d%s: parse %.1f MB/s, save %.1f MB/s\n", Name, Round + 1,
                Round == 0 ? " (warm-up)" : "", Parse, Save);
    if (Round > 0) {
      ParseRates.push_back(Parse);
      SaveRates.push_back(Save);
    }
  }
  std::printf("%s: %zu bytes, %d items, saved %s, loaded %s\n", Name, Bytes, Items,
              Saved ? "yes" : "NO", Loaded ? "yes" : "NO");
  ParseRate = Median(ParseRates);
  SaveRate = Median(SaveRates);
}

}  // namespace

int main() {
  double UnicodeParse, UnicodeSave, AnsiParse, AnsiSave;
  Measure<TXMLUnicode>(
      "TXMLUnicode",
      [](TXMLUnicode& Xml, TMemoryStream& Stream) {
        return Xml.LoadFromBuffer(Stream.Memory(), static_cast<int64_t>(Stream.Size()), nullptr);
      },
      UnicodeParse, UnicodeSave);
  Measure<TXML>(
      "TXML",
      [](TXML& Xml, TMemoryStream& Stream) {
        return Xml.LoadFromBuffer(Stream.Memory(), static_cast<int32_t>(Stream.Size()));
      },
      AnsiParse, AnsiSave);
  std::printf("TXMLUnicode parse: %.1f MB/s\n", UnicodeParse);
  std::printf("TXMLUnicode save: %.1f MB/s\n", UnicodeSave);
  std::printf("TXML parse: %.1f MB/s\n", AnsiParse);
  std::printf("TXML save: %.1f MB/s\n", AnsiSave);
  return 0;
}
