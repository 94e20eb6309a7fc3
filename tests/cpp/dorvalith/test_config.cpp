/*
 * Checks how environment variables become allocator settings, in three layers. The parsers turn
 * one string into a value or nothing, read_config combines the variables into a struct through a
 * reader function passed to it, and the process-wide settings are fixed by the first small
 * allocation. The first two layers run as tables in the test process, with the six variables
 * cleared around each case. The last layer can happen once per process, so those tests run in a
 * fresh one and look at the accessors and at the names of live threads.
 */
#include "dorvalith/config.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/decay.hpp"
#include "dorvalith/profiler.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;
using std::nullopt;
using std::optional;

// White space around the word is dropped and letter case is ignored, but what remains has to be
// exactly 1, 0, true or false. Anything else gives nullopt rather than false, which lets a caller
// keep its default.
TEST(ConfigParse, Booleans) {
    struct Case {
        std::string raw;
        optional<bool> expected;
    };
    const Case cases[] = {
        {"1", true},
        {"0", false},
        {"true", true},
        {"TRUE", true},
        {"TrUe", true},
        {"false", false},
        {"FALSE", false},
        {"fAlSe", false},
        {" true ", true},
        {"\ttrue\n", true},
        {"\v\f\r0", false},
        // U+00A0 and U+3000 around, U+2028 after: Unicode white space is trimmed too.
        {"\u00a0true\u3000", true},
        {"1\u2028", true},
        {"\u0085false", false},
        {"", nullopt},
        {"   ", nullopt},
        {"yes", nullopt},
        {"2", nullopt},
        {"01", nullopt},
        {"tru", nullopt},
        {"true1", nullopt},
        {"t rue", nullopt},
        {"\xff", nullopt},      // not UTF-8
        {"true\xc3", nullopt},  // truncated sequence
        {"\xc0\xb1", nullopt},  // overlong form of '1'
        {"\xed\xa0\x80"
         "1",
         nullopt},             // a surrogate
        {"\u200b1", nullopt},  // zero-width space is not white space
    };
    for (const Case& c : cases) EXPECT_EQ(parse_env_bool(c.raw), c.expected) << '"' << c.raw << '"';
}

