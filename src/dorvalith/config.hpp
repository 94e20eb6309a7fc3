// Allocator configuration: six environment variables, read once per process by the first
// small-block allocation of a thread without a heap, into process-wide values.
//
// Every unreadable, overlong (32 bytes or more), non-UTF-8, malformed or overflowing value leaves
// its field at the default, silently. The order of the configuration steps is part of the
// contract: the retention cap is in place before the decay thread can start, and the decay
// thread may already run when the profiler is switched on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/env.hpp"

namespace dorvalith {

inline constexpr std::uint64_t MAX_RETAINED_SEGMENTS_LIMIT = 1024;
inline constexpr std::uint64_t DEFAULT_PROF_SAMPLE_INTERVAL = 524288;

struct AllocatorConfig {
    std::uint64_t max_retained_segments = MAX_RETAINED_SEGMENTS_LIMIT;
    bool hugepage_hint = true;  // parsed and kept; no path consults it
    std::uint64_t purge_cadence_ms = 0;
    std::uint64_t prof_sample_interval = DEFAULT_PROF_SAMPLE_INTERVAL;
    bool prof_enabled = false;
    bool leak_detector_enabled = false;
};

// Where variables come from: the contract of platform::read_env.
using EnvSource = std::size_t (*)(const char* name, char (&buffer)[platform::ENV_BUFFER_SIZE]);

// Parsers over the raw bytes of a value (checked for UTF-8 and trimmed of Unicode white space).
std::optional<bool> parse_env_bool(std::string_view raw) noexcept;
std::optional<std::uint64_t> parse_env_number(std::string_view raw) noexcept;

// One variable through a source: unset when absent, empty, 32 bytes or longer, or unparsable.
std::optional<bool> read_env_bool(EnvSource source, const char* name) noexcept;
std::optional<std::uint64_t> read_env_number(EnvSource source, const char* name) noexcept;

// The configuration that the variables of `source` describe, without side effects.
// DORVALITH_PROF_SAMPLE_INTERVAL is read only when DORVALITH_PROF is true.
AllocatorConfig read_config(EnvSource source) noexcept;

// The configuration step: the first caller reads the process environment, stores the values,
// starts the decay thread for a non-zero cadence and switches the recorders on; every later call
// returns at once (a racing caller does not wait for the first one).
void configure_once() noexcept;
// Whether the configuration step has been entered.
bool is_configured() noexcept;

// Process-wide values (defaults until the configuration step has stored them).
std::uint64_t max_retained_segments() noexcept;
bool hugepage_hint() noexcept;
std::uint64_t purge_cadence_ms() noexcept;

namespace testing {
// Lowers the retention cap for the rest of the process (tests of the release rules).
void set_max_retained_segments(std::uint64_t value) noexcept;
}  // namespace testing

}  // namespace dorvalith
