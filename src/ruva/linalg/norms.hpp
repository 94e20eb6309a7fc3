// Entrywise matrix norms and the trace of float64 matrices.
//
// The norms treat the matrix as the collection of its entries ("2" and "1" are the vector norms of
// the entries, not induced norms) and apply no scaling: a sum of squares that overflows gives +inf.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ruva/core/array.hpp"

namespace ruva::linalg {

enum class NormOrder { Frobenius, AbsSum, MaxAbs };

// The unsupported-order failure; not an ArrayError. Displayed as "Unsupported norm order: TEXT".
struct UnsupportedNormOrder {
    std::string text;
    std::string display() const { return "Unsupported norm order: " + text; }
};

// "fro"/"2"/"l2" (and an omitted order), "1"/"l1", "max"/"inf"; compared byte for byte.
std::expected<NormOrder, UnsupportedNormOrder> parse_norm_order(std::string_view text);

Result<double> norm(const ArrayView<double, 2>& a, NormOrder order);

// Sum of the diagonal in strict sequence from the first element to the last.
Result<double> trace(const ArrayView<double, 2>& a);

}  // namespace ruva::linalg
