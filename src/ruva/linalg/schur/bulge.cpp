// Small reflectors and the bulge chase, in the plain order and in the cache-friendly order.
//
// Plain order: reflector k is applied to all its lines as soon as it is built. Cache-friendly
// order: only the lines that the next reflectors read are updated at once; the rest of the
// reflector's work is deferred to the end of the chase and then applied line by line, each line
// taking the reflectors of the chase in their order. What may be deferred follows from which
// entries a later step reads:
//   - columns right of i (Schur road) see only left applications and are never read by the chase:
//     rows m..i over columns i+1..n−1 take the whole chain at the end;
//   - a row r < k has had its last left application (those reach rows k..k+2 only), and nothing
//     later reads it: the right applications of reflectors k > r to rows above k are deferred;
//   - Qᵀ is never read: its rows m..i take the whole chain at the end, over all columns.
// What stays immediate is the near-diagonal work: the left application over columns k..i and the
// right application to rows k..min(k+3, i). Every entry still sees exactly the operations of the
// plain order, in the same sequence, so both orders give the same bits.
//
// Deferred right applications run on a transposed copy of a panel of rows, so that they too walk
// contiguous memory: in the panel the columns of H become rows, and one chain application moves
// down them with three rows in flight.
#include "ruva/linalg/schur/bulge.hpp"

#include <algorithm>
#include <cmath>

#include "ruva/linalg/scaling.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::schur {

