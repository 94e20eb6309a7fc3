// The bulge-chase kernels (chain/chain.hpp) of every instruction-set form this processor runs, bit
// for bit against plain loops that apply the reflectors one line at a time in the chain's order.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sabrik/kernels.hpp"

namespace {

using sabrik::ChainKernels;
using sabrik::SmallReflector;

// Runs bulge-chase kernels on random doubles and compares the results with scalar loops that send
// one line at a time through reference_line. supported_forms picks the kernel tables to run, and
// random_chain and random_values build the inputs from a generator with a fixed seed. A test case
// copies its buffer before the kernel call, so that kernel and loop start from equal bits. It then
// compares the whole buffers, so a stray write into a gap or an unused row fails just as a wrong
// result does.
struct Form {
    const char* name;
    const ChainKernels* kernels;
};

// form_kernels gives null for a form that cannot run here, and that form is left out rather than
// failed. The stored pointer refers into the table itself, so the table has to outlive the list.
std::vector<Form> supported_forms() {
    std::vector<Form> forms;
    for (auto [name, form] :
         {std::pair{"avx512", sabrik::KernelForm::Avx512}, std::pair{"avx2", sabrik::KernelForm::Avx2},
          std::pair{"portable", sabrik::KernelForm::Portable}})
        if (const sabrik::Kernels* table = sabrik::form_kernels(form)) forms.push_back({name, &table->f64.chain});
    return forms;
}

// Comparing bit patterns tells -0.0 from +0.0 and lets identical NaNs match, which == would not
// do. A fatal assertion leaves only this helper, so the calling test goes on to its next case.
void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k]), std::bit_cast<std::uint64_t>(b[k]))
            << "at " << k << ": " << a[k] << " vs " << b[k];
}

// One line (x0, x1[, x2]) ← P·line, in the documented order of operations.
void reference_line(const SmallReflector& p, double& x0, double& x1, double& x2) {
    // A missing reflector is the identity. Returning here leaves the bits alone, with no
    // arithmetic on the line.
    if (p.size == 0) return;
    const double sum = p.size == 3 ? x0 + p.v2 * x1 + p.v3 * x2 : x0 + p.v2 * x1;
    // w is rounded once and then reused for the two or three updates; multiplying tau into v2 or
    // v3 first could round differently. With v2 = 0.3, tau = 1.25 and the line (1, 1), sum is 1.3
    // and w is 1.625, giving (-0.625, 0.5125).
    const double w = sum * p.tau;
    x0 = x0 - w;
    x1 = x1 - w * p.v2;
    if (p.size == 3) x2 = x2 - w * p.v3;
}

// A chain of count reflectors: size 3 except the last (size 2), every fifth one missing.
std::vector<SmallReflector> random_chain(std::size_t count, std::mt19937_64& rng) {
    std::normal_distribution<double> d;
    std::vector<SmallReflector> chain(count);
    for (std::size_t j = 0; j < count; ++j) {
        // Reflector j spans lines j to j + 2, so a last one of size 3 would need line count + 1.
        // With size 2 it ends at line count, and the chain touches count + 1 lines in total.
        const unsigned size = j + 1 == count ? 2 : 3;
        // Positions 3, 8, 13 and so on are missing. Braces evaluate their initialisers from left
        // to right, which fixes the order of the random draws.
        chain[j] = j % 5 == 3 ? SmallReflector{0, 0, 0, 0}
                              : SmallReflector{d(rng), size == 3 ? d(rng) : 0.0, 1 + d(rng) / 4, size};
    }
    return chain;
}

std::vector<double> random_values(std::size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> d;
    std::vector<double> v(n);
    for (double& x : v) x = d(rng);
    return v;
}

TEST(ChainKernelsTest, ReflectRowsMatchesTheLineLoop) {
    std::mt19937_64 rng(1);
    for (const Form& form : supported_forms()) {
        for (unsigned size : {2u, 3u}) {
            for (std::size_t len : {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 16, 31, 40}) {
                const SmallReflector p{0.3, size == 3 ? -1.7 : 0.0, 1.25, size};
                // Three rows of len entries lie back to back, followed by one spare entry that
                // must survive. For size 2 the third row must survive too.
                std::vector<double> a = random_values(3 * len + 1, rng), b = a;
                form.kernels->reflect_rows(p, a.data(), a.data() + len, a.data() + 2 * len, len);
                double dummy = 0.0;
                for (std::size_t c = 0; c < len; ++c)
                    reference_line(p, b[c], b[len + c], size == 3 ? b[2 * len + c] : dummy);
                SCOPED_TRACE(std::string(form.name) + " size " + std::to_string(size) + " len " + std::to_string(len));
                expect_same_bits(a, b);
            }
        }
    }
}

