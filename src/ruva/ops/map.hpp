// Elementwise arithmetic of float32 matrices: out = a op b with b broadcast one way to the shape
// of out (NumPy's right-aligned rule; a must already have the output's shape).
//
// Two paths, chosen per call:
// - contiguous: equal shapes, equal strides and whole windows. One slice-kernel call on the calling
//   thread, or units of ELEMENTWISE_CHUNK elements over the executor when the traffic (12 bytes per
//   element) exceeds PARALLEL_THRESHOLD_BYTES.
// - strided: anything else (a broadcast b). Rows, or T x T tiles when some column stride is a
//   cache line or more; ranges of about PARALLEL_GRAIN_BYTES of traffic over the executor above
//   PARALLEL_THRESHOLD_BYTES.
// Every output element is the single IEEE operation of its two inputs, so every path and every
// split gives the same values.
#pragma once

#include <cstddef>

#include "ruva/core/array.hpp"

namespace ruva {

// Both sizes aim at 64 KiB of memory traffic per unit of work, enough to amortise handing the unit
// to another thread and small enough that the last units balance the threads' finishing times. An
// elementwise element moves 12 bytes (two float32 reads and one float32 write), so a contiguous unit
// of 5461 elements moves 65532 bytes, the largest whole number of elements within 64 KiB.
inline constexpr std::size_t ELEMENTWISE_CHUNK = 5461;
inline constexpr std::size_t PARALLEL_GRAIN_BYTES = 65536;
// Traffic (12 bytes per element) above which a call is split over the executor: the smallest size
// at which the split was measured faster than one thread, also on the first call after the
// workers have parked. A measured constant, the same on every machine: the cache sizes that
// the topology reports (a host's whole L3 on a virtual machine) do not tell where a split pays.
inline constexpr std::size_t PARALLEL_THRESHOLD_BYTES = 4u << 20;

enum class BinaryOp { Add, Sub, Mul, Div };

Status binary_map(BinaryOp op, const ArrayViewMut<float, 2>& out, const ArrayView<float, 2>& a,
                  const ArrayView<float, 2>& b);

// Python-level flow: an output of a's shape, then binary_map (which writes every element).
Result<Array<float, 2>> elementwise(BinaryOp op, const ArrayView<float, 2>& a, const ArrayView<float, 2>& b);

// binary_map with explicit tuning instead of PARALLEL_THRESHOLD_BYTES and the process-wide
// CacheSizes, so tests reach every traversal form and both parallel splits on small arrays.
// `parallel_threshold` is in bytes of traffic, `line` the cache-line size that sets the tile edge.
Status binary_map_tuned(BinaryOp op, const ArrayViewMut<float, 2>& out, const ArrayView<float, 2>& a,
                        const ArrayView<float, 2>& b, std::size_t parallel_threshold, std::size_t line);

}  // namespace ruva
