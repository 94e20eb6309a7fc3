// Running a check in a child made by fork() from a test that has threads of its own, with a time
// bound: a child that hangs (a lock held by a thread that did not survive the fork, work handed to
// workers that do not exist) is killed and reported as such.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace fork_test {

// ThreadSanitizer does not support threads started after a multi-threaded fork.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kForkWithThreadsSupported = false;
#else
inline constexpr bool kForkWithThreadsSupported = true;
#endif

// AddressSanitizer's own heap (this compiler's runtime) takes no lock across fork(): a child forked
// while another thread is inside malloc can wait for ever on the sanitizer's allocator lock, before
// any of our code runs. Tests that fork while other threads allocate run only without it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkWhileOthersAllocateSupported = false;
#else
inline constexpr bool kForkWhileOthersAllocateSupported = true;
#endif

// Forks; the child runs `body` (true: success) and ends with status 0 or 1. Returns "exited N",
// "killed by signal N" or "hung" (after `seconds`, the child is killed).
template <class Body>
std::string run_in_child(Body&& body, double seconds = 30.0) {
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) std::_Exit(body() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
    return "killed by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace fork_test
