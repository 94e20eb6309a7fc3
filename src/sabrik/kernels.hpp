// The kernel dispatch table: one table of function pointers per instruction-set form, all three
// laid out side by side in kernels.cpp, and the one choice among them made from the processor
// features (kernel_form.hpp). Callers take the table once and call through it; nothing outside
// sabrik chooses a form or includes a form's code.
//
// Forms: 512-bit (AVX-512F, 16 float32 / 8 float64 lanes), 256-bit (AVX2 with FMA, 8 / 4 lanes),
// and portable (baseline instruction set). Each form's bodies live in their own translation units
// compiled with that form's flags (vector_ops_avx512.cpp, vector_ops_avx2.cpp,
// vector_ops_portable.cpp; the reflectors in reflection/, the bulge chase in chain/); calling
// a form the processor lacks is undefined, so `form_kernels` hands out only supported ones. Where a
// kernel promises exact per-element results (elementwise, axpy, the streamed Kronecker row) every
// form gives the same bits; the reductions follow a fixed order per form and may differ in the
// last bits between forms (see each form file's header).
//
// How to add a kernel (say `gemv`, float64):
//   1. add its pointer to ElementKernels<double> below (a function type alias plus the member;
//      kernels that can refuse their sizes return a status, like VectorOpStatus, so their caller
//      can fall back as it must);
//   2. declare it once for every form in forms.hpp (one line in SABRIK_DECLARE_FORM);
//   3. implement it in each form's file (or in a file of its own compiled with that form's flags,
//      e.g. sabrik/gemm/gemm_avx512.cpp, added to the form's library in meson.build);
//   4. name it in each of the three tables in kernels.cpp. A table that leaves an entry out does
//      not compile (missing-initializer warnings are errors), a form without the body does not link;
//   5. prove every form bit for bit against a reference loop in its order in tests/cpp/sabrik,
//      looping over form_kernels(form) for each form the processor supports.
// The matrix kernels (`gemm`, `gemm_panel_update`, `gemm_rank1_update` and the shared-panel
// product) sit in both element tables as one `matrix` entry, declared by SABRIK_DECLARE_FORM and
// defined per form in sabrik/gemm; the bulge-chase kernels likewise sit in ElementKernels<double>
// as one `chain` entry (sabrik/chain); `gemv`, `gemv_transpose`, `rotate_rows`, `reflect_rows` and
// the Jacobi kernels sit in ElementKernels<double> directly.
//
// How to add a form: a new KernelForm value and its feature test (kernel_form.cpp), its flags in
// the root meson.build and a static library in sabrik/meson.build, SABRIK_DECLARE_FORM(name) in
// forms.hpp, its bodies, and its table in kernels.cpp (a form may reuse another form's body where
// it has nothing better, as the vector forms do for the float64 sum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>

#include "sabrik/chain/chain.hpp"
#include "sabrik/gemm/gemm.hpp"
#include "sabrik/gemv/gemv.hpp"
#include "sabrik/jacobi/jacobi_step.hpp"
#include "sabrik/kernel_form.hpp"
#include "sabrik/reflection/reflect_rows.hpp"
#include "sabrik/rotation/rotate_rows.hpp"
#include "sabrik/vector_ops.hpp"

namespace sabrik {

template <class T>
struct ElementKernels;

template <>
struct ElementKernels<float> {
    using Binary = VectorOpStatus(std::span<const float> a, std::span<const float> b, std::span<float> out);
    using Dot = std::expected<float, VectorOpError>(std::span<const float> a, std::span<const float> b);
    using Axpy = VectorOpStatus(float alpha, std::span<const float> x, std::span<float> out);
    using Sum = float(std::span<const float> x);

