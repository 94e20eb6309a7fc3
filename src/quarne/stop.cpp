/*
 * Turns a message into a thrown TopologyStop, so control never returns.
 */
#include "quarne/stop.hpp"

namespace quarne {

void stop(std::string message) { throw TopologyStop(std::move(message)); }

}  // namespace quarne
