// The allocator across fork(): the child gets every shared structure whole and its decay thread
// back.
//
// Before the fork the forking thread takes every shared lock of the allocator (the decay control,
// the segment and huge pools) and waits until no thread works in the recorders' tables, so no
// other thread is half-way through changing one of them; parent and child release them afterwards. The heaps of threads
// that do not exist in the child are left where they are: nothing allocates from them any more, and blocks of their
// segments that the child frees become remote frees that nobody folds back, which is safe (that
// memory stays unused in the child). The forking thread's own heap is whole, since fork() is never
// called from inside the allocator.
#include "dorvalith/fork.hpp"

#include "dorvalith/decay.hpp"
#include "dorvalith/profiler.hpp"
#include "dorvalith/segment.hpp"
#include "platform/fork.hpp"

namespace dorvalith {
namespace {

// No path holds a pool lock and then waits for the decay control or a recorder lock, or the other
// way round, so taking all of them in this order cannot deadlock.
void prepare() {
    lock_decay_for_fork();
    lock_pools_for_fork();
    lock_recorders_for_fork();
}

void parent() {
    unlock_recorders_after_fork(false);
    unlock_pools_after_fork();
    unlock_decay_after_fork();
}

void child() {
    unlock_recorders_after_fork(true);
    unlock_pools_after_fork();
    restart_decay_in_child();
}

}  // namespace

bool install_fork_handlers() noexcept { return platform::register_fork_handlers(&prepare, &parent, &child); }

}  // namespace dorvalith
