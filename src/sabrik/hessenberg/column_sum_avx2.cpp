// The fused column sum of the Hessenberg reduction (sabrik/hessenberg/column_sum.hpp), compiled with
// this form's flags.
#include "sabrik/forms.hpp"
#include "sabrik/hessenberg/column_sum.hpp"

namespace sabrik::avx2 {

double fused_column_sum(const double* v, const double* x, std::size_t ld, std::size_t len) noexcept {
    return column_sum_detail::fused_column_sum(v, x, ld, len);
}

}  // namespace sabrik::avx2