    Binary* add;  // out[i] = a[i] op b[i]; out may be longer than a (only out[0..n) is written)
    Binary* sub;
    Binary* mul;
    Binary* div;
    Dot* dot;                     // Σ a[i]·b[i] in the form's order
    Axpy* axpy;                   // out[i] = fma(alpha, x[i], out[i])
    Sum* sum;                     // Σ x[i] in the form's order
    MatrixKernels<float> matrix;  // gemm and its companions (sabrik/gemm/gemm.hpp)
};

template <>
struct ElementKernels<double> {
    using Dot = std::expected<double, VectorOpError>(std::span<const double> a, std::span<const double> b);
    using Axpy = VectorOpStatus(double alpha, std::span<const double> x, std::span<double> out);
    using Reduction = double(std::span<const double> x);
    // out[j·n + l] = x[j·x_stride]·y[l] for j < count, l < n (the Kronecker product of two vectors),
    // +0.0 throughout a block whose factor is a zero of either sign (y is then not read for it).
    // Assumptions: out is 8-byte aligned and holds count·n elements; x_stride may be negative.
    // Written with non-temporal stores: call stream_fence() after the last call before the output
    // is read or handed to another thread.
    using StreamKron = void(const double* x, std::ptrdiff_t x_stride, std::size_t count, const double* y, std::size_t n,
                            double* out);
    // y += A·x (`gemv`) or y += Aᵀ·x (`gemv_transpose`) over a row-major rows×cols matrix with a row
    // stride (sabrik/gemv/gemv.hpp).
    using Gemv = GemvStatus(std::span<const double> a, std::span<const double> x, std::span<double> y, std::size_t rows,
                            std::size_t cols, std::size_t stride);
    // The two passes of a step of the values-only bidiagonal reduction (sabrik/gemv/gemv.hpp).
    using ValuesLeft = GemvStatus(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                                  std::span<const double> w, std::span<const double> z, std::span<const double> x,
                                  std::span<double> y);
    using ValuesRight = GemvStatus(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                                   std::span<const double> x, std::span<const double> u, std::span<const double> z,
                                   std::span<double> y);
    // The right product of a step with the next column made from it (sabrik/gemv/gemv.hpp).
    using ValuesProductNext = GemvStatus(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                                         std::span<const double> x, double scale, std::span<double> y,
                                         GeneratorSums& sums);
    // The right pass of a step fused with the next step's left update (sabrik/gemv/gemv.hpp).
    using ValuesRightLeft = GemvStatus(std::span<double> a, std::size_t cols, std::size_t len, std::size_t stride,
                                       std::span<const double> x, std::span<const double> u, std::span<const double> z,
                                       double scale, std::span<double> r, GeneratorSums& sums);
    // A sequence of plane rotations applied, in order, to rows of a row-major matrix
    // (sabrik/rotation/rotate_rows.hpp).
    using RotateRows = RotateStatus(std::span<const RowRotation> seq, std::span<double> data, std::size_t rows,
                                    std::size_t stride, std::size_t width);
    // Householder reflectors applied, in order, to every row of a row-major matrix with the form's
    // dot and axpy arithmetic (sabrik/reflection/reflect_rows.hpp).
    using ReflectRows = ReflectStatus(std::span<const RowReflector> reflectors, std::span<double> data,
                                      std::size_t rows, std::size_t stride, std::size_t len);
    // out[k] = dot(a, b[k·ldb, k·ldb + a.len)) for k < out.len, each bit-identical to `dot` of the
    // same form (the vector forms share the loads of a between several products). Refused
    // (LengthMismatch, nothing written) when a slice would end past b (dots_fit, vector_ops.hpp).
    using Dots = VectorOpStatus(std::span<const double> a, std::span<const double> b, std::size_t ldb,
                                std::span<double> out);
    // Rows k = 1..w−1 of u (ldu apart, n columns): u[k, j] −= Σ_{l<k} c[k·ldc + l]·u[l, j], the sum
    // formed from +0.0 in ascending l with a rounding per product and per addition, then
    // subtracted once; rows are finished in ascending order. The same bits in every form. Refused
    // (LengthMismatch, nothing written) when the block does not fit (forward_sums_fit).
    // out[c] ← out[c] − rows[k·stride + c]·scales[k] for k = 0, 1, …, scales.len − 1 in turn, each
    // product and each difference rounded on its own; the same bits in every form. out must not
    // overlap rows. Refused (LengthMismatch, nothing written) when the rows do not fit
    // (subtract_rows_fit).
    using SubtractScaledRows = VectorOpStatus(std::span<const double> scales, std::span<const double> rows,
                                              std::size_t stride, std::span<double> out);
    using ForwardSums = VectorOpStatus(std::span<const double> c, std::size_t ldc, std::span<double> u, std::size_t ldu,
                                       std::size_t w, std::size_t n);

