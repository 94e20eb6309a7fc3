/*
 * Turns array errors into text and compares them. Both text forms of an ArrayError visit the
 * stored variant and build a string from the payload it holds, using the shape, range and float
 * formatters here. The display form is the one meant for users, while the debug form spells out
 * the variant name and fields and is what `expect` puts in its stop message. The payload equality
 * operators at the end serve the defaulted comparison of ArrayError, which compares its variant
 * member.
 */
#include "ruva/core/error.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace ruva {

// The separator goes before each element except the first, so an empty shape gives "[]" and a
// single axis gives "[3]" with no trailing comma.
std::string format_shape(const ShapeList& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(shape[i]);
    }
    out += ']';
    return out;
}

// The shortest digit string that reads back to the same double, written in plain decimal
// notation (never with an exponent): 0.5, 1, 0.000001, 100000000000000000000.
std::string format_float(double value) {
    // Non-finite values must leave here: to_chars writes them without an exponent, and the parsing
    // below relies on finding an 'e'.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // With no precision argument, to_chars picks the fewest digits that round-trip. A double then
    // needs at most 24 characters (sign, 17 digits, point, and an exponent such as e-308), so the
    // buffer is large enough.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (res.ec != std::errc{}) stop("a Display implementation returned an error unexpectedly");
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    // The sign is moved to the output first so that only digits remain to be placed. Negative zero
    // keeps its sign and prints as "-0".
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e_pos = text.find('e');
    std::string digits;
    // Dropping the point leaves the bare significant digits: "1.25e+01" gives "125".
    for (char c : text.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = text.substr(e_pos + 1);
    // from_chars accepts a minus sign but not a plus. Without this step "+20" would fail to parse
    // and the exponent would stay 0.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // value = 0.d1d2d3... * 10^(exponent + 1); point_pos counts the digits before the point.
    const int point_pos = exponent + 1;
    const int ndigits = static_cast<int>(digits.size());
    // Values below 1: 0.000001 has digits "1" and exponent -6, so point_pos is -5 and five zeros
    // go between the point and the digit.
    if (point_pos <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point_pos), '0');
        out += digits;
    } else if (point_pos >= ndigits) {
        // Whole numbers: 1e20 has one digit and point_pos 21, so 20 zeros follow. Nothing is added
        // for 1, which prints without a point.
        out += digits;
        out.append(static_cast<std::size_t>(point_pos - ndigits), '0');
    } else {
        // Here the point falls strictly inside the digits, so both sides are non-empty: "125" with
        // point_pos 2 gives "12.5".
        out += digits.substr(0, static_cast<std::size_t>(point_pos));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point_pos));
    }
    return out;
}

namespace {

// Merges a set of lambdas into one callable for std::visit. The using-declaration puts their call
// operators into a single overload set; without it the call would be ambiguous between the bases.
template <class... F>
struct Visitor : F... {
    using F::operator()...;
};

std::string range_text(std::pair<std::size_t, std::size_t> r) {
    std::string out = "(";
    out += std::to_string(r.first);
    out += ", ";
    out += std::to_string(r.second);
    out += ')';
    return out;
}

}  // namespace

std::string ArrayError::display() const {
    // std::visit requires the same return type from every handler, which is why the handler
    // returning a fixed text wraps it in std::string. An alternative that no handler accepts is a
    // compile error.
    return std::visit(
        Visitor{
            [](const OutOfBounds& e) {
                return "Index out of bounds: index " + format_shape(e.index) + ", shape " + format_shape(e.shape);
            },
            [](const IncompatibleSlice& e) {
                return "Incompatible slice: range " + range_text(e.range) + ", shape " + format_shape(e.shape);
            },
            [](const ShapeMismatch& e) {
                return "Shape mismatch: lhs " + format_shape(e.lhs) + ", rhs " + format_shape(e.rhs);
            },
            [](const IncompatibleBroadcast& e) {
                return "Incompatible broadcast: from " + format_shape(e.from) + " to " + format_shape(e.to);
            },
            [](const Overflow& e) { return std::string("Arithmetic overflow in layout calculations: ") + e.reason; },
            [](const StorageError& e) { return "Storage error: " + e.reason; },
            [](const ConvergenceError& e) {
                return "Solver did not converge after " + std::to_string(e.max_iters) + " iterations (residual " +
                       format_float(e.residual) + ", tolerance " + format_float(e.tol) + ")";
            },
            [](const CountRange&) { return std::string("Element count conversion failed"); },
            [](const InvalidInput& e) { return "Invalid input: " + e.text; },
            [](const NumericalBreakdown& e) { return "Numerical breakdown: " + e.text; },
            [](const NotPositiveDefinite& e) { return "Matrix is not positive definite: " + e.detail; },
        },
        kind_);
}