namespace {

struct ScalingLimits {
    double low;   // √safmin·(1 + ε)
    double high;  // √(huge/4)·(1 − ε)
};

const ScalingLimits& scaling_limits() noexcept {
    static const ScalingLimits limits = [] {
        const MachineConstants& mc = machine_constants();
        return ScalingLimits{std::sqrt(mc.safmin) * (1.0 + mc.eps), std::sqrt(mc.huge / 4.0) * (1.0 - mc.eps)};
    }();
    return limits;
}

// The values of make_small_reflector, inlined into the chase: false when there is no reflector,
// else v2, v3, τ and β. They are handed out one by one, so that they stay in registers (a reflector
// assembled in memory and read back as a whole waits for its parts to be stored).
[[gnu::always_inline]] inline bool small_reflector_values(double x, double y, double z, unsigned size, double& v2,
                                                          double& v3, double& tau, double& beta) noexcept {
    if (y == 0.0 && (size == 2 || z == 0.0)) return false;
    if (size == 2) z = 0.0;
    const double big = std::max(std::max(std::fabs(x), std::fabs(y)), std::fabs(z));
    int t = 0;
    const ScalingLimits& limits = scaling_limits();
    if (big != 0.0 && std::isfinite(big) && (big < limits.low || big > limits.high)) {
        t = binary_exponent(big);
        x = scale_by_power_of_two(x, -t);
        y = scale_by_power_of_two(y, -t);
        z = scale_by_power_of_two(z, -t);
    }
    const double norm = size == 3 ? std::sqrt(x * x + y * y + z * z) : std::sqrt(x * x + y * y);
    double r = x < 0.0 ? norm : -norm;
    v2 = y / (x - r);
    v3 = size == 3 ? z / (x - r) : 0.0;
    // The first update of a line multiplies by v2 and v3, τ comes in two operations later: so the
    // divisions are issued in that order (the empty statement keeps τ's after them; the divider
    // takes one division after another).
#if defined(__x86_64__) || defined(__i386__)
    asm("" : "+x"(r) : "x"(v2), "x"(v3));
#endif
    tau = (r - x) / r;
    // 2⁰·r is r itself (the library call is skipped on the common unscaled path).
    beta = t == 0 ? r : scale_by_power_of_two(r, t);
    return true;
}

[[gnu::always_inline]] inline std::optional<SmallReflection> small_reflector(double x, double y, double z,
                                                                             unsigned size) noexcept {
    double v2, v3, tau, beta;
    if (!small_reflector_values(x, y, z, size, v2, v3, tau, beta)) return std::nullopt;
    return SmallReflection{SmallReflector{v2, v3, tau, size}, beta};
}

// One line (x₀, x₁, x₂) ← P·(x₀, x₁, x₂).
inline void reflect3(double& x0, double& x1, double& x2, double v2, double v3, double tau) noexcept {
    const double sum = x0 + v2 * x1 + v3 * x2;
    const double w = sum * tau;
    x0 = x0 - w;
    x1 = x1 - w * v2;
    x2 = x2 - w * v3;
}

inline void reflect2(double& x0, double& x1, double v2, double tau) noexcept {
    const double sum = x0 + v2 * x1;
    const double w = sum * tau;
    x0 = x0 - w;
    x1 = x1 - w * v2;
}

// Left application to rows (r0, r1[, r2]) over `len` columns, through the form's kernel (the 512-bit
// form takes the last columns as one masked step, the others four and then one at a time).
inline void reflect_rows(const sabrik::ChainKernels& kernels, const SmallReflector& p, double* r0, double* r1,
                         double* r2, std::size_t len) noexcept {
    if (len != 0) kernels.reflect_rows(p, r0, r1, r2, len);
}

// Right application to columns k..k+size−1 over rows [row0, row1].
void reflect_columns(const SmallReflector& p, WorkMatrix& h, std::size_t k, std::size_t row0,
                     std::size_t row1) noexcept {
    for (std::size_t r = row0; r <= row1; ++r) {
        double* x = h.row(r) + k;
        if (p.size == 3)
            reflect3(x[0], x[1], x[2], p.v2, p.v3, p.tau);
        else
            reflect2(x[0], x[1], p.v2, p.tau);
    }
}

// The bulge column (or the starting vector), reflected; the subdiagonal updated. Returns the
// reflector, with size 0 when there is none.
SmallReflector next_reflector(WorkMatrix& h, const BulgeWindow& win, std::size_t k, const std::array<double, 3>& v) {
    const unsigned size = static_cast<unsigned>(std::min<std::size_t>(3, win.i - k + 1));
    double x, y, z = 0.0;
    if (k == win.m) {
        x = v[0];
        y = v[1];
        z = size == 3 ? v[2] : 0.0;
    } else {
        x = h(k, k - 1);
        y = h(k + 1, k - 1);
        if (size == 3) z = h(k + 2, k - 1);
    }
    const auto r = small_reflector(x, y, z, size);
    if (!r) return SmallReflector{0.0, 0.0, 0.0, 0};
    if (k > win.m) {
        h(k, k - 1) = r->beta;
        h(k + 1, k - 1) = 0.0;
        if (size == 3) h(k + 2, k - 1) = 0.0;
    } else if (win.m > win.l) {
        h(k, k - 1) = h(k, k - 1) * (1.0 - r->reflector.tau);
    }
    return r->reflector;
}

// The plain order. Each step is first carried through the entries the next step reads, with the
// values in registers: the left application to the reflector's own columns k..k+size−1, then the
// right application to rows k..min(k+3, i), whose first entries are the next bulge column. Only
// then follow the rest of the left application (columns beyond), the right application to the rows
// above k and Qᵀ, work the next step does not wait for. Every entry sees the same operations in the
// same order as in one pass per application (left first).
void chase_plain(WorkMatrix& h, WorkMatrix* qt, Road road, const BulgeWindow& win, const std::array<double, 3>& v) {
    const std::size_t n = h.rows();
    const bool schur = road == Road::SchurForm;
    const sabrik::ChainKernels& kernels = sabrik::kernels().f64.chain;
    const std::size_t col_end = schur ? n : win.i + 1;
    const std::size_t top = schur ? 0 : win.l;
    // The bulge column H[k..k+2, k−1] as the step before left it, when it built a reflector.
    bool carried = false;
    double cx = 0.0, cy = 0.0, cz = 0.0;
    for (std::size_t k = win.m; k < win.i; ++k) {
        const unsigned size = static_cast<unsigned>(std::min<std::size_t>(3, win.i - k + 1));
        double x, y, z = 0.0;
        if (k == win.m) {
            x = v[0];
            y = v[1];
            z = size == 3 ? v[2] : 0.0;
        } else if (carried) {
            x = cx;
            y = cy;
            if (size == 3) z = cz;
        } else {
            x = h(k, k - 1);
            y = h(k + 1, k - 1);
            if (size == 3) z = h(k + 2, k - 1);
        }
        double v2, v3, tau, beta;
        carried = false;
        if (!small_reflector_values(x, y, z, size, v2, v3, tau, beta)) continue;
        const SmallReflector p{v2, v3, tau, size};  // for the kernels
        if (k > win.m) {
            h(k, k - 1) = beta;
            h(k + 1, k - 1) = 0.0;
            if (size == 3) h(k + 2, k - 1) = 0.0;
        } else if (win.m > win.l) {
            h(k, k - 1) = h(k, k - 1) * (1.0 - tau);
        }
        double* r0 = h.row(k) + k;
        double* r1 = h.row(k + 1) + k;
        double* r2 = size == 3 ? h.row(k + 2) + k : nullptr;
        if (size == 3) {
            double a00 = r0[0], a01 = r0[1], a02 = r0[2];
            double a10 = r1[0], a11 = r1[1], a12 = r1[2];
            double a20 = r2[0], a21 = r2[1], a22 = r2[2];
            reflect3(a00, a10, a20, v2, v3, tau);
            reflect3(a01, a11, a21, v2, v3, tau);
            reflect3(a02, a12, a22, v2, v3, tau);
            reflect3(a00, a01, a02, v2, v3, tau);
            reflect3(a10, a11, a12, v2, v3, tau);
            reflect3(a20, a21, a22, v2, v3, tau);
            if (k + 3 <= win.i) {
                double* r3 = h.row(k + 3) + k;
                double a30 = r3[0], a31 = r3[1], a32 = r3[2];
                reflect3(a30, a31, a32, v2, v3, tau);
                r3[0] = a30;
                r3[1] = a31;
                r3[2] = a32;
                cz = a30;
            }
            r0[0] = a00;
            r0[1] = a01;
            r0[2] = a02;
            r1[0] = a10;
            r1[1] = a11;
            r1[2] = a12;
            r2[0] = a20;
            r2[1] = a21;
            r2[2] = a22;
            cx = a10;
            cy = a20;
            carried = true;
        } else {
            double a00 = r0[0], a01 = r0[1];
            double a10 = r1[0], a11 = r1[1];
            reflect2(a00, a10, v2, tau);
            reflect2(a01, a11, v2, tau);
            reflect2(a00, a01, v2, tau);
            reflect2(a10, a11, v2, tau);
            r0[0] = a00;
            r0[1] = a01;
            r1[0] = a10;
            r1[1] = a11;
        }
        reflect_rows(kernels, p, r0 + size, r1 + size, size == 3 ? r2 + size : nullptr, col_end - k - size);
        if (k >= top + 4)
            kernels.reflect_columns(p, h.row(top) + k, n, k - top, n - k);
        else if (k > top)
            reflect_columns(p, h, k, top, k - 1);
        if (qt != nullptr) {
            double* q2 = p.size == 3 ? qt->row(k + 2) : nullptr;
            reflect_rows(kernels, p, qt->row(k), qt->row(k + 1), q2, n);
        }
    }
}

void chase_deferred(WorkMatrix& h, WorkMatrix* qt, Road road, const BulgeWindow& win, const std::array<double, 3>& v,
                    ChaseWorkspace& ws) {
    const std::size_t n = h.rows();
    const bool schur = road == Road::SchurForm;
    const sabrik::ChainKernels& kernels = sabrik::kernels().f64.chain;
    ws.chain.clear();
    for (std::size_t k = win.m; k < win.i; ++k) {
        const SmallReflector p = next_reflector(h, win, k, v);
        ws.chain.push_back(p);
        if (p.size == 0) continue;
        double* r2 = p.size == 3 ? h.row(k + 2) + k : nullptr;
        reflect_rows(kernels, p, h.row(k) + k, h.row(k + 1) + k, r2, win.i + 1 - k);
        reflect_columns(p, h, k, k, std::min(k + 3, win.i));
    }
    const std::size_t count = ws.chain.size();
    if (schur && win.i + 1 < n)
        kernels.apply_chain(h.row(win.m) + win.i + 1, n, ws.chain.data(), count, 0, n - win.i - 1);
    // Rows above i−1 take deferred right applications (row i−1 and i had all of theirs at once).
    ws.panel.resize(sabrik::CHAIN_PANEL_ROWS * (count + 1));
    kernels.apply_chain_to_rows(h.data(), n, schur ? 0 : win.l, win.i - 1, win.m, ws.chain.data(), count,
                                ws.panel.data());
    if (qt != nullptr) kernels.apply_chain(qt->row(win.m), n, ws.chain.data(), count, 0, n);
}

}  // namespace

std::optional<SmallReflection> make_small_reflector(double x, double y, double z, unsigned size) noexcept {
    return small_reflector(x, y, z, size);
}

void chase_bulge(WorkMatrix& h, WorkMatrix* qt, Road road, const BulgeWindow& win, const std::array<double, 3>& v,
                 ChaseWorkspace& ws, bool deferred) {
    if (deferred)
        chase_deferred(h, qt, road, win, v, ws);
    else
        chase_plain(h, qt, road, win, v);
}

}  // namespace ruva::linalg::schur
