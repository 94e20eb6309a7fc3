// sysfs reading for the processor topology: plain open/read of small text files and directory
// listings, with every number parsed strictly and overflow-checked.
#include "platform/sysfs_topology.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace platform {
namespace {

// Reads a whole file of at most SYSFS_ANSWER_LIMIT bytes.
std::optional<std::string> read_answer(const std::string& path) {
    // Close-on-exec keeps the descriptor from leaking into a program that another thread starts
    // during the read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        // One read may return less than the file holds, so only a zero return counts as the end.
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        // Tested before the append, so the text never grows past the limit; a file of exactly
        // SYSFS_ANSWER_LIMIT bytes still passes.
        if (text.size() + static_cast<std::size_t>(got) > SYSFS_ANSWER_LIMIT) {
            ok = false;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A partial text is dropped, because a cut answer can look valid: "0-15" cut to "0-1" would
    // parse as a shorter list.
    if (!ok) return std::nullopt;
    return text;
}

// Returns a view into the caller's characters, so the string behind it must outlive the result.
// Kernel answers end in a line feed, which parse_decimal would refuse.
std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Strict unsigned decimal: at least one digit, nothing else, no overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checks value * 10 + digit against the maximum before computing it. With
        // 1844674407370955161 read so far, a next digit of 5 gives exactly 2^64 - 1 and passes,
        // while for 6 the bound drops to 1844674407370955160 and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A missing file and a malformed number both come back as nullopt; callers cannot tell them apart.
std::optional<std::uint64_t> read_decimal(const std::string& path) {
    auto text = read_answer(path);
    if (!text) return std::nullopt;
    return parse_decimal(trim(*text));
}

// Cache sizes are written as "48K"; a bare number is bytes, K/M/G scale by powers of 1024.
std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': scale = std::uint64_t{1} << 10; break;
            case 'M': scale = std::uint64_t{1} << 20; break;
            case 'G': scale = std::uint64_t{1} << 30; break;
            default: break;
        }
        // Only one letter is removed: "48K" leaves "48" and yields 48 * 1024 = 49152, while a lone
        // "K" leaves an empty text that parse_decimal refuses.
        if (scale != 1) text.remove_suffix(1);
    }
    auto value = parse_decimal(text);
    // Dividing the maximum by the scale detects an overflow before the multiplication; the scale
    // is at least 1, so the division is defined.
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
    return *value * scale;
}

// The match is exact, so the caller trims the line feed first; otherwise "Data\n" would end up as
// Other.
CacheKind parse_kind(std::string_view text) {
    if (text == "Data") return CacheKind::Data;
    if (text == "Instruction") return CacheKind::Instruction;
    if (text == "Unified") return CacheKind::Unified;
    return CacheKind::Other;
}

// Numbers N of the entries named PREFIX + N in `directory`, ascending; nullopt when the
// directory cannot be opened.
std::optional<std::vector<std::uint64_t>> numbered_entries(const std::string& directory, std::string_view prefix) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        // A name that is just the prefix carries no number. Names such as "cpufreq" pass this test
        // but drop out in the next step, because "freq" is not a decimal.
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        if (auto number = parse_decimal(name.substr(prefix.size()))) numbers.push_back(*number);
    }
    ::closedir(dir);
    // readdir promises no order, and core_records depends on ascending numbers to merge neighbours
    // into ranges.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::uint64_t saturating_count(const CpuList& list) {
    std::uint64_t count = 0;
    for (const CpuRange& range : list) {
        std::uint64_t length = range.last - range.first;  // one less than the range's length
        // The range 0 to 2^64 - 1 holds 2^64 ids, which does not fit, so its length is kept one
        // less. Comparing with >= leaves room for the + 1 below.
        if (length >= std::numeric_limits<std::uint64_t>::max() - count) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        count += length + 1;
    }
    return count;
}

}  // namespace

// Takes one comma-separated item per turn and keeps the ranges as written, without sorting or
// merging. For "0-3,8" the first turn stores {0, 3} and leaves "8", which has no comma, so the
// second turn stores {8, 8} and ends.
std::optional<CpuList> parse_cpu_list(std::string_view text) {
    text = trim(text);
    CpuList list;
    if (text.empty()) return list;
    while (true) {
        std::size_t comma = text.find(',');
        // Without a comma the position is npos, and substr then takes the whole remaining text;
        // the same holds for the dash below.
        std::string_view item = text.substr(0, comma);
        std::size_t dash = item.find('-');
        auto first = parse_decimal(item.substr(0, dash));
        if (!first) return std::nullopt;
        std::uint64_t last = *first;
        if (dash != std::string_view::npos) {
            // Everything after the first dash must be one number, so "0-3-5" fails on "3-5" and
            // "4-" fails on the empty end.
            auto end = parse_decimal(item.substr(dash + 1));
            if (!end || *end < *first) return std::nullopt;
            last = *end;
        }
        list.push_back(CpuRange{*first, last});
        if (comma == std::string_view::npos) break;
        // A trailing comma leaves an empty text here, so the next turn refuses it: "0-3," is
        // malformed, not {0, 3}.
        text.remove_prefix(comma + 1);
    }
    return list;
}

