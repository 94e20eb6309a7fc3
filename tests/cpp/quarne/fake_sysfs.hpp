// A throw-away sysfs tree in a temporary directory, removed with the object.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarne_test {

class FakeSysfs {
public:
    FakeSysfs() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarne-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = made;
    }
    ~FakeSysfs() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    // Writes `text` (plus the newline the kernel ends every answer with) at ROOT/relative.
    void write(const std::string& relative, const std::string& text) const {
        std::filesystem::path path = std::filesystem::path(root_) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text << '\n';
    }
    void mkdir(const std::string& relative) const {
        std::filesystem::create_directories(std::filesystem::path(root_) / relative);
    }

    // One cache index directory; an empty field is left out.
    void cache(unsigned cpu, unsigned index, const std::string& level, const std::string& type, const std::string& size,
               const std::string& line, const std::string& shared) const {
        std::string dir = "cpu/cpu" + std::to_string(cpu) + "/cache/index" + std::to_string(index);
        mkdir(dir);
        if (!level.empty()) write(dir + "/level", level);
        if (!type.empty()) write(dir + "/type", type);
        if (!size.empty()) write(dir + "/size", size);
        if (!line.empty()) write(dir + "/coherency_line_size", line);
        if (!shared.empty()) write(dir + "/shared_cpu_list", shared);
    }

    void core(unsigned cpu, const std::string& package, const std::string& core_id) const {
        std::string dir = "cpu/cpu" + std::to_string(cpu) + "/topology";
        mkdir(dir);
        if (!package.empty()) write(dir + "/physical_package_id", package);
        if (!core_id.empty()) write(dir + "/core_id", core_id);
    }

    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Runs `action` and checks that it raises the stop `Stop` with exactly `message`.
template <class Stop, class Action>
void expect_stop(Action&& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected the stop \"" << message << "\"";
    } catch (const Stop& stop) {
        EXPECT_EQ(std::string(stop.what()), message);
    }
}

}  // namespace quarne_test
