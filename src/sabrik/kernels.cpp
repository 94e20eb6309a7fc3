// The three form tables side by side, and the choice among them.
//
// The tables are constant data (addresses of functions, no code runs to build them), so they are
// ready before any static initialiser could call through them. Taking the address of a form's
// body executes none of its instructions; only form_kernels() decides which table may be used.
#include "sabrik/kernels.hpp"

#include "sabrik/forms.hpp"

namespace sabrik {

namespace {

// The matrix kernels of one form and element type.
#define SABRIK_MATRIX_ENTRY(form, T, shape)                                         \
    MatrixKernels<T> {                                                              \
        .gemm = form::gemm, .gemm_panel_update = form::gemm_panel_update,           \
        .gemm_rank1_update = form::gemm_rank1_update, .product = form::product,     \
        .panel_width = form::shape.panel_width, .tile_rows = form::shape.tile_rows, \
        .pack_b_panels = form::pack_b_panels, .packed_rows = form::packed_rows      \
    }

// The chain kernels of one form.
#define SABRIK_CHAIN_ENTRY(form)                                                                  \
    ChainKernels {                                                                                \
        .reflect_rows = form::chain_reflect_rows, .reflect_columns = form::chain_reflect_columns, \
        .apply_chain = form::apply_chain, .apply_chain_to_rows = form::apply_chain_to_rows,       \
        .screen_start_rows = form::screen_start_rows                                              \
    }

// Binds each kernel slot to a function of one instruction-set form, then hands callers a whole
// table, so that one lookup settles the form for every kernel. The three tables have static
// storage and never change, so references and pointers to them stay valid for the whole run.
// table_of maps a form to its table without asking whether the processor can run it. form_kernels
// adds that check for a form the caller names, while kernels relies on kernel_form having chosen a
// supported one. In this table the double-precision sum and stream_kron come from the portable
// form, though the single-precision sum is the 512-bit one.
constinit const Kernels AVX512{
    .form = KernelForm::Avx512,
    .f32 = {.add = avx512::add,
            .sub = avx512::sub,
            .mul = avx512::mul,
            .div = avx512::div,
            .dot = avx512::dot,
            .axpy = avx512::axpy,
            .sum = avx512::sum,
            .matrix = SABRIK_MATRIX_ENTRY(avx512, float, MATRIX_F32)},
    .f64 = {.dot = avx512::dot,
            .axpy = avx512::axpy,
            .sum = portable::sum,
            .abs_sum = avx512::abs_sum,
            .max_abs = avx512::max_abs,
            .stream_kron = portable::stream_kron,
            .gemv = avx512::gemv,
            .gemv_transpose = avx512::gemv_transpose,
            .values_left = avx512::values_left,
            .values_right = avx512::values_right,
            .values_right_left = avx512::values_right_left,
            .values_product_next = avx512::values_product_next,
            .rotate_rows = avx512::rotate_rows,
            .rotate_rows_wide = avx512::rotate_rows_wide,
            .reflect_rows = avx512::reflect_rows,
            .matrix = SABRIK_MATRIX_ENTRY(avx512, double, MATRIX_F64),
            .dots = avx512::dots,
            .forward_sums = avx512::forward_sums,
            .subtract_scaled_rows = avx512::subtract_scaled_rows,
            .reflect_rounded = avx512::reflect_rounded,
            .reflect_rounded_pair = avx512::reflect_rounded_pair,
            .reflect_fused_pair = avx512::reflect_fused_pair,
            .reflect_right_pair = avx512::reflect_right_pair,
            .best_qualifying = avx512::best_qualifying,
            .largest_positive = avx512::largest_positive,
            .jacobi_rotate = avx512::jacobi_rotate,
            .jacobi_iterate = avx512::jacobi_iterate,
            .chain = SABRIK_CHAIN_ENTRY(avx512),
            .lu_steps = avx512::lu_steps,
            .unit_solves = avx512::unit_solves,
            .lu_substitute = avx512::lu_substitute,
            .all_finite = avx512::all_finite,
            .fused_column_sum = avx512::fused_column_sum},
};

// Takes the same two double-precision slots, sum and stream_kron, from the portable form as the
// 512-bit table does, so those two run the same function whichever table is chosen. Names such as
// dot and axpy appear under both f32 and f64; the type of the slot picks the overload, so a kernel
// whose signature no longer matches its slot stops the build.
constinit const Kernels AVX2{
    .form = KernelForm::Avx2,
    .f32 = {.add = avx2::add,
            .sub = avx2::sub,
            .mul = avx2::mul,
            .div = avx2::div,
            .dot = avx2::dot,
            .axpy = avx2::axpy,
            .sum = avx2::sum,
            .matrix = SABRIK_MATRIX_ENTRY(avx2, float, MATRIX_F32)},
    .f64 = {.dot = avx2::dot,
            .axpy = avx2::axpy,
            .sum = portable::sum,
            .abs_sum = avx2::abs_sum,
            .max_abs = avx2::max_abs,
            .stream_kron = portable::stream_kron,
            .gemv = avx2::gemv,
            .gemv_transpose = avx2::gemv_transpose,
            .values_left = avx2::values_left,
            .values_right = avx2::values_right,
            .values_right_left = avx2::values_right_left,
            .values_product_next = avx2::values_product_next,
            .rotate_rows = avx2::rotate_rows,
            .rotate_rows_wide = avx2::rotate_rows_wide,
            .reflect_rows = avx2::reflect_rows,
            .matrix = SABRIK_MATRIX_ENTRY(avx2, double, MATRIX_F64),
            .dots = avx2::dots,
            .forward_sums = avx2::forward_sums,
            .subtract_scaled_rows = avx2::subtract_scaled_rows,
            .reflect_rounded = avx2::reflect_rounded,
            .reflect_rounded_pair = avx2::reflect_rounded_pair,
            .reflect_fused_pair = avx2::reflect_fused_pair,
            .reflect_right_pair = avx2::reflect_right_pair,
            .best_qualifying = avx2::best_qualifying,
            .largest_positive = avx2::largest_positive,
            .jacobi_rotate = avx2::jacobi_rotate,
            .jacobi_iterate = avx2::jacobi_iterate,
            .chain = SABRIK_CHAIN_ENTRY(avx2),
            .lu_steps = avx2::lu_steps,
            .unit_solves = avx2::unit_solves,
            .lu_substitute = avx2::lu_substitute,
            .all_finite = avx2::all_finite,
            .fused_column_sum = avx2::fused_column_sum},
};

// The table that must work on every processor, so each slot stays within the portable namespace;
// an entry from another form here could execute an instruction the processor lacks. The
// initialisers have to follow the order in which the members are declared. A function pointer left
// out of the list would not necessarily stop the build: without a default of its own it would be
// null, and would fail only when called. A new kernel therefore needs its line in all three
// tables.
constinit const Kernels PORTABLE{
    .form = KernelForm::Portable,
    .f32 = {.add = portable::add,
            .sub = portable::sub,
            .mul = portable::mul,
            .div = portable::div,
            .dot = portable::dot,
            .axpy = portable::axpy,
            .sum = portable::sum,
            .matrix = SABRIK_MATRIX_ENTRY(portable, float, MATRIX_F32)},
    .f64 = {.dot = portable::dot,
            .axpy = portable::axpy,
            .sum = portable::sum,
            .abs_sum = portable::abs_sum,
            .max_abs = portable::max_abs,
            .stream_kron = portable::stream_kron,
            .gemv = portable::gemv,
            .gemv_transpose = portable::gemv_transpose,
            .values_left = portable::values_left,
            .values_right = portable::values_right,
            .values_right_left = portable::values_right_left,
            .values_product_next = portable::values_product_next,
            .rotate_rows = portable::rotate_rows,
            .rotate_rows_wide = portable::rotate_rows_wide,
            .reflect_rows = portable::reflect_rows,
            .matrix = SABRIK_MATRIX_ENTRY(portable, double, MATRIX_F64),
            .dots = portable::dots,
            .forward_sums = portable::forward_sums,
            .subtract_scaled_rows = portable::subtract_scaled_rows,
            .reflect_rounded = portable::reflect_rounded,
            .reflect_rounded_pair = portable::reflect_rounded_pair,
            .reflect_fused_pair = portable::reflect_fused_pair,
            .reflect_right_pair = portable::reflect_right_pair,
            .best_qualifying = portable::best_qualifying,
            .largest_positive = portable::largest_positive,
            .jacobi_rotate = portable::jacobi_rotate,
            .jacobi_iterate = portable::jacobi_iterate,
            .chain = SABRIK_CHAIN_ENTRY(portable),
            .lu_steps = portable::lu_steps,
            .unit_solves = portable::unit_solves,
            .lu_substitute = portable::lu_substitute,
            .all_finite = portable::all_finite,
            .fused_column_sum = portable::fused_column_sum},
};

#undef SABRIK_MATRIX_ENTRY
#undef SABRIK_CHAIN_ENTRY

// Does not test the processor, so a caller must know that the form is supported before calling
// through the result. Repeated calls with one form return the same object, which is why
// form_kernels may take its address.
const Kernels& table_of(KernelForm form) noexcept {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a form is added.
    switch (form) {
        case KernelForm::Avx512: return AVX512;
        case KernelForm::Avx2: return AVX2;
        // Leaves the switch so that the portable table is also the answer for a value outside the
        // enumerators, and every path returns a table.
        case KernelForm::Portable: break;
    }
    return PORTABLE;
}

}  // namespace

// Lets a caller ask for a particular form, for instance to compare forms on one machine. The
// result is null when the processor cannot run that form, so it must be tested before use; for the
// portable form it is never null. On a processor with AVX2 and FMA but no AVX-512F, asking for
// Avx512 gives null, and asking for Avx2 or Portable gives the matching table.
const Kernels* form_kernels(KernelForm form) noexcept {
    // The support test comes first, so the address of a table the processor cannot run is never
    // handed out. A value outside the enumerators also gives null, because form_supported returns
    // false for it.
    return form_supported(form, cpu_features()) ? &table_of(form) : nullptr;
}

// No support test is needed here, because kernel_form returns a vector form only after
// form_supported accepts it, and otherwise the portable one. With AVX2 and FMA but no AVX-512F, it
// rejects Avx512, accepts Avx2, and the reference binds to the AVX2 table.
const Kernels& kernels() noexcept {
    // Function-local static: decided exactly once even when first used from several threads.
    static const Kernels& chosen = table_of(kernel_form());
    // Every call returns the same table, so a caller may keep the reference, and results from
    // separate calls never mix forms.
    return chosen;
}

}  // namespace sabrik
