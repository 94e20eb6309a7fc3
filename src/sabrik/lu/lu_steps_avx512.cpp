// The small-order LU steps (sabrik/lu/lu_steps.hpp), compiled with this form's flags.
#include "sabrik/forms.hpp"
#include "sabrik/lu/lu_steps.hpp"

namespace sabrik::avx512 {

std::size_t lu_steps(double* w, std::size_t n, std::uint64_t* perm, std::size_t* exchanges) noexcept {
    return lu_steps_detail::lu_steps(w, n, perm, exchanges);
}

}  // namespace sabrik::avx512
