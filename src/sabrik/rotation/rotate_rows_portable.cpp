// Portable form of the row rotations: pairs of lanes in plain C++ (the baseline instruction set
// carries them in 128-bit registers), strips of 8 columns; a single last column is a pair with
// one lane masked.
#include "sabrik/forms.hpp"
#include "sabrik/rotation/rotate_rows.hpp"
#include "sabrik/rotation/rotate_rows_body.hpp"

namespace sabrik::portable {

namespace {

struct Lanes {
    struct V {
        double v[2];
    };
    static constexpr std::size_t W = 2;
    static V load(const double* p) { return {{p[0], p[1]}}; }
    static V maskz_load(std::size_t, const double* p) { return {{p[0], 0.0}}; }  // r = 1 is the only tail
    static void store(double* p, V x) {
        p[0] = x.v[0];
        p[1] = x.v[1];
    }
    static void mask_store(std::size_t, double* p, V x) { p[0] = x.v[0]; }
    static V set1(double x) { return {{x, x}}; }
    static V mul(V a, V b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
    static V add(V a, V b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
    static V sub(V a, V b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
};

}  // namespace

RotateStatus rotate_rows(std::span<const RowRotation> seq, std::span<double> data, std::size_t rows, std::size_t stride,
                         std::size_t width) {
    return checked_rotate_rows<Lanes>(seq, data, rows, stride, width);
}

RotateStatus rotate_rows_wide(std::span<const RowRotation> seq, std::span<double> data, std::size_t rows,
                              std::size_t stride, std::size_t width) {
    return checked_rotate_rows<Lanes, true>(seq, data, rows, stride, width);
}

}  // namespace sabrik::portable
