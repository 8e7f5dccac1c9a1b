/*
 * Holds the installed probe; SetProbe's release store pairs with ProbeReport's acquire load.
 */
#include "foundation/ovProbe.h"

namespace ovprobe_detail {
std::atomic<TProbe*> Installed{nullptr};
}

void SetProbe(TProbe* Probe) { ovprobe_detail::Installed.store(Probe, std::memory_order_release); }
