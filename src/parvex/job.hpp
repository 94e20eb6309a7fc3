// Job: the 128-byte unit of work that every queue moves by value.
//
// Queues never interpret a job; they copy it whole while they hold its slot. Whoever owns a job
// calls exactly one of its two functions: `run` when it executes it, `abort` when it drops it
// without running (a refused admission, a queue torn down with jobs still inside). `abort`
// releases what the payload holds and tells the job's owner that the job did not complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace parvex {

struct Job;

// Returns 1 when the job completed normally, 0 otherwise. Never throws: a job that can fail
// catches its own failure and reports it through its payload.
using JobRunFn = std::uint8_t (*)(Job* job, std::size_t worker) noexcept;
using JobAbortFn = void (*)(Job* job) noexcept;

inline constexpr std::size_t JOB_PAYLOAD_BYTES = 112;

struct Job {
    alignas(8) unsigned char payload[JOB_PAYLOAD_BYTES];
    JobRunFn run;
    JobAbortFn abort;

    // Typed access to the payload; the payload type is plain data that fits.
    template <class T>
    void store_payload(const T& value) noexcept {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= JOB_PAYLOAD_BYTES && alignof(T) <= 8);
        std::memcpy(payload, &value, sizeof(T));
    }
    template <class T>
    T load_payload() const noexcept {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= JOB_PAYLOAD_BYTES && alignof(T) <= 8);
        T value;
        std::memcpy(&value, payload, sizeof(T));
        return value;
    }
};

static_assert(sizeof(Job) == 128);
static_assert(std::is_trivially_copyable_v<Job>);

// The abort function of a job that has been handed to its runner: nothing left to release.
inline void abort_nothing(Job*) noexcept {}

}  // namespace parvex
