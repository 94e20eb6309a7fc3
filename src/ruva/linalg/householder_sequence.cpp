#include "ruva/linalg/householder_sequence.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace ruva::linalg {

namespace {

constexpr std::size_t ROW_BLOCK_BYTES = std::size_t{1} << 15;
constexpr std::size_t REFLECTOR_GROUP_BYTES = std::size_t{1} << 19;
constexpr std::size_t NO_STEP = std::numeric_limits<std::size_t>::max();

}  // namespace

RowBlocking default_row_blocking(std::size_t row_length) noexcept {
    const std::size_t row_bytes = std::max<std::size_t>(row_length, 1) * sizeof(double);
    return {std::max<std::size_t>(4, ROW_BLOCK_BYTES / row_bytes),
            std::max<std::size_t>(8, REFLECTOR_GROUP_BYTES / row_bytes)};
}

void apply_householder_right_sequence(double* data, std::size_t stride, std::size_t r_begin, std::size_t r_end,
                                      std::span<const HouseholderReflector> steps, std::size_t offset, RowStart start,
                                      RowBlocking blocking, const sabrik::ElementKernels<double>& kernels) {
    if (r_begin >= r_end) return;
    const auto row = [&](std::size_t r) { return data + r * stride; };
    // Per row: the factor −(t·τ) of the step whose update it still owes, and t.
    std::vector<double> alpha(r_end - r_begin), dots(r_end - r_begin);
    // The rows of the block [r0, r1) that take step k: a prefix of the block.
    const auto taking = [&](std::size_t k, std::size_t r0, std::size_t r1) {
        return start == RowStart::AllSteps ? r1 : std::clamp(r_begin + k + 1, r0, r1);
    };
    // The last step before the current group: its update is still owed by the rows that took it.
    std::size_t owed_at_group_start = NO_STEP;
    for (std::size_t k0 = 0; k0 < steps.size(); k0 += blocking.reflectors) {
        const std::size_t k1 = std::min(k0 + blocking.reflectors, steps.size());
        const bool last_group = k1 == steps.size();
        for (std::size_t r0 = r_begin; r0 < r_end; r0 += blocking.rows) {
            const std::size_t r1 = std::min(r0 + blocking.rows, r_end);
            double* a = alpha.data() + (r0 - r_begin);
            double* d = dots.data() + (r0 - r_begin);
            std::size_t owed = owed_at_group_start;
            const auto finish_owed = [&] {
                const HouseholderReflector& h = steps[owed];
                const std::size_t end = taking(owed, r0, r1);
                if (end > r0)
                    kernels.reflect_right_pair(h.v.data(), a, nullptr, h.v.size() - 1, row(r0) + offset + owed + 1,
                                               stride, end - r0, d);
                owed = NO_STEP;
            };
            for (std::size_t k = k0; k < k1; ++k) {
                const HouseholderReflector& h = steps[k];
                if (h.v.empty()) continue;
                if (owed != NO_STEP && owed + 1 != k) finish_owed();
                // Rows [r0, owing) finish the owed update in the pass that takes step k's dot
                // products; rows [owing, end) owe nothing yet (rows that join the sequence here).
                const std::size_t owing = owed != NO_STEP ? taking(owed, r0, r1) : r0;
                const std::size_t end = taking(k, r0, r1);
                const std::size_t col = offset + k;
                if (owing > r0)
                    kernels.reflect_right_pair(steps[owed].v.data(), a, h.v.data(), h.v.size(), row(r0) + col, stride,
                                               owing - r0, d);
                if (end > owing)
                    kernels.reflect_right_pair(nullptr, a + (owing - r0), h.v.data(), h.v.size(), row(owing) + col,
                                               stride, end - owing, d + (owing - r0));
                for (std::size_t i = 0; i < end - r0; ++i) a[i] = -(d[i] * h.tau);
                owed = k;
            }
            if (last_group && owed != NO_STEP) finish_owed();
        }
        for (std::size_t k = k1; k > k0; --k)
            if (!steps[k - 1].v.empty()) {
                owed_at_group_start = k - 1;
                break;
            }
    }
}

}  // namespace ruva::linalg
