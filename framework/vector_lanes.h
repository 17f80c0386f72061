// Row kernels on vector lanes: neighbouring catchment cells of a row side by side in the lanes of
// the processor's vector registers, each lane doing what the cell kernel does for its cell (the
// same operations on the same values in the same order, no fused multiply-add, nothing
// reassociated, libm called per value). A cell therefore has the same bits whether it is
// computed alone or in lanes, and whichever instruction set runs the lanes.
//
// A kernel body is a class template on the lane width, written once with the helpers below and
// built twice: for baseline x86-64 (SSE2, two doubles a register) by Baseline, and where the
// source file is compiled with QUELLIX_AVX2 (CMakeLists.txt) for AVX2 (four) by Avx2. A module
// keeps the two builds of its kernels in a table of function pointers and takes the AVX2 table
// where ProcessorHasAvx2 (checked once per process), the baseline one otherwise.
//
// Include this header only in such a kernel source: its helpers pass vectors of 32 bytes, which
// only inlining into an AVX2 function keeps in registers.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// The lane helpers take and return 32-byte vectors in the AVX2 build; they are always inlined, so
// the passing of such vectors without AVX (in memory) never happens.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quellix {

// Whether the processor has AVX2, asked once per process.
bool ProcessorHasAvx2();

namespace lanes {

// The lanes of one register of doubles: two cells side by side in SSE2, four in AVX2. A wider
// vector than the registers would be split by the compiler, and its comparisons done one lane
// at a time.
template <int kWidth>
struct Lanes;
template <>
struct Lanes<2> {
  using Doubles = double __attribute__((vector_size(2 * sizeof(double))));
  using Floats = float __attribute__((vector_size(2 * sizeof(float))));
  using Ints = std::int32_t __attribute__((vector_size(2 * sizeof(std::int32_t))));
  using Counts = std::uint32_t __attribute__((vector_size(2 * sizeof(std::uint32_t))));
  using Masks = std::int64_t __attribute__((vector_size(2 * sizeof(std::int64_t))));
};
template <>
struct Lanes<4> {
  using Doubles = double __attribute__((vector_size(4 * sizeof(double))));
  using Floats = float __attribute__((vector_size(4 * sizeof(float))));
  using Ints = std::int32_t __attribute__((vector_size(4 * sizeof(std::int32_t))));
  using Counts = std::uint32_t __attribute__((vector_size(4 * sizeof(std::uint32_t))));
  using Masks = std::int64_t __attribute__((vector_size(4 * sizeof(std::int64_t))));
};

template <typename Vector>
using Element = std::remove_cvref_t<decltype(std::declval<Vector>()[0])>;
template <typename Vector>
constexpr int kWidthOf = static_cast<int>(sizeof(Vector) / sizeof(Element<Vector>));

// The helpers and the kernel bodies are inlined into each instruction set's build of the kernels.
#define QUELLIX_LANES_INLINE [[gnu::always_inline]] inline
#define QUELLIX_LANES_BODY __attribute__((always_inline))

template <typename Vector>
QUELLIX_LANES_INLINE Vector Spread(Element<Vector> value) {
  Vector lanes;
  for (int k = 0; k < kWidthOf<Vector>; ++k) lanes[k] = value;
  return lanes;
}

// Lane k holds k.
template <typename Vector>
QUELLIX_LANES_INLINE Vector LaneIndex() {
  Vector lanes;
  for (int k = 0; k < kWidthOf<Vector>; ++k) lanes[k] = static_cast<Element<Vector>>(k);
  return lanes;
}

// The first n values from p (all lanes when n is the width or more); lanes beyond n repeat the
// first, so that they compute on a value of the run and index what the first indexes.
template <typename Vector>
QUELLIX_LANES_INLINE Vector Load(const Element<Vector>* p, int n) {
  Vector lanes;
  if (n >= kWidthOf<Vector>) {
    std::memcpy(&lanes, p, sizeof lanes);
  } else {
    for (int k = 0; k < kWidthOf<Vector>; ++k) lanes[k] = p[k < n ? k : 0];
  }
  return lanes;
}

// The first n lanes to p.
template <typename Vector>
QUELLIX_LANES_INLINE void Store(Element<Vector>* p, const Vector& lanes, int n) {
  if (n >= kWidthOf<Vector>) {
    std::memcpy(p, &lanes, sizeof lanes);
    return;
  }
  // Each store under its own test: a loop of up to width - 1 stores would become a call of
  // memcpy.
  for (int k = 0; k + 1 < kWidthOf<Vector>; ++k) {
    if (k < n) p[k] = lanes[k];
  }
}

// body(first, n) for the lane groups of count cells: first whole groups (n the width, so that
// their loads and stores are plain), then the rest.
template <int kWidth, typename Body>
QUELLIX_LANES_INLINE void EachGroup(int count, Body&& body) {
  int first = 0;
  for (; first + kWidth <= count; first += kWidth) body(first, kWidth);
  if (first < count) body(first, count - first);
}

// Lane by lane as a static_cast of each: float to double, masks of doubles to masks of floats
// (written lane by lane, which the compiler turns into the single conversions).
template <typename To, typename From>
QUELLIX_LANES_INLINE To Convert(const From& from) {
  static_assert(kWidthOf<To> == kWidthOf<From>);
  To to;
  for (int k = 0; k < kWidthOf<To>; ++k) to[k] = static_cast<Element<To>>(from[k]);
  return to;
}

template <typename Mask>
QUELLIX_LANES_INLINE bool Any(const Mask& mask) {
  Element<Mask> any = 0;
  for (int k = 0; k < kWidthOf<Mask>; ++k) any |= mask[k];
  return any != 0;
}
template <typename Mask>
QUELLIX_LANES_INLINE bool All(const Mask& mask) {
  Element<Mask> all = -1;
  for (int k = 0; k < kWidthOf<Mask>; ++k) all &= mask[k];
  return all != 0;
}

// function(x) of libm for the first n lanes, one call a value as the cell kernel makes it; lanes
// beyond n take the first lane's result.
template <typename Vector, typename Function>
QUELLIX_LANES_INLINE Vector EachValue(const Vector& x, int n, Function&& function) {
  Vector result = x;
  for (int k = 0; k < kWidthOf<Vector>; ++k) result[k] = k < n ? function(x[k]) : result[0];
  return result;
}

template <int kWidth>
struct LaneTypes {
  using Doubles = typename Lanes<kWidth>::Doubles;
  using Floats = typename Lanes<kWidth>::Floats;
  using Ints = typename Lanes<kWidth>::Ints;
  using Counts = typename Lanes<kWidth>::Counts;
  using Masks = typename Lanes<kWidth>::Masks;  // of comparisons of doubles

  QUELLIX_LANES_INLINE static Doubles Widen(const Floats& values) {
    return Convert<Doubles>(values);
  }
  QUELLIX_LANES_INLINE static Floats Narrow(const Doubles& values) {
    return __builtin_convertvector(values, Floats);
  }
  // Floats from p as doubles.
  QUELLIX_LANES_INLINE static Doubles LoadWide(const float* p, int n) {
    return Widen(Load<Floats>(p, n));
  }
};

// One instruction set's build of a kernel: Kernel<width>::Run with the arguments.
template <template <int> class Kernel>
struct Baseline {
  template <typename... Arguments>
  static auto Run(Arguments... arguments) {
    return Kernel<2>::Run(arguments...);
  }
};

#if QUELLIX_AVX2
// AVX2 without FMA ("avx2" alone does not enable it, and the build does not contract).
template <template <int> class Kernel>
struct Avx2 {
  template <typename... Arguments>
  [[gnu::target("avx2")]] static auto Run(Arguments... arguments) {
    return Kernel<4>::Run(arguments...);
  }
};
#endif

}  // namespace lanes

}  // namespace quellix
