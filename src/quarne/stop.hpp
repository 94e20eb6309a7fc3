// The topology's internal-defect stop. Discovery raises it only for answers that a correctly
// working kernel cannot give (a node listed twice, a node or processor number beyond the fixed
// limits); the Python boundary turns it into the module's internal-error exception like every
// other std::exception-derived stop.
#pragma once

#include <exception>
#include <string>

namespace quarne {

class TopologyStop : public std::exception {
public:
    explicit TopologyStop(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Out of line so that the checks in the discovery path stay short.
[[noreturn]] void stop(std::string message);

}  // namespace quarne
