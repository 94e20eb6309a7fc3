// The topology's internal-defect stop. Discovery raises it only for answers that a correctly
// working kernel cannot give (a node listed twice, a node or processor number beyond the fixed
// limits); the Python boundary turns it into the module's internal-error exception like every
// other std::exception-derived stop.
#pragma once

#include <string>

#include "platform/stop.hpp"

namespace quarne {

class TopologyStop : public platform::DefectStop {
public:
    using DefectStop::DefectStop;
};

// Out of line so that the checks in the discovery path stay short.
[[noreturn]] void stop(std::string message);

}  // namespace quarne
