// Internal view of the request statistics: a full reset for tests.
#pragma once

#include "tavo.h"

namespace tavo {

// Returns every statistics counter to 0. For tests; the library never calls it.
void packet_stats_reset_state();

}  // namespace tavo
