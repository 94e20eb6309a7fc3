/*
 * Turns the DORVALITH_* environment variables into process-wide settings that are read without
 * locks. Each value is copied into a stack buffer, checked as UTF-8, trimmed and parsed through
 * views, so the parsing itself needs no heap memory. A value that is missing or malformed leaves
 * the default in place. configure_once takes this path at most once per process, stores the
 * results in atomics and only then starts the optional services that were asked for.
 */
#include "dorvalith/config.hpp"

#include <algorithm>
#include <atomic>

#include "dorvalith/decay.hpp"
#include "dorvalith/profiler.hpp"

namespace dorvalith {
namespace {

// Stored once by the configuring thread; plain relaxed values, so other threads may see defaults
// until it is done.
std::atomic<std::uint8_t> g_configured{0};
std::atomic<std::uint64_t> g_max_retained{MAX_RETAINED_SEGMENTS_LIMIT};
std::atomic<bool> g_hugepage_hint{true};
// Zero means that configure_once does not start the decay.
std::atomic<std::uint64_t> g_purge_cadence_ms{0};

// Decodes one UTF-8 sequence at `at`; returns its length or 0 when it is malformed (overlong
// forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& out) noexcept {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
    // the ASCII test below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length;
    char32_t value;
    // The smallest value that needs this length. It exposes overlong forms: C0 80 decodes to 0,
    // below the minimum of 0x80, and is refused.
    char32_t minimum;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Catches a sequence cut off by the end of the text before the loop reads past it.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

bool is_unicode_space(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Checks UTF-8 and trims white space from both ends; nothing when the bytes are not UTF-8.
std::optional<std::string_view> trimmed_text(std::string_view raw) noexcept {
    // These start crossed, so text without any visible character leaves begin >= end. For " 12 "
    // they finish as 1 and 3. The loop runs to the end of the text, so one malformed byte anywhere
    // rejects the whole value.
    std::size_t begin = raw.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < raw.size();) {
        char32_t c;
        std::size_t length = decode_utf8(raw, at, c);
        if (length == 0) return std::nullopt;
        if (!is_unicode_space(c)) {
            begin = std::min(begin, at);
            end = at + length;
        }
        at += length;
    }
    // Blank text gives an empty view, not nullopt, which is kept for invalid UTF-8.
    if (begin >= end) return std::string_view{};
    return raw.substr(begin, end - begin);
}

// The second argument must already be lower case, as only the first is folded. Bytes outside A-Z
// compare exactly, whatever the locale.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::optional<std::string_view> read_raw(EnvSource source, const char* name,
                                         char (&buffer)[platform::ENV_BUFFER_SIZE]) noexcept {
    std::size_t n = source(name, buffer);
    // A length that reaches the buffer size is refused, not clipped, so a shortened number is
    // never parsed and the view stays inside the buffer.
    if (n == 0 || n >= platform::ENV_BUFFER_SIZE) return std::nullopt;
    // The view points into the caller's buffer, so it must be parsed before that buffer goes out
    // of scope.
    return std::string_view(buffer, n);
}

}  // namespace

std::optional<bool> parse_env_bool(std::string_view raw) noexcept {
    auto text = trimmed_text(raw);
    if (!text) return std::nullopt;
    // " TRUE " gives true; "yes", "01" and blank text give nothing, which callers treat as unset.
    if (*text == "1" || equals_ignoring_ascii_case(*text, "true")) return true;
    if (*text == "0" || equals_ignoring_ascii_case(*text, "false")) return false;
    return std::nullopt;
}