// One leading plus is accepted, while a minus is refused even for zero. An overflowing value gives
// nullopt; it is not clamped to the maximum.
TEST(ConfigParse, Numbers) {
    struct Case {
        std::string raw;
        optional<std::uint64_t> expected;
    };
    // Length alone does not decide overflow: 42 padded to 31 characters is accepted, while the 20
    // digits of 2^64 are refused. The largest accepted value, 2^64 - 1, also has 20 digits, so at
    // that length the digits themselves matter.
    const Case cases[] = {
        {"12", 12},
        {"  12  ", 12},
        {"+12", 12},
        {"\u2003 5\u2003", 5},
        {"0", 0},
        {"0007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"9999999999999999", 9999999999999999ULL},  // 16 digits: no check needed
        {"0000000000000000000000000000042", 42},    // 31 characters, no overflow
        {"-1", nullopt},
        {"-0", nullopt},
        {"12abc", nullopt},
        {"+", nullopt},
        {"-", nullopt},
        {"", nullopt},
        {"  ", nullopt},
        {"++1", nullopt},
        {"+-1", nullopt},
        {"1 2", nullopt},
        {"1.0", nullopt},
        {"0x10", nullopt},
        {"18446744073709551616", nullopt},  // 2^64
        {"99999999999999999999", nullopt},
        {std::string(31, '9'), nullopt},
        {"\uff11\uff12", nullopt},  // full-width digits
        {"5\xa0", nullopt},         // a lone continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(parse_env_number(c.raw), c.expected) << '"' << c.raw << '"';
}

// The variables as the process environment holds them; each case starts from none set.
const char* const ALL_VARIABLES[] = {
    "DORVALITH_MAX_RETAINED_SEGMENTS", "DORVALITH_ENABLE_HUGEPAGE_HINT", "DORVALITH_PURGE_CADENCE_MS", "DORVALITH_PROF",
    "DORVALITH_PROF_SAMPLE_INTERVAL",  "DORVALITH_LEAK_DETECTOR",
};

using Vars = std::vector<std::pair<const char*, std::string>>;

// Gives a scope a known environment: clears the six variables, sets the given ones, and clears all
// six again at the end. Values present before the scope are not restored. The environment belongs
// to the whole process, so two such scopes must not overlap: the end of one would remove the
// variables of the other.
struct ScopedEnvironment {
    explicit ScopedEnvironment(Vars values) {
        for (const char* name : ALL_VARIABLES) unsetenv(name);
        // setenv copies both strings, so they need not outlive this constructor.
        for (auto& [name, value] : values) setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (const char* name : ALL_VARIABLES) unsetenv(name);
    }
};

// Names asked for through logging_source, in order. The list keeps growing across reads, so a test
// clears it before the read it wants to observe. It has no lock.
std::vector<std::string> g_queried;
// Stands in for platform::read_env: it notes the name and then does the real read, so the result
// is the same as without logging.
std::size_t logging_source(const char* name, char (&buffer)[platform::ENV_BUFFER_SIZE]) {
    g_queried.emplace_back(name);
    return platform::read_env(name, buffer);
}

TEST(ConfigRead, EnvironmentCases) {
    struct Case {
        const char* label;
        Vars env;
        AllocatorConfig expected;
    };
    // Starts from a default configuration and applies one change, so a case lists just the fields
    // that differ from the defaults.
    auto with = [](auto change) {
        AllocatorConfig c;
        change(c);
        return c;
    };
    // Malformed values are expected to leave the default in place, not to fail the read. The
    // length of a value counts as well: the number 12 padded to 31 characters is read, but padded
    // to 32 it is ignored.
    const std::vector<Case> cases = {
        {"nothing set", {}, AllocatorConfig{}},
        {"cap above the limit", {{"DORVALITH_MAX_RETAINED_SEGMENTS", "5000"}}, with([](auto& c) {
             c.max_retained_segments = 1024;
         })},
        {"cap 0", {{"DORVALITH_MAX_RETAINED_SEGMENTS", "0"}}, with([](auto& c) { c.max_retained_segments = 0; })},
        {"cap with blanks", {{"DORVALITH_MAX_RETAINED_SEGMENTS", " 12 "}}, with([](auto& c) {
             c.max_retained_segments = 12;
         })},
        {"cap with plus", {{"DORVALITH_MAX_RETAINED_SEGMENTS", "+12"}}, with([](auto& c) {
             c.max_retained_segments = 12;
         })},
        {"cap minus one", {{"DORVALITH_MAX_RETAINED_SEGMENTS", "-1"}}, AllocatorConfig{}},
        {"cap with letters", {{"DORVALITH_MAX_RETAINED_SEGMENTS", "12abc"}}, AllocatorConfig{}},
        {"cap of 32 characters", {{"DORVALITH_MAX_RETAINED_SEGMENTS", std::string(30, '0') + "12"}}, AllocatorConfig{}},
        {"cap of 31 characters", {{"DORVALITH_MAX_RETAINED_SEGMENTS", std::string(29, '0') + "12"}}, with([](auto& c) {
             c.max_retained_segments = 12;
         })},
        {"cap of 31 nines", {{"DORVALITH_MAX_RETAINED_SEGMENTS", std::string(31, '9')}}, AllocatorConfig{}},
        {"hint false", {{"DORVALITH_ENABLE_HUGEPAGE_HINT", "false"}}, with([](auto& c) { c.hugepage_hint = false; })},
        {"hint 0", {{"DORVALITH_ENABLE_HUGEPAGE_HINT", "0"}}, with([](auto& c) { c.hugepage_hint = false; })},
        {"hint other word", {{"DORVALITH_ENABLE_HUGEPAGE_HINT", "off"}}, AllocatorConfig{}},
        {"cadence 250", {{"DORVALITH_PURGE_CADENCE_MS", "250"}}, with([](auto& c) { c.purge_cadence_ms = 250; })},
        {"cadence malformed", {{"DORVALITH_PURGE_CADENCE_MS", "250ms"}}, AllocatorConfig{}},
        {"profiler TRUE", {{"DORVALITH_PROF", "TRUE"}}, with([](auto& c) { c.prof_enabled = true; })},
        {"profiler other word", {{"DORVALITH_PROF", "on"}}, AllocatorConfig{}},
        {"profiler false with interval",
         {{"DORVALITH_PROF", "false"}, {"DORVALITH_PROF_SAMPLE_INTERVAL", "1000"}},
         AllocatorConfig{}},
        {"interval without profiler", {{"DORVALITH_PROF_SAMPLE_INTERVAL", "1000"}}, AllocatorConfig{}},
        {"profiler with interval",
         {{"DORVALITH_PROF", "1"}, {"DORVALITH_PROF_SAMPLE_INTERVAL", "1000"}},
         with([](auto& c) {
             c.prof_enabled = true;
             c.prof_sample_interval = 1000;
         })},
        {"profiler with interval 0",
         {{"DORVALITH_PROF", "1"}, {"DORVALITH_PROF_SAMPLE_INTERVAL", "0"}},
         with([](auto& c) {
             c.prof_enabled = true;
             // A zero interval is well formed and is kept as 0; the next case shows that an
             // unreadable one falls back to the default.
             c.prof_sample_interval = 0;
         })},
        {"profiler with bad interval",
         {{"DORVALITH_PROF", "1"}, {"DORVALITH_PROF_SAMPLE_INTERVAL", "lots"}},
         with([](auto& c) { c.prof_enabled = true; })},
        {"leak detector True", {{"DORVALITH_LEAK_DETECTOR", "True"}}, with([](auto& c) {
             c.leak_detector_enabled = true;
         })},
        {"leak detector 0", {{"DORVALITH_LEAK_DETECTOR", "0"}}, AllocatorConfig{}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so the variables are cleared before the next case starts.
        ScopedEnvironment env(c.env);
        const AllocatorConfig got = read_config(&platform::read_env);
        // Fields are compared one by one so that a failure names both the case and the setting.
        EXPECT_EQ(got.max_retained_segments, c.expected.max_retained_segments) << c.label;
        EXPECT_EQ(got.hugepage_hint, c.expected.hugepage_hint) << c.label;
        EXPECT_EQ(got.purge_cadence_ms, c.expected.purge_cadence_ms) << c.label;
        EXPECT_EQ(got.prof_enabled, c.expected.prof_enabled) << c.label;
        EXPECT_EQ(got.prof_sample_interval, c.expected.prof_sample_interval) << c.label;
        EXPECT_EQ(got.leak_detector_enabled, c.expected.leak_detector_enabled) << c.label;
    }
}

// Observes the queries instead of the result, because an interval that was read and then dropped
// would give the same configuration as one that was not read.
TEST(ConfigRead, SampleIntervalIsReadOnlyWhenTheProfilerIsOn) {
    const auto interval_queried = [] {
        return std::count(g_queried.begin(), g_queried.end(), "DORVALITH_PROF_SAMPLE_INTERVAL");
    };
    // The empty string stands for a variable that is not set at all; the others are set but do not
    // turn the profiler on.
    for (const char* prof : {"", "0", "false", "maybe"}) {
        // The interval has a valid value here, so its absence cannot be the reason for zero
        // queries.
        ScopedEnvironment env(Vars{{"DORVALITH_PROF_SAMPLE_INTERVAL", "1000"}});
        if (*prof != '\0') setenv("DORVALITH_PROF", prof, 1);
        g_queried.clear();
        read_config(&logging_source);
        EXPECT_EQ(interval_queried(), 0) << prof;
    }
    // No interval is set this time, yet it is still asked for once: the profiler switch decides,
    // not the presence of the variable.
    ScopedEnvironment env(Vars{{"DORVALITH_PROF", "true"}});
    g_queried.clear();
    read_config(&logging_source);
    EXPECT_EQ(interval_queried(), 1);
}

// Looks for a live thread of this process by name. Linux lists each thread as a directory under
// /proc/self/task, with its name in the comm file. The kernel keeps at most 15 characters of a
// name, and "dorvalith-decay" has exactly 15, so a longer name would not match here.
bool thread_named(const std::string& wanted) {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries, which are not threads.
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // getline drops the newline that ends comm. If the thread has exited since readdir, the
        // open fails, name stays empty and nothing matches.
        std::getline(comm, name);
        found = found || name == wanted;
    }
    closedir(dir);
    return found;
}

TEST(ConfigOnce, DefaultsWithoutVariablesAndNoDecayThread) {
    // Needs a process without any earlier small allocation, as the first check inside confirms.
    IN_FRESH_PROCESS({
        ScopedEnvironment env(Vars{});
        CHILD_CHECK(!is_configured());
        void* p = allocate(64, 64);
        CHILD_CHECK(is_configured());
        CHILD_CHECK(max_retained_segments() == 1024);
        CHILD_CHECK(hugepage_hint());
        CHILD_CHECK(purge_cadence_ms() == 0);
        CHILD_CHECK(!decay_running());
        CHILD_CHECK(!thread_named("dorvalith-decay"));
        CHILD_CHECK(!profiler_enabled() && !leak_detector_enabled() && !recording_active());
        dorvalith::free(p);
    });
}

// The first small allocation reads the variables; huge requests before it do not; later changes
// to the environment have no effect, also for heaps created later on other threads.
TEST(ConfigOnce, ReadOnceByTheFirstSmallAllocation) {
    // The order matters: the large block comes first to show that it leaves the process
    // unconfigured, then the small one fixes the settings. With the profiler on and no interval
    // set, 524288 is the default interval.
    IN_FRESH_PROCESS({
        ScopedEnvironment env(Vars{{"DORVALITH_MAX_RETAINED_SEGMENTS", "7"},
                                   {"DORVALITH_PURGE_CADENCE_MS", "250"},
                                   {"DORVALITH_PROF", "TRUE"},
                                   {"DORVALITH_ENABLE_HUGEPAGE_HINT", "false"}});
        void* big = allocate(100000, 64);
        CHILD_CHECK(big != nullptr);
        CHILD_CHECK(!is_configured());
        CHILD_CHECK(!thread_named("dorvalith-decay"));
        void* p = allocate(64, 64);
        CHILD_CHECK(is_configured());
        CHILD_CHECK(max_retained_segments() == 7);
        CHILD_CHECK(!hugepage_hint());
        CHILD_CHECK(purge_cadence_ms() == 250);
        CHILD_CHECK(decay_running());
        CHILD_CHECK(thread_named("dorvalith-decay"));
        CHILD_CHECK(profiler_enabled() && profiler_sample_interval() == 524288);
        setenv("DORVALITH_MAX_RETAINED_SEGMENTS", "3", 1);
        setenv("DORVALITH_PURGE_CADENCE_MS", "0", 1);
        setenv("DORVALITH_LEAK_DETECTOR", "1", 1);
        std::thread([] {
            // The first small allocation of a new thread sets up its own heap, the step at which
            // settings kept per thread would be read again.
            void* q = allocate(64, 64);
            dorvalith::free(q);
        }).join();
        configure_once();
        CHILD_CHECK(max_retained_segments() == 7);
        CHILD_CHECK(purge_cadence_ms() == 250);
        CHILD_CHECK(!leak_detector_enabled());
        dorvalith::free(p);
        dorvalith::free(big);
    });
}

TEST(ConfigOnce, CadenceZeroOrMalformedStartsNoThread) {
    // "0" is a valid cadence of zero, while the other two are malformed and fall back to the
    // default, also zero. Each value gets its own process because the first one read would stick.
    for (const char* cadence : {"0", "fast", "-250"}) {
        IN_FRESH_PROCESS({
            ScopedEnvironment env(Vars{{"DORVALITH_PURGE_CADENCE_MS", cadence}});
            void* p = allocate(64, 64);
            CHILD_CHECK(is_configured());
            CHILD_CHECK(purge_cadence_ms() == 0);
            CHILD_CHECK(!decay_running());
            CHILD_CHECK(!thread_named("dorvalith-decay"));
            dorvalith::free(p);
        });
    }
}

}  // namespace
