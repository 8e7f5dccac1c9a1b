#pragma once
// The hook by which a program ties the monitoring agent to its own exception handler. The
// agent only calls it; what it attaches is the program's business.

class IAttachMonitorToExceptionHandler {
public:
  virtual ~IAttachMonitorToExceptionHandler() = default;
  // Called at the end of TMonitorAgent::Init.
  virtual void AttachToExceptionHandler() = 0;
  // Called when the agent shuts down.
  virtual void DetachFromExceptionHandler() = 0;
};
