/*
 * Moves the message and the cause into a thrown ExecutorStop.
 */
#include "parvex/stop.hpp"

namespace parvex {

void stop(std::string message, std::exception_ptr cause) { throw ExecutorStop(std::move(message), std::move(cause)); }

}  // namespace parvex
