/*
 * Registers fork handlers through pthread_atfork, turning its zero success status into true.
 */
#include "platform/fork.hpp"

#include <pthread.h>

namespace platform {

bool register_fork_handlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
    return pthread_atfork(prepare, parent, child) == 0;
}

}  // namespace platform