    // Householder reflectors H = I − τ·v·vᵀ applied to a block of rows of a row-major matrix (row i
    // of the block at block + i·stride), in the arithmetic the factorizations prescribe. Every
    // column (from the left) or row (from the right) is computed on its own with exactly the steps
    // below, so the forms differ only in how many columns or rows they carry at once; where the
    // steps are elementwise or sequential all forms give the same bits.
    //
    // ReflectRounded, from the left, each product and sum rounded on its own; v = (v0, coeff…) with
    // coeff[(i − 1)·coeff_stride] for row i = 1..count; for each column c:
    //   d = v0·B[0, c];  d = d + coeff_i·B[i, c] (ascending i);  t = d·τ;
    //   B[0, c] = B[0, c] − v0·t;  B[i, c] = B[i, c] − coeff_i·t.
    using ReflectRounded = void(double v0, double tau, const double* coeff, std::ptrdiff_t coeff_stride, double* block,
                                std::size_t stride, std::size_t count, std::size_t cols) noexcept;
    // ReflectRoundedPair, the same arithmetic for reflectors taken in descending order, one pass for
    // two of them: rows 0..count−1 of the block are the earlier reflector's (from its pivot row on),
    // the row above the block is the next reflector's pivot row; for each column c,
    //   B[i, c] = B[i, c] − vp[i]·tp[c]   (i = 0..count−1; the earlier reflector, tp = its d·τ),
    //   d = vn[0]·B[−1, c];  d = d + vn[1 + i]·B[i, c] (ascending, updated entries);  tn[c] = d·τn.
    // vp == nullptr skips the update, vn == nullptr the sums (the row above is then not read).
    using ReflectRoundedPair = void(const double* vp, const double* tp, const double* vn, double tau_n, double* tn,
                                    double* block, std::size_t stride, std::size_t count, std::size_t cols) noexcept;
    // ReflectFusedPair, from the left with one rounding per step (w = Σ v[i]·B[i] from +0.0 by fused
    // steps, then B[i] = fma(−v[i], τ·w, B[i])), one pass for two consecutive reflectors; for each
    // column c and row i in order:
    //   B[i, c] = fma(−vp[i], wp[c], B[i, c])   (the earlier reflector; wp already times τ),
    //   wh[c] = fma(vh[i], B[i, c], wh[c])      (the next one's sums from +0.0, updated entries).
    // vp == nullptr skips the update, vh == nullptr the sums.
    using ReflectFusedPair = void(const double* vp, const double* wp, const double* vh, double* wh, double* block,
                                  std::size_t stride, std::size_t rows, std::size_t cols) noexcept;
    // ReflectRightPair, rows times consecutive reflectors (Q := Q·H_k on columns k..): row·H_k is
    // d = dot(row[k..], v_k) in exactly the order of this form's `dot`, then row[k..] =
    // fma(−(d·τ_k), v_k, row[k..]) entry by entry. One pass over `count` rows (row q at
    // block + q·stride, pointing at the next reflector's first column): with vp (the earlier
    // reflector, whose segment starts one column before, n + 1 entries) row[j] =
    // fma(alpha[q], vp[j + 1], row[j]) for j = −1..n−1; with vn (n entries) d[q] =
    // dot(row[0..n), vn) of the updated entries. Either may be nullptr; neither overlaps the block.
    using ReflectRightPair = void(const double* vp, const double* alpha, const double* vn, std::size_t n, double* block,
                                  std::size_t stride, std::size_t count, double* d) noexcept;
    // The Jacobi eigensolver's kernels (sabrik/jacobi/jacobi_step.hpp): the largest qualifying entry
    // of a row, the largest of the rows' bests, and one rotation of the symmetric working matrix with
    // the pivot search's updates.
    using BestQualifying = std::expected<QualifiedEntry, VectorOpError>(std::span<const double> row,
                                                                        std::span<const double> t, double t_row,
                                                                        const QualifyRule& rule);
    using LargestPositive = QualifiedEntry(std::span<const double> values);
    using JacobiRotate = std::expected<JacobiStep, VectorOpError>(std::span<double> w, std::size_t n,
                                                                  const JacobiPlane& plane, std::span<const double> t,
                                                                  const QualifyRule& rule, std::span<double> best_mag,
                                                                  std::span<std::uint64_t> best_col,
                                                                  std::span<std::uint64_t> stale);
    // The whole iteration of the eigensolver on W held in both triangles and V transposed, up to a
    // number of rotations (sabrik/jacobi/jacobi_step.hpp).
    using JacobiIterate = std::expected<JacobiRun, VectorOpError>(std::span<double> w, std::size_t n,
                                                                  std::size_t stride, std::span<double> vt,
                                                                  const QualifyRule& rule, std::size_t limit,
                                                                  std::span<JacobiPivot> trace,
                                                                  const JacobiScratch& scratch);

