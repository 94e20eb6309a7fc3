/*
 * Computes entrywise norms and the trace of a strided matrix view. A contiguous view is reduced as
 * one run; any other goes row by row into an accumulator, as a slice when the column stride is 1
 * or -1 and element by element otherwise. The Frobenius root is taken once, after the last square
 * is added.
 */
#include "ruva/linalg/norms.hpp"

#include <cmath>

#include "ruva/ops/scalar.hpp"

namespace ruva::linalg {

std::expected<NormOrder, UnsupportedNormOrder> parse_norm_order(std::string_view text) {
    if (text == "fro" || text == "2" || text == "l2") return NormOrder::Frobenius;
    if (text == "1" || text == "l1") return NormOrder::AbsSum;
    if (text == "max" || text == "inf") return NormOrder::MaxAbs;
    // The error owns a copy of the text, so it may outlive the caller's view.
    return std::unexpected(UnsupportedNormOrder{std::string(text)});
}

namespace {

// Running value of one norm over runs and single elements.
struct NormAccumulator {
    NormOrder order;
    // Holds the sum of squares, not the norm, for Frobenius until finish() takes the root. Zero is
    // also a valid start for the maximum, as magnitudes are never negative.
    double value = 0.0;

    void add_run(std::span<const double> run) {
        switch (order) {
            case NormOrder::Frobenius: value = value + Scalar<double>::dot_slice(run, run); break;
            case NormOrder::AbsSum: value = value + Scalar<double>::abs_sum_slice(run); break;
            case NormOrder::MaxAbs: {
                const double m = Scalar<double>::max_abs_slice(run);
                if (m > value) value = m;
                break;
            }
        }
    }
    void add_element(double x) {
        switch (order) {
            case NormOrder::Frobenius: {
                const double sq = x * x;
                value = value + sq;
                break;
            }
            case NormOrder::AbsSum: value = value + std::fabs(x); break;
            case NormOrder::MaxAbs:
                // A NaN fails this comparison and leaves value as it was.
                if (std::fabs(x) > value) value = std::fabs(x);
                break;
        }
    }
    double finish() const { return order == NormOrder::Frobenius ? std::sqrt(value) : value; }
};

double whole_run(NormOrder order, std::span<const double> run) {
    switch (order) {
        case NormOrder::Frobenius: return std::sqrt(Scalar<double>::dot_slice(run, run));
        case NormOrder::AbsSum: return Scalar<double>::abs_sum_slice(run);
        case NormOrder::MaxAbs: return Scalar<double>::max_abs_slice(run);
    }
    // Reached only if order holds none of the three enumerators.
    return 0.0;
}

}  // namespace

Result<double> norm(const ArrayView<double, 2>& a, NormOrder order) {
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    const std::size_t rows = a.dim(0), cols = a.dim(1), n = rows * cols;
    // Returning here also keeps cols - 1 below from wrapping around when there are no columns.
    if (n == 0) return 0.0;
    // Column-major storage qualifies too, because an entrywise norm does not depend on which row
    // or column an entry belongs to.
    if ((is_c_contiguous(a.ref()) || is_f_contiguous(a.ref())) && range_inside(a.layout.offset, n, a.len))
        return whole_run(order, {a.data + a.layout.offset, n});

    NormAccumulator acc{order};
    const std::ptrdiff_t step = a.layout.strides[1];
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t idx[2] = {i, 0};
        RUVA_TRY_ASSIGN(const std::size_t start, index_to_offset(a.ref(), idx));
        if (step == 1 && range_inside(start, cols, a.len)) {
            acc.add_run({a.data + start, cols});
        } else if (step == -1 && start >= cols - 1) {
            // With stride -1 the row starts at its highest position, so the slice begins cols - 1
            // lower: start = 9 and cols = 4 cover positions 6 to 9. The entries are then read in
            // reverse column order.
            acc.add_run({a.data + (start - (cols - 1)), cols});
        } else {
            // Signed, so that a negative stride that runs below the storage shows up as pos < 0
            // and is stopped before the read.
            auto pos = static_cast<std::ptrdiff_t>(start);
            for (std::size_t j = 0; j < cols; ++j, pos += step) {
                if (pos < 0 || static_cast<std::size_t>(pos) >= a.len) stop_out_of_bounds(a.len, pos);
                acc.add_element(a.data[pos]);
            }
        }
    }
    return acc.finish();
}

Result<double> trace(const ArrayView<double, 2>& a) {
    const std::size_t rows = a.dim(0), cols = a.dim(1);
    if (rows != cols) return fail(ShapeMismatch{{rows, cols}, {rows, rows}});
    if (rows == 0) return 0.0;
    RUVA_TRY(validate_against_storage(a.ref(), a.len));
    // One step down the diagonal moves one row and one column: strides 3 and 1 give positions 0, 4
    // and 8 from the offset.
    const std::ptrdiff_t diag = a.layout.strides[0] + a.layout.strides[1];
    const double* p = a.data + a.layout.offset;
    double t = 0.0;
    for (std::size_t k = 0; k < rows; ++k) t = t + p[static_cast<std::ptrdiff_t>(k) * diag];
    return t;
}

}  // namespace ruva::linalg