// Text payloads go through quote_debug, which adds quotes and escapes, while shapes and numbers
// are written bare. Unlike display, this form also shows the count and target of a CountRange.
std::string ArrayError::debug() const {
    return std::visit(
        Visitor{
            [](const OutOfBounds& e) {
                return "OutOfBounds { index: " + format_shape(e.index) + ", shape: " + format_shape(e.shape) + " }";
            },
            [](const IncompatibleSlice& e) {
                return "IncompatibleSlice { range: " + range_text(e.range) + ", shape: " + format_shape(e.shape) + " }";
            },
            [](const ShapeMismatch& e) {
                return "ShapeMismatch { lhs: " + format_shape(e.lhs) + ", rhs: " + format_shape(e.rhs) + " }";
            },
            [](const IncompatibleBroadcast& e) {
                return "IncompatibleBroadcast { from: " + format_shape(e.from) + ", to: " + format_shape(e.to) + " }";
            },
            [](const Overflow& e) { return "Overflow { reason: " + quote_debug(e.reason) + " }"; },
            [](const StorageError& e) { return "StorageError { reason: " + quote_debug(e.reason) + " }"; },
            [](const ConvergenceError& e) {
                return "ConvergenceError { max_iters: " + std::to_string(e.max_iters) +
                       ", residual: " + format_float(e.residual) + ", tol: " + format_float(e.tol) + " }";
            },
            [](const CountRange& e) {
                return "CountRange(CountRangeError { count: " + std::to_string(e.error.count) +
                       ", target: " + quote_debug(e.error.target) + " })";
            },
            [](const InvalidInput& e) { return "InvalidInput(" + quote_debug(e.text) + ")"; },
            [](const NumericalBreakdown& e) { return "NumericalBreakdown(" + quote_debug(e.text) + ")"; },
            [](const NotPositiveDefinite& e) {
                return "NotPositiveDefinite { detail: " + quote_debug(e.detail) + " }";
            },
        },
        kind_);
}

bool operator==(const OutOfBounds& a, const OutOfBounds& b) { return a.index == b.index && a.shape == b.shape; }
bool operator==(const IncompatibleSlice& a, const IncompatibleSlice& b) {
    return a.range == b.range && a.shape == b.shape;
}
bool operator==(const ShapeMismatch& a, const ShapeMismatch& b) { return a.lhs == b.lhs && a.rhs == b.rhs; }
bool operator==(const IncompatibleBroadcast& a, const IncompatibleBroadcast& b) {
    return a.from == b.from && a.to == b.to;
}
// The reason is a C string, so its characters are compared: equal literals may have different
// addresses. strcmp needs both pointers to be non-null.
bool operator==(const Overflow& a, const Overflow& b) { return std::strcmp(a.reason, b.reason) == 0; }
bool operator==(const StorageError& a, const StorageError& b) { return a.reason == b.reason; }
bool operator==(const ConvergenceError& a, const ConvergenceError& b) {
    // The doubles are compared exactly, without a tolerance, so an error whose residual is NaN is
    // not equal even to itself.
    return a.max_iters == b.max_iters && a.residual == b.residual && a.tol == b.tol;
}
bool operator==(const CountRange& a, const CountRange& b) {
    return a.error.count == b.error.count && std::strcmp(a.error.target, b.error.target) == 0;
}
bool operator==(const InvalidInput& a, const InvalidInput& b) { return a.text == b.text; }
bool operator==(const NumericalBreakdown& a, const NumericalBreakdown& b) { return a.text == b.text; }
bool operator==(const NotPositiveDefinite& a, const NotPositiveDefinite& b) { return a.detail == b.detail; }

}  // namespace ruva
