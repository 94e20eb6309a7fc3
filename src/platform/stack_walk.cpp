// Stack walking with the compiler runtime's table-driven unwinder (the .eh_frame tables that
// every x86-64 object carries), so it works without frame pointers.
#include "platform/stack_walk.hpp"

#include <unwind.h>

namespace platform {
namespace {

struct WalkState {
    std::uintptr_t* frames;
    std::size_t capacity;
    std::size_t count;
    bool skipped_self;
    std::uintptr_t last_ip;
    std::uintptr_t last_cfa;
};

_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* raw) {
    auto* state = static_cast<WalkState*>(raw);
    std::uintptr_t ip = _Unwind_GetIP(context);
    std::uintptr_t cfa = _Unwind_GetCFA(context);
    if (ip == 0) return _URC_END_OF_STACK;
    if (!state->skipped_self) {  // the frame of capture_stack itself
        state->skipped_self = true;
        state->last_ip = ip;
        state->last_cfa = cfa;
        return _URC_NO_REASON;
    }
    if (ip == state->last_ip && cfa == state->last_cfa) return _URC_END_OF_STACK;
    state->last_ip = ip;
    state->last_cfa = cfa;
    state->frames[state->count++] = ip;
    return state->count == state->capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

__attribute__((noinline)) std::size_t capture_stack(std::uintptr_t* frames, std::size_t capacity) noexcept {
    if (capacity > MAX_STACK_FRAMES) capacity = MAX_STACK_FRAMES;
    if (frames == nullptr || capacity == 0) return 0;
    WalkState state{frames, capacity, 0, false, 0, 0};
    _Unwind_Backtrace(visit_frame, &state);
    return state.count;
}

}  // namespace platform
