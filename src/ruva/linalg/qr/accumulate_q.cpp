// Q = H₀·H₁·…·H_{n−1}, formed from the identity by applying the reflectors from the left in
// reverse order, k = n−1 down to 0: for every column c, d = v₀·Q[k, c] + Σ_{r>k} v_r·Q[r, c]
// (ascending r), then Q[k, c] −= v₀·(d·τ) and Q[r, c] −= v_r·(d·τ).
//
// Every column of Q goes through this sequence on its own, so the columns are taken in strips
// that stay in cache while all reflectors pass over them; one pass down a strip applies H_k and
// takes the sums of H_{k−1} from the rows it has just updated (row k − 1 is not touched by H_k). Column c < k is still
// a column of the identity with zeros in rows k.. when H_k arrives, and H_k leaves it exactly as it is (d is a signed
// zero and +0 − (±0) = +0), so each strip meets only the reflectors k ≤ its last column, and each of them only its
// columns c ≥ k.
#include <algorithm>
#include <cstdint>

#include "ruva/core/buffer.hpp"
#include "ruva/linalg/qr/decompose.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::qr_steps {

namespace {

// Columns of Q per strip: one whole chunk of the 512-bit kernel; 64 columns of 1000 rows are 512 KiB.
constexpr std::size_t STRIP_COLUMNS = 64;
constexpr std::size_t CACHE_LINE = 64;

// The reflectors v_k = (v0[k], W[k+1, k], …, W[m−1, k]) packed one after the other (v_k at
// k·m − k·(k−1)/2), the tails read row by row of W.
Buffer<double> pack_reflectors(const WorkMatrix& w, std::span<const double> v0) {
    const std::size_t m = w.rows(), n = w.cols();
    Buffer<double> packed = Buffer<double>::uninitialized(n * m - n * (n - 1) / 2);
    for (std::size_t k = 0; k < n; ++k) packed[k * m - k * (k - 1) / 2] = v0[k];
    for (std::size_t r = 1; r < m; ++r) {
        const double* row = w.row(r);
        for (std::size_t k = 0, offset = 0; k < std::min(r, n); offset += m - k, ++k) packed[offset + r - k] = row[k];
    }
    return packed;
}

}  // namespace

WorkMatrix accumulate_q(const WorkMatrix& w, std::span<const double> v0, std::span<const double> tau,
                        const RowSplit& split) {
    const std::size_t m = w.rows(), n = w.cols();
    const Buffer<double> packed = pack_reflectors(w, v0);
    auto v = [&](std::size_t k) { return packed.data() + (k * m - k * (k - 1) / 2); };
    // Q in rows padded where they would lie a multiple of 4 KiB apart (copied out into the result).
    WorkMatrix q = WorkMatrix::identity(m, page_aliasing_stride(m));
    const std::size_t ld = q.stride();
    const sabrik::ElementKernels<double>& kernels = sabrik::kernels().f64;
    // The strips start where Q's rows cross a cache line (after a first strip of the columns
    // before the first crossing), so that strips on different threads share no line of a row whose
    // length is a whole number of lines, and their vectors are loaded from whole lines.
    const std::size_t lead = (CACHE_LINE - reinterpret_cast<std::uintptr_t>(q.data()) % CACHE_LINE) % CACHE_LINE /
                             sizeof(double);
    const std::size_t lead_strips = std::min(lead, m) > 0 ? 1 : 0;
    const std::size_t strips = lead_strips + (m - std::min(lead, m) + STRIP_COLUMNS - 1) / STRIP_COLUMNS;
    const auto strip_start = [&](std::size_t s) {
        return s < lead_strips ? 0 : std::min(lead, m) + (s - lead_strips) * STRIP_COLUMNS;
    };
    const auto strip = [&](std::size_t s) {
        const std::size_t c0 = strip_start(s);
        const std::size_t c1 = s + 1 < strips ? strip_start(s + 1) : m;
        const std::size_t last = std::min(n, c1);
        if (last == 0) return;
        // d·τ of the reflector being applied and of the next one, for the strip's columns.
        double sums[2][STRIP_COLUMNS];
        double* current = sums[0];
        double* next = sums[1];
        // The last reflector's sums alone; then each pass applies one reflector and takes the sums
        // of the one before it; the first reflector's update ends the strip.
        std::size_t k = last - 1;
        std::size_t first = std::max(c0, k);
        if (k + 1 < m) {
            kernels.reflect_rounded_pair(nullptr, nullptr, v(k), tau[k], next + (first - c0), q.row(k + 1) + first, ld,
                                         m - k - 1, c1 - first);
        } else {  // the last row: the sums are the pivot row's products alone
            for (std::size_t c = first; c < c1; ++c) next[c - c0] = (v(k)[0] * q(k, c)) * tau[k];
        }
        for (; k > 0; --k) {
            std::swap(current, next);
            first = std::max(c0, k - 1);
            // Column k − 1 is still a column of the identity below row k − 1: H_k leaves it alone.
            if (k - 1 >= c0) current[k - 1 - c0] = 0.0;
            kernels.reflect_rounded_pair(v(k), current + (first - c0), v(k - 1), tau[k - 1], next + (first - c0),
                                         q.row(k) + first, ld, m - k, c1 - first);
        }
        kernels.reflect_rounded_pair(v(0), next, nullptr, 0.0, nullptr, q.row(0) + c0, ld, m, c1 - c0);
    };
    const RowSplit& strips_split = m >= Q_SPLIT_MIN_ORDER ? split : RowSplit{};
    strips_split.run(0, strips, STRIP_COLUMNS * m * n, [&](std::size_t s0, std::size_t s1) {
        // Strip s meets the reflectors up to its last column: the strips on the right carry most
        // of the work, so they are handed out first.
        for (std::size_t s = s0; s < s1; ++s) strip(strips - 1 - s);
    });
    return q;
}

}  // namespace ruva::linalg::qr_steps