std::optional<std::uint64_t> parse_env_number(std::string_view raw) noexcept {
    auto trimmed = trimmed_text(raw);
    if (!trimmed || trimmed->empty()) return std::nullopt;
    std::string_view digits = *trimmed;
    // Only one plus sign is dropped: "+5" gives 5, while "++5" fails in the digit loop and "+"
    // alone is refused as empty.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Up to 16 decimal digits stay below 10^16 < 2^64: only longer runs need overflow checks.
    const bool may_overflow = digits.size() > 16;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;  // '-' included
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (may_overflow) {
            // The builtins return true when the result does not fit: 18446744073709551615 is
            // accepted, and one more is refused at the last addition. Long runs of leading zeros
            // take this path too and still parse.
            if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value)) {
                return std::nullopt;
            }
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<bool> read_env_bool(EnvSource source, const char* name) noexcept {
    char buffer[platform::ENV_BUFFER_SIZE];
    auto raw = read_raw(source, name, buffer);
    return raw ? parse_env_bool(*raw) : std::nullopt;
}

std::optional<std::uint64_t> read_env_number(EnvSource source, const char* name) noexcept {
    char buffer[platform::ENV_BUFFER_SIZE];
    auto raw = read_raw(source, name, buffer);
    return raw ? parse_env_number(*raw) : std::nullopt;
}

AllocatorConfig read_config(EnvSource source) noexcept {
    AllocatorConfig config;
    if (auto v = read_env_number(source, "DORVALITH_MAX_RETAINED_SEGMENTS")) {
        // Larger requests are lowered to the limit instead of being refused.
        config.max_retained_segments = std::min(*v, MAX_RETAINED_SEGMENTS_LIMIT);
    }
    if (auto v = read_env_bool(source, "DORVALITH_ENABLE_HUGEPAGE_HINT")) config.hugepage_hint = *v;
    if (auto v = read_env_number(source, "DORVALITH_PURGE_CADENCE_MS")) config.purge_cadence_ms = *v;
    // Comparing with an engaged true makes an unset or malformed variable count as off. The sample
    // interval is read only when profiling is on.
    if (read_env_bool(source, "DORVALITH_PROF") == std::optional<bool>(true)) {
        config.prof_enabled = true;
        config.prof_sample_interval =
            read_env_number(source, "DORVALITH_PROF_SAMPLE_INTERVAL").value_or(DEFAULT_PROF_SAMPLE_INTERVAL);
    }
    if (read_env_bool(source, "DORVALITH_LEAK_DETECTOR") == std::optional<bool>(true)) {
        config.leak_detector_enabled = true;
    }
    return config;
}

void configure_once() noexcept {
    // The exchange lets exactly one caller through; the others return at once without waiting.
    // Since the flag is set before any work, a nested call from the steps below also returns
    // instead of configuring again.
    if (g_configured.exchange(1, std::memory_order_acq_rel) != 0) return;
    const AllocatorConfig config = read_config(&platform::read_env);
    g_max_retained.store(config.max_retained_segments, std::memory_order_relaxed);
    g_hugepage_hint.store(config.hugepage_hint, std::memory_order_relaxed);
    g_purge_cadence_ms.store(config.purge_cadence_ms, std::memory_order_relaxed);
    // The settings are stored before the services start, so what these calls run on this thread
    // reads the configured values.
    if (config.purge_cadence_ms != 0) start_decay();
    if (config.prof_enabled) enable_profiler(config.prof_sample_interval);
    if (config.leak_detector_enabled) enable_leak_detector();
}

// Turns true as soon as a thread has claimed the configuration, not when the settings have been
// stored.
bool is_configured() noexcept { return g_configured.load(std::memory_order_acquire) != 0; }

std::uint64_t max_retained_segments() noexcept { return g_max_retained.load(std::memory_order_relaxed); }
bool hugepage_hint() noexcept { return g_hugepage_hint.load(std::memory_order_relaxed); }
std::uint64_t purge_cadence_ms() noexcept { return g_purge_cadence_ms.load(std::memory_order_relaxed); }

namespace testing {
void set_max_retained_segments(std::uint64_t value) noexcept {
    // Applies the same upper limit as read_config, so the stored value stays within it on either
    // route.
    g_max_retained.store(std::min(value, MAX_RETAINED_SEGMENTS_LIMIT), std::memory_order_relaxed);
}
}  // namespace testing

}  // namespace dorvalith
