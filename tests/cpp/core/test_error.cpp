/*
 * Pins, character for character, the texts that errors and floating-point values turn into, so a
 * change of wording or number format fails here. Each error has a display form for reading and a
 * debug form that names the variant and its fields. The debug form is also what a failed expect()
 * carries in its stop message. Variant numbering and the round trip of printed doubles are checked
 * separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ruva/core/error.hpp"

namespace ruva {
namespace {

struct DisplayCase {
    ArrayError error;
    const char* display;
    const char* debug;
};

TEST(ArrayErrorTest, DisplayAndDebugTexts) {
    // Display prints a reason as it stands, while debug wraps it in quotes and escapes the inner
    // ones. The last row keeps an empty shape, [], distinct from a shape with one zero extent,
    // [0].
    const DisplayCase cases[] = {
        {OutOfBounds{{2, 0}, {2, 2}}, "Index out of bounds: index [2, 0], shape [2, 2]",
         "OutOfBounds { index: [2, 0], shape: [2, 2] }"},
        {IncompatibleSlice{{0, 7}, {5}}, "Incompatible slice: range (0, 7), shape [5]",
         "IncompatibleSlice { range: (0, 7), shape: [5] }"},
        {ShapeMismatch{{3}, {4}}, "Shape mismatch: lhs [3], rhs [4]", "ShapeMismatch { lhs: [3], rhs: [4] }"},
        {IncompatibleBroadcast{{2, 3}, {1, 3}}, "Incompatible broadcast: from [2, 3] to [1, 3]",
         "IncompatibleBroadcast { from: [2, 3], to: [1, 3] }"},
        {Overflow{"layout shape product"}, "Arithmetic overflow in layout calculations: layout shape product",
         "Overflow { reason: \"layout shape product\" }"},
        {StorageError{"a \"quoted\" reason"}, "Storage error: a \"quoted\" reason",
         "StorageError { reason: \"a \\\"quoted\\\" reason\" }"},
        {ConvergenceError{75, 0.25, 0.000001},
         "Solver did not converge after 75 iterations (residual 0.25, tolerance 0.000001)",
         "ConvergenceError { max_iters: 75, residual: 0.25, tol: 0.000001 }"},
        {CountRange{{5, "i32"}}, "Element count conversion failed",
         "CountRange(CountRangeError { count: 5, target: \"i32\" })"},
        {InvalidInput{"x"}, "Invalid input: x", "InvalidInput(\"x\")"},
        {NumericalBreakdown{"zero pivot"}, "Numerical breakdown: zero pivot", "NumericalBreakdown(\"zero pivot\")"},
        {NotPositiveDefinite{"pivot 1"}, "Matrix is not positive definite: pivot 1",
         "NotPositiveDefinite { detail: \"pivot 1\" }"},
        {ShapeMismatch{{}, {0}}, "Shape mismatch: lhs [], rhs [0]", "ShapeMismatch { lhs: [], rhs: [0] }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// The numbers are positions counted from zero, so inserting or reordering a variant before one of
// these three shifts its value and fails the test.
TEST(ArrayErrorTest, DiscriminantsFollowVariantOrder) {
    EXPECT_EQ(ArrayError(OutOfBounds{}).discriminant(), 0u);
    EXPECT_EQ(ArrayError(StorageError{}).discriminant(), 5u);
    EXPECT_EQ(ArrayError(NotPositiveDefinite{}).discriminant(), 10u);
}

TEST(FormatFloatTest, ShortestRoundTripPlainDecimal) {
    const std::pair<double, std::string> cases[] = {
        {0.5, "0.5"},
        {1.0, "1"},
        {0.000001, "0.000001"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1e20, "100000000000000000000"},
        {123.456, "123.456"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // Only the texts are compared, which lets NaN sit in the table although it equals nothing, and
    // lets -0.0 be told from 0.0 by its sign.
    for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text) << value;

    // The 1 of 1e-300 stands at decimal place 300, hence 299 zeros before it.
    const std::string tiny = format_float(1e-300);
    EXPECT_EQ(tiny, "0." + std::string(299, '0') + "1");
    // Every printed value reads back to the same double.
    for (double v : {1.0 / 3.0, 2.0 / 3.0, 1e-7, 6.02214076e23, 5e-324, 1.7976931348623157e308}) {
        // The inputs include the smallest subnormal and the largest finite double; equality is
        // exact, with no tolerance.
        const std::string s = format_float(v);
        EXPECT_EQ(s.find('e'), std::string::npos) << s;
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    }
}

TEST(ExpectTest, FailureStopsWithDebugForm) {
    Result<int> bad = fail(ShapeMismatch{{1}, {2}});
    try {
        // expect() must leave by throwing; if it returns, FAIL() on the next line reports it.
        expect(std::move(bad), "invariant: shapes agree");
        FAIL() << "expected a stop";
    } catch (const InternalStop& stop) {
        EXPECT_EQ(stop.message(), "invariant: shapes agree: ShapeMismatch { lhs: [1], rhs: [2] }");
    }
}

}  // namespace
}  // namespace ruva
