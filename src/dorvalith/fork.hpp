// The allocator's fork handlers (see fork.cpp). They are installed once, when the allocator is
// loaded (segment.cpp), before any of its locks can be taken.
#pragma once

namespace dorvalith {

bool install_fork_handlers() noexcept;

}  // namespace dorvalith
