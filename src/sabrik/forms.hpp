// The bodies of every instruction-set form, declared once for all forms with the signatures of the
// dispatch table (kernels.hpp). Only the files that define the bodies and kernels.cpp, which puts
// them into the tables, include this header; everyone else calls through kernels() or
// form_kernels(), which never hand out a form the processor lacks.
#pragma once

#include "sabrik/kernels.hpp"

// The matrix kernels of one element type (sabrik/gemm): one declaration each.
#define SABRIK_DECLARE_MATRIX_KERNELS(T)             \
    MatrixKernels<T>::Gemm gemm;                     \
    MatrixKernels<T>::PanelUpdate gemm_panel_update; \
    MatrixKernels<T>::Rank1Update gemm_rank1_update; \
    MatrixKernels<T>::Product product;               \
    MatrixKernels<T>::PackB pack_b_panels;           \
    MatrixKernels<T>::PackedRows packed_rows;

// The chain kernels of the bulge chase (sabrik/chain).
#define SABRIK_DECLARE_CHAIN_KERNELS                    \
    ChainKernels::ReflectRows chain_reflect_rows;       \
    ChainKernels::ReflectColumns chain_reflect_columns; \
    ChainKernels::ApplyChain apply_chain;               \
    ChainKernels::ApplyChainToRows apply_chain_to_rows; \
    ChainKernels::ScreenStartRows screen_start_rows;

// One line per kernel; each form defines all of them in its namespace.
#define SABRIK_DECLARE_FORM(form)                                    \
    namespace form {                                                 \
    ElementKernels<float>::Binary add, sub, mul, div;                \
    ElementKernels<float>::Dot dot;                                  \
    ElementKernels<double>::Dot dot;                                 \
    ElementKernels<float>::Axpy axpy;                                \
    ElementKernels<double>::Axpy axpy;                               \
    ElementKernels<float>::Sum sum;                                  \
    ElementKernels<double>::Reduction abs_sum, max_abs;              \
    ElementKernels<double>::Gemv gemv, gemv_transpose;               \
    ElementKernels<double>::ValuesLeft values_left;                  \
    ElementKernels<double>::ValuesRight values_right;                \
    ElementKernels<double>::ValuesRightLeft values_right_left;       \
    ElementKernels<double>::ValuesProductNext values_product_next;   \
    ElementKernels<double>::RotateRows rotate_rows;                  \
    ElementKernels<double>::RotateRows rotate_rows_wide;             \
    ElementKernels<double>::ReflectRows reflect_rows;                \
    SABRIK_DECLARE_MATRIX_KERNELS(float)                             \
    SABRIK_DECLARE_MATRIX_KERNELS(double)                            \
    ElementKernels<double>::Dots dots;                               \
    ElementKernels<double>::ForwardSums forward_sums;                \
    ElementKernels<double>::SubtractScaledRows subtract_scaled_rows; \
    ElementKernels<double>::ReflectRounded reflect_rounded;          \
    ElementKernels<double>::ReflectRoundedPair reflect_rounded_pair; \
    ElementKernels<double>::ReflectFusedPair reflect_fused_pair;     \
    ElementKernels<double>::ReflectRightPair reflect_right_pair;     \
    SABRIK_DECLARE_CHAIN_KERNELS                                     \
    ElementKernels<double>::BestQualifying best_qualifying;          \
    ElementKernels<double>::LargestPositive largest_positive;        \
    ElementKernels<double>::JacobiRotate jacobi_rotate;              \
    ElementKernels<double>::JacobiIterate jacobi_iterate;            \
    ElementKernels<double>::LuSteps lu_steps;                        \
    ElementKernels<double>::UnitSolves unit_solves;                  \
    ElementKernels<double>::LuSubstitute lu_substitute;              \
    ElementKernels<double>::AllFinite all_finite;                    \
    ElementKernels<double>::FusedColumnSum fused_column_sum;         \
    }

namespace sabrik {

SABRIK_DECLARE_FORM(avx512)
SABRIK_DECLARE_FORM(avx2)
SABRIK_DECLARE_FORM(portable)

// The packed path's panel width and tile height of each form's matrix kernels (the form file
// checks them against its shapes).
struct MatrixShape {
    std::size_t panel_width, tile_rows;
};
namespace avx512 {
inline constexpr MatrixShape MATRIX_F32{48, 8}, MATRIX_F64{24, 8};
}
namespace avx2 {
inline constexpr MatrixShape MATRIX_F32{16, 6}, MATRIX_F64{8, 6};
}
namespace portable {
inline constexpr MatrixShape MATRIX_F32{4, 4}, MATRIX_F64{4, 4};
}

// Bodies that only the portable form has; the vector forms' tables name them too.
namespace portable {
ElementKernels<double>::Reduction sum;
ElementKernels<double>::StreamKron stream_kron;
}  // namespace portable

}  // namespace sabrik

#undef SABRIK_DECLARE_FORM
#undef SABRIK_DECLARE_MATRIX_KERNELS
#undef SABRIK_DECLARE_CHAIN_KERNELS
