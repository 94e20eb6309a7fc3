// pthreads with an explicit stack size and a kernel name.
#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/fork.hpp"

namespace platform {
namespace {

static_assert(sizeof(pthread_t) == sizeof(unsigned long));

// The full name of a thread started here; a plain string so reading it needs no lock.
thread_local std::string tl_full_name;
thread_local std::uint64_t tl_thread_id = 0;

// In a child made by fork() the forking thread runs under a new kernel id.
void forget_thread_id() { tl_thread_id = 0; }
[[maybe_unused]] const bool fork_handler_registered = register_fork_handlers(nullptr, nullptr, &forget_thread_id);

void set_kernel_name(pthread_t thread, std::string_view name) noexcept {
    char kernel_name[KERNEL_THREAD_NAME_MAX + 1] = {};
    std::memcpy(kernel_name, name.data(), std::min(name.size(), KERNEL_THREAD_NAME_MAX));
    pthread_setname_np(thread, kernel_name);
}

struct StartRecord {
    std::string name;
    std::move_only_function<void()> body;
};

void* thread_start(void* raw) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(raw));
    tl_full_name = start->name;
    set_kernel_name(pthread_self(), start->name);
    auto body = std::move(start->body);
    start.reset();
    body();
    return nullptr;
}

}  // namespace

std::string ThreadError::debug() const {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be `buffer`.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return "Os { code: " + std::to_string(code) + ", message: \"" + message + "\" }";
}

std::expected<Thread, ThreadError> spawn_thread(std::string_view name, std::move_only_function<void()> body) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return std::unexpected(ThreadError{rc});
    rc = pthread_attr_setstacksize(&attr, THREAD_STACK_SIZE);
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        return std::unexpected(ThreadError{rc});
    }
    auto start = std::make_unique<StartRecord>(StartRecord{std::string(name), std::move(body)});
    pthread_t handle{};
    rc = pthread_create(&handle, &attr, thread_start, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(ThreadError{rc});
    start.release();  // owned by the new thread now
    // Named by both sides: by the creator so that the name is visible as soon as spawn_thread
    // returns, by the thread itself so that its body always sees its own name.
    set_kernel_name(handle, name);
    return Thread{static_cast<unsigned long>(handle), true, std::string(name)};
}

bool join_thread(Thread& thread) noexcept {
    if (!thread.joinable) return false;
    thread.joinable = false;
    return pthread_join(static_cast<pthread_t>(thread.native), nullptr) == 0;
}

void detach_thread(Thread& thread) noexcept {
    if (!thread.joinable) return;
    thread.joinable = false;
    pthread_detach(static_cast<pthread_t>(thread.native));
}

void yield_now() noexcept { sched_yield(); }

std::uint64_t current_thread_id() noexcept {
    std::uint64_t id = tl_thread_id;
    if (id == 0) [[unlikely]] {
        id = static_cast<std::uint64_t>(syscall(SYS_gettid));
        tl_thread_id = id;
    }
    return id;
}

std::string_view current_thread_name() noexcept { return tl_full_name; }

}  // namespace platform
