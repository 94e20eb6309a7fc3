// The small-order LU steps (sabrik/lu/lu_steps.hpp) and the finiteness check (sabrik/lu/all_finite.hpp),
// compiled with this form's flags.
#include "sabrik/forms.hpp"
#include "sabrik/lu/all_finite.hpp"
#include "sabrik/lu/lu_steps.hpp"

namespace sabrik::portable {

std::size_t lu_steps(double* w, std::size_t n, std::uint64_t* perm, std::size_t* exchanges) noexcept {
    return lu_steps_detail::lu_steps(w, n, perm, exchanges);
}

bool all_finite(const double* x, std::size_t len) noexcept { return all_finite_detail::all_finite(x, len); }

}  // namespace sabrik::portable
