// Fork handlers: how a layer keeps its process-wide state usable in a child made by fork().
//
// Only the forking thread exists in the child, with a copy of the whole address space: every lock
// that another thread held at that moment stays held, and every structure it was changing stays
// half-changed. A layer therefore takes its shared locks in `prepare` (so that no other thread is
// inside them at the fork) and releases them again in `parent` and `child`; `child` also forgets
// the threads that did not survive (a worker pool, a background thread) so that they are made
// anew on first use.
//
// Prepare handlers run in the reverse order of registration, parent and child handlers in the
// order of registration.
#pragma once

namespace platform {

// Registers the three handlers (any may be null) for every later fork of the process. Call once
// per layer. False when the C library has no room for them.
bool register_fork_handlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

}  // namespace platform