SysfsTopology::SysfsTopology(std::string root) : root_(std::move(root)) {}

std::optional<std::uint64_t> SysfsTopology::numa_highest_node_number() const {
    auto text = read_answer(root_ + "/node/possible");
    if (!text) return std::nullopt;
    auto nodes = parse_cpu_list(*text);
    if (!nodes || nodes->empty()) return std::nullopt;
    std::uint64_t highest = 0;
    // The ranges keep their written order, so the last one need not hold the highest number; all
    // of them are scanned.
    for (const CpuRange& range : *nodes) highest = std::max(highest, range.last);
    return highest;
}

// A node whose file is readable but lists no processors gives an empty list, which is distinct
// from nullopt.
std::optional<CpuList> SysfsTopology::numa_node_processors(std::uint64_t node) const {
    auto text = read_answer(root_ + "/node/node" + std::to_string(node) + "/cpulist");
    if (!text) return std::nullopt;
    return parse_cpu_list(*text);
}

std::uint64_t SysfsTopology::processor_count() const {
    auto text = read_answer(root_ + "/cpu/online");
    if (!text) return 0;
    auto list = parse_cpu_list(*text);
    return list ? saturating_count(*list) : 0;
}

std::optional<std::vector<CacheRecord>> SysfsTopology::cache_records() const {
    const std::string cpu_root = root_ + "/cpu";
    auto cpus = numbered_entries(cpu_root, "cpu");
    if (!cpus) return std::nullopt;
    std::vector<CacheRecord> records;
    for (std::uint64_t cpu : *cpus) {
        const std::string cache_dir = cpu_root + "/cpu" + std::to_string(cpu) + "/cache";
        auto indices = numbered_entries(cache_dir, "index");
        // A processor without a listable cache directory adds no records, but the others are still
        // read.
        if (!indices) continue;
        for (std::uint64_t index : *indices) {
            const std::string dir = cache_dir + "/index" + std::to_string(index) + "/";
            CacheRecord record;
            // Each field is read on its own and falls back on its own, so one unreadable file does
            // not lose the rest of the record. Filtering of incomplete records is left to the
            // caller.
            record.level = read_decimal(dir + "level").value_or(0);
            if (auto kind = read_answer(dir + "type")) record.kind = parse_kind(trim(*kind));
            if (auto size = read_answer(dir + "size")) {
                record.size_bytes = parse_size(trim(*size)).value_or(0);
            }
            // Stays optional, so a line size reported as zero remains distinct from one that is
            // missing.
            record.line_size = read_decimal(dir + "coherency_line_size");
            if (auto shared = read_answer(dir + "shared_cpu_list")) {
                record.shared_cpus = parse_cpu_list(*shared).value_or(CpuList{});
            }
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::optional<std::vector<CoreRecord>> SysfsTopology::core_records() const {
    const std::string cpu_root = root_ + "/cpu";
    auto cpus = numbered_entries(cpu_root, "cpu");
    if (!cpus) return std::nullopt;
    std::vector<CoreRecord> records;
    // (package id, core id) -> record index; a missing package id counts as package 0.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> record_of;
    for (std::uint64_t cpu : *cpus) {
        const std::string dir = cpu_root + "/cpu" + std::to_string(cpu) + "/topology/";
        auto core = read_decimal(dir + "core_id");
        if (!core) continue;
        std::uint64_t package = read_decimal(dir + "physical_package_id").value_or(0);
        // records.size() is the index the new record will get, so it must be read before
        // emplace_back. If processors 0, 1 and 2 report cores 0, 1 and 0 in one package, the third
        // finds the slot of the first, and record 0 ends up with {0, 0} and {2, 2}.
        auto [slot, inserted] = record_of.try_emplace({package, *core}, records.size());
        if (inserted) records.emplace_back();
        // Taken only after emplace_back, since growth of the vector would leave an earlier
        // reference dangling.
        CpuList& list = records[slot->second].cpus;
        // Processors arrive in increasing order, so a neighbour extends the last range.
        if (!list.empty() && list.back().last + 1 == cpu) {
            list.back().last = cpu;
        } else {
            list.push_back(CpuRange{cpu, cpu});
        }
    }
    return records;
}

}  // namespace platform
