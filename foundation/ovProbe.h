#pragma once
// Where a relayed line's time goes: the socket layer, the XML client, the GLP server and the
// engine connection report their Winsock calls, thread hand-offs and the moments a line passes
// to a probe that a benchmark installs. Without a probe a report is one load and one test.

#include <atomic>

enum class TProbeEvent {
  WinsockCall,   // one call into Winsock
  HandOff,       // one thread signals another to go on with a line's work
  LineReceived,  // a GLP reader's receive returned
  LineParsed,    // the parser took a line
  PacketSent,    // an XML frame went out
  ReplyRead,     // an XML frame came in
  BatchDone,     // a batch's engine replies are all in
  AckWritten,    // the line's reply went back to its sender
};

class TProbe {
public:
  virtual ~TProbe() = default;
  // Called on whichever thread the event happens; must not block.
  virtual void Report(TProbeEvent Event) = 0;
};

namespace ovprobe_detail {
extern std::atomic<TProbe*> Installed;
}

// Installs Probe (nullptr: none). The caller keeps it alive until every thread that may still
// report has ended or the probe is replaced and the reports under way have returned.
void SetProbe(TProbe* Probe);

inline void ProbeReport(TProbeEvent Event) {
  if (TProbe* Probe = ovprobe_detail::Installed.load(std::memory_order_acquire))
    Probe->Report(Event);
}
