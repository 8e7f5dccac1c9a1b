// Test helper: a program that reports through the process-wide monitoring agent, which takes
// its port and heartbeat from this program's command line. With "wait" it stays until the
// service has validated it, taken its queue and seen a heartbeat (exit code 1 when that does
// not happen within 30 s); without, it starts, reports and ends at once.

#include <windows.h>

#include <string>

#include "net/tsMonitorAgent.h"

namespace {

bool WaitUntilSent(TMonitorAgent& Agent, bool NeedHeartbeat) {
  std::wstring Heartbeat;
  for (int I = 0; I < 3000; ++I) {
    if (Agent.Validated() && Agent.QueuedCount() == 0 &&
        (!NeedHeartbeat || Agent.GetStatus(L"tsAppHeartbeat", Heartbeat)))
      return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

int main() {
  bool Wait = false;
  for (const std::wstring& Param : CommandLineParams()) Wait = Wait || Param == L"wait";

  TMonitorAgent& Agent = GlobalMonitorAgent();
  Agent.Init(L"Monitor Probe", {tatEngine}, nullptr);
  Agent.ReportAppStatus(tasRunning);
  bool Ok = !Wait || WaitUntilSent(Agent, true);
  Agent.ReportAppStatus(tasTerminating);
  if (Wait) Ok = WaitUntilSent(Agent, false) && Ok;
  DoneMonitorAgent();
  return Ok ? 0 : 1;
}