// The right application to consecutive columns of a block of rows: every entry outside the
// reflector's columns (the fourth column a tile carries, the gaps between rows) keeps its bits.
TEST(ChainKernelsTest, ReflectColumnsMatchesTheLineLoop) {
    std::mt19937_64 rng(4);
    for (const Form& form : supported_forms()) {
        for (unsigned size : {2u, 3u}) {
            for (std::size_t rows : {0, 1, 3, 4, 5, 7, 8, 9, 13}) {
                for (std::size_t room : {std::size_t{size}, std::size_t{4}, std::size_t{9}}) {
                    for (std::size_t ld : {room, room + 3}) {
                        const SmallReflector p{-0.8, size == 3 ? 0.45 : 0.0, 1.6, size};
                        // x starts one entry in; the last row's room ends at the end of the buffer
                        const std::size_t len = rows == 0 ? 1 : 1 + (rows - 1) * ld + room;
                        // With 3 rows, ld 7 and room 4, len is 1 + 2 * 7 + 4 = 19: the last row
                        // starts at entry 15 and its room ends at entry 18, the last one. Zero
                        // rows are handled apart because rows - 1 would wrap.
                        std::vector<double> a = random_values(len, rng), b = a;
                        form.kernels->reflect_columns(p, a.data() + 1, ld, rows, room);
                        for (std::size_t r = 0; r < rows; ++r) {
                            double* x = b.data() + 1 + r * ld;
                            double dummy = 0.0;
                            reference_line(p, x[0], x[1], size == 3 ? x[2] : dummy);
                        }
                        SCOPED_TRACE(std::string(form.name) + " size " + std::to_string(size) + " rows " +
                                     std::to_string(rows) + " room " + std::to_string(room) + " ld " +
                                     std::to_string(ld));
                        expect_same_bits(a, b);
                    }
                }
            }
        }
    }
}

TEST(ChainKernelsTest, ChainDownABlockMatchesTheLineLoop) {
    std::mt19937_64 rng(2);
    for (const Form& form : supported_forms()) {
        for (std::size_t count : {2, 3, 6, 13}) {
            const auto chain = random_chain(count, rng);
            // Starting at count / 2 checks that reflectors before first are not applied.
            for (std::size_t first : {std::size_t{0}, count / 2}) {
                for (std::size_t width : {1, 7, 8, 9, 31, 32, 33, 70}) {
                    const std::size_t ld = width + 3;
                    // The chain reaches count + 1 rows, and the three entries after the width in
                    // each row must keep their bits.
                    std::vector<double> a = random_values((count + 1) * ld, rng), b = a;
                    form.kernels->apply_chain(a.data(), ld, chain.data(), count, first, width);
                    // Columns are independent, so finishing one before the next gives the same
                    // bits as other column orders. Within a column j must ascend, because
                    // neighbouring reflectors share entries.
                    for (std::size_t c = 0; c < width; ++c)
                        for (std::size_t j = first; j < count; ++j) {
                            double dummy = 0.0;
                            // The last reflector has no third row: for count 6, j = 5 would point
                            // at row 7, while the block ends at row 6.
                            double& x2 = chain[j].size == 3 ? b[(j + 2) * ld + c] : dummy;
                            reference_line(chain[j], b[j * ld + c], b[(j + 1) * ld + c], x2);
                        }
                    SCOPED_TRACE(std::string(form.name) + " count " + std::to_string(count) + " width " +
                                 std::to_string(width));
                    expect_same_bits(a, b);
                }
            }
        }
    }
}

TEST(ChainKernelsTest, ChainAlongRowsWithStaggeredStartsMatchesTheLineLoop) {
    std::mt19937_64 rng(3);
    for (const Form& form : supported_forms()) {
        for (std::size_t count : {2, 5, 12, 40}) {
            const auto chain = random_chain(count, rng);
            // Rows above col0 take the whole chain, row r ≥ col0 joins at reflector r + 1 − col0.
            for (std::size_t col0 : {0, 3, 37}) {
                // The chain covers columns col0 to col0 + count; the two columns beyond them must
                // stay unchanged.
                const std::size_t n = col0 + count + 1 + 2;
                // The first range ends with a row that takes only the last reflector. The second
                // can run past the chain: with count 2 and col0 0, rows 1 to 3 take none. The
                // third begins at col0, so it holds only staggered rows.
                for (auto [begin, end] : {std::pair<std::size_t, std::size_t>{0, col0 + count - 1},
                                          {1, col0 + 4},
                                          {col0, col0 + count / 2 + 1}}) {
                    std::vector<double> a = random_values(n * n, rng), b = a;
                    // Scratch space for the kernel, sized for CHAIN_PANEL_ROWS rows of the count +
                    // 1 columns a chain touches; its contents are not compared.
                    std::vector<double> panel(sabrik::CHAIN_PANEL_ROWS * (count + 1));
                    form.kernels->apply_chain_to_rows(a.data(), n, begin, end, col0, chain.data(), count, panel.data());
                    for (std::size_t r = begin; r < end; ++r) {
                        // The comparison comes before the subtraction because the unsigned
                        // difference would wrap for rows above col0 - 1. With col0 = 3, rows 0 to
                        // 2 start at 0, row 3 at 1 and row 5 at 3.
                        const std::size_t start = r + 1 > col0 ? r + 1 - col0 : 0;
                        for (std::size_t j = start; j < count; ++j) {
                            double* x = b.data() + r * n + col0 + j;
                            double dummy = 0.0;
                            reference_line(chain[j], x[0], x[1], chain[j].size == 3 ? x[2] : dummy);
                        }
                    }
                    SCOPED_TRACE(std::string(form.name) + " count " + std::to_string(count) + " col0 " +
                                 std::to_string(col0) + " rows " + std::to_string(begin) + ".." + std::to_string(end));
                    expect_same_bits(a, b);
                }
            }
        }
    }
}

}  // namespace