    // The whole factorization P·A = L·U of a small row-major n×n matrix in place, step by step,
    // each update one fused multiply-add (sabrik/lu/lu_steps.hpp); the same bits in every form.
    // The result is n, or the first column without a non-zero pivot; `exchanges` receives the
    // number of row exchanges (also applied to perm).
    using LuSteps = std::size_t(double* w, std::size_t n, std::uint64_t* perm, std::size_t* exchanges) noexcept;
    // The forward and back substitutions of unit vectors e_{q0 + b} (b < width ≤ 32, vector b at
    // xs + b·n, set by the caller) through finite row-major LU factors of order n, every dot product
    // this form's `dot` (sabrik/lu/unit_solves.hpp).
    using UnitSolves = void(const double* f, std::size_t n, std::size_t q0, std::size_t width, double* xs) noexcept;
    // The forward and back substitutions of one vector x through row-major LU factors of order n,
    // every dot product this form's `dot` (sabrik/lu/unit_solves.hpp).
    using LuSubstitute = void(const double* f, std::size_t n, double* x) noexcept;
    // Whether none of x[0..len) is an infinity or a NaN (sabrik/lu/all_finite.hpp).
    using AllFinite = bool(const double* x, std::size_t len) noexcept;
    // s = +0.0, then s = fma(v[i], x[i·ld], s) for i < len (sabrik/hessenberg/column_sum.hpp).
    using FusedColumnSum = double(const double* v, const double* x, std::size_t ld, std::size_t len) noexcept;

    Dot* dot;
    Axpy* axpy;
    Reduction* sum;      // the portable order in every form (there is no vector form of it)
    Reduction* abs_sum;  // Σ |x[i]| in the form's order
    Reduction* max_abs;  // max |x[i]|, +0.0 when empty; exact for NaN-free input
    StreamKron* stream_kron;
    Gemv* gemv;                              // lane order per form
    Gemv* gemv_transpose;                    // the same bits in every form
    ValuesLeft* values_left;                 // the same bits in every form
    ValuesRight* values_right;               // products in gemv's order
    ValuesRightLeft* values_right_left;      // products in gemv's order
    ValuesProductNext* values_product_next;  // the same bits in every form
    RotateRows* rotate_rows;                 // the same bits in every form
    RotateRows* rotate_rows_wide;            // rotate_rows' bits in strips twice as wide
    ReflectRows* reflect_rows;               // the dot order of the form
    MatrixKernels<double> matrix;            // gemm and its companions (sabrik/gemm/gemm.hpp)
    Dots* dots;
    ForwardSums* forward_sums;
    SubtractScaledRows* subtract_scaled_rows;
    ReflectRounded* reflect_rounded;
    ReflectRoundedPair* reflect_rounded_pair;
    ReflectFusedPair* reflect_fused_pair;
    ReflectRightPair* reflect_right_pair;
    BestQualifying* best_qualifying;    // the same results in every form
    LargestPositive* largest_positive;  // the same results in every form
    JacobiRotate* jacobi_rotate;        // the same results in every form
    JacobiIterate* jacobi_iterate;      // the same bits in every form
    ChainKernels chain;  // the bulge chase's small reflectors (sabrik/chain/chain.hpp); the same bits in every form
    LuSteps* lu_steps;   // the same bits in every form
    UnitSolves* unit_solves;           // the dot order of the form
    LuSubstitute* lu_substitute;       // the dot order of the form
    AllFinite* all_finite;             // the same results in every form
    FusedColumnSum* fused_column_sum;  // the same bits in every form
};

struct Kernels {
    KernelForm form;
    ElementKernels<float> f32;
    ElementKernels<double> f64;

    template <class T>
    const ElementKernels<T>& of() const noexcept {
        if constexpr (std::is_same_v<T, float>)
            return f32;
        else
            return f64;
    }
};

// The table of the form chosen for this processor, decided once (thread-safe first use). Callers
// in loops take the reference once and call through it.
const Kernels& kernels() noexcept;

// The table of `form`, or nullptr when this processor cannot run it (tests run every form the
// processor supports).
const Kernels* form_kernels(KernelForm form) noexcept;

// Makes this thread's earlier non-temporal stores globally visible (a store fence).
void stream_fence() noexcept;

}  // namespace sabrik
