// Internal: the run routines of the conversion engine, with the calling
// convention of a classic signal-processing library (source run, target run,
// count, integer width in bits, flag word). Not part of the public surface;
// only DataStorage/numeric/convert.cpp includes this header.
//
// Behaviour, for every input and on every instruction-set variant alike:
// - int to float: the exact integer value, rounded to nearest (even) when the
//   float cannot hold it (32-bit integers to float only).
// - float to int (flag nsp_Truncate): the value truncated toward zero, then
//   wrapped to the target width: the low 8, 16 or 32 bits of the truncated
//   integer are kept, as in two's complement. Nothing saturates. NaN and
//   infinities give 0. 300.7 gives 44 as 8 bits, -1.9 gives 255 (0xFF).
// - nsp_Unsigned in the flag word marks the integer side as unsigned (the
//   source of int-to-float, the target of float-to-int).
// - complex to real: the real part, the imaginary part, the magnitude
//   (without overflow or underflow in the intermediate squares; an infinite
//   part gives +inf even with a NaN beside it) or the phase, atan2(imaginary,
//   real), in the precision of the parts. The float magnitude is faithful
//   (less than one unit in the last place from the exact value), the double
//   one within about one unit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "suite/types.h"

namespace nsp {

inline constexpr int nsp_Truncate = 0x100;  // float to int: truncate toward zero, wrap
inline constexpr int nsp_Unsigned = 0x800;  // the integer side is unsigned

// The low 32 bits of the value truncated toward zero (the two's-complement
// bits of an integer of any width); 0 for NaN and infinities. Defined for
// every input, without an out-of-range conversion.
template <class F>
inline std::uint32_t LowBits32(F x) noexcept {
    static_assert(std::is_floating_point_v<F>);
    if (!(std::fabs(x) <= std::numeric_limits<F>::max())) return 0;  // NaN, +-inf
    F const t = std::trunc(x);
    if (std::fabs(t) < F(9223372036854775808.0))  // |t| < 2^63: fits in int64
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(t)));
    // |t| >= 2^63 is an integer (a multiple of 2^11 for double, 2^40 for
    // float); its remainder by 2^32 is exact.
    double r = static_cast<double>(std::fmod(t, F(4294967296.0)));  // |r| < 2^32, sign of t
    if (r < 0) r += 4294967296.0;
    return static_cast<std::uint32_t>(r);
}

// 32-bit unsigned to F, correctly rounded, through two exact halves (the
// sum is rounded once), which vectorises without unsigned conversions.
template <class F>
inline F U32ToFloat(std::uint32_t v) noexcept {
    return static_cast<F>(static_cast<std::int32_t>(v >> 16)) * F(65536) +
           static_cast<F>(static_cast<std::int32_t>(v & 0xFFFFu));
}

template <class S, class F>
inline void IntToFloatLoop(void const* source, F* __restrict target, int n) noexcept {
    S const* __restrict s = static_cast<S const*>(source);
    for (int i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<S, std::uint32_t>)
            target[i] = U32ToFloat<F>(s[i]);
        else
            target[i] = static_cast<F>(s[i]);
    }
}

template <class F>
inline void IntToFloat(void const* source, F* target, int n, int bits, int flags) noexcept {
    bool const u = (flags & nsp_Unsigned) != 0;
    switch (bits) {
    case 8: return u ? IntToFloatLoop<std::uint8_t>(source, target, n) : IntToFloatLoop<std::int8_t>(source, target, n);
    case 16: return u ? IntToFloatLoop<std::uint16_t>(source, target, n) : IntToFloatLoop<std::int16_t>(source, target, n);
    case 32: return u ? IntToFloatLoop<std::uint32_t>(source, target, n) : IntToFloatLoop<std::int32_t>(source, target, n);
    default: return;
    }
}

// True when |x| >= 2^31 or x is NaN or infinite: read from the sign-less
// high 32 bits of the value, which vectorises on every instruction set (a
// floating-point comparison reduced to a flag does not on the baseline).
template <class F>
inline std::uint32_t OutsideInt32(F x) noexcept {
    if constexpr (sizeof(F) == 8) {
        std::uint32_t const high = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32) & 0x7FFFFFFFu;
        return high >= 0x41E00000u;  // 2^31 as a double: 0x41E00000'00000000
    } else {
        std::uint32_t const bits = std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu;
        return bits >= 0x4F000000u;  // 2^31 as a float
    }
}

// Float to int in blocks, in one pass: each value is converted with the
// processor's truncating conversion, which gives exactly the low bits for
// values in (-2^31, 2^31) (the common case), while the block notes whether
// any value lies outside; such a block is converted again element by element
// through LowBits32. One pass keeps the loads of the next values going while
// the conversions run. `at(k)` is the k-th value (a plain run, or one part
// of complex elements).
template <class I, class At>
inline void FloatToIntLoop(At at, void* target, int n) noexcept {
    constexpr int block = 512;
    I* __restrict d = static_cast<I*>(target);
    for (int i0 = 0; i0 < n; i0 += block) {
        int const m = n - i0 < block ? n - i0 : block;
        I* __restrict q = d + i0;
        std::uint32_t outside = 0;
        for (int k = 0; k < m; ++k) {
            auto const x = at(i0 + k);
            std::uint32_t const out = OutsideInt32(x);
            outside |= out;
            q[k] = static_cast<I>(out ? 0 : static_cast<std::int32_t>(x));
        }
        if (outside)
            for (int k = 0; k < m; ++k) q[k] = static_cast<I>(LowBits32(at(i0 + k)));
    }
}

template <class At>
inline void FloatToIntAt(At at, void* target, int n, int bits, int flags) noexcept {
    // The low bits do not depend on signedness, only the stored type does.
    bool const u = (flags & nsp_Unsigned) != 0;
    switch (bits) {
    case 8: return u ? FloatToIntLoop<std::uint8_t>(at, target, n) : FloatToIntLoop<std::int8_t>(at, target, n);
    case 16: return u ? FloatToIntLoop<std::uint16_t>(at, target, n) : FloatToIntLoop<std::int16_t>(at, target, n);
    case 32: return u ? FloatToIntLoop<std::uint32_t>(at, target, n) : FloatToIntLoop<std::int32_t>(at, target, n);
    default: return;
    }
}

template <class F>
inline void FloatToInt(F const* source, void* target, int n, int bits, int flags) noexcept {
    FloatToIntAt([source](int k) { return source[k]; }, target, n, bits, flags);
}

// The real or the imaginary parts of complex elements to int, as FloatToInt.
template <class F>
inline void ComplexPartToInt(comp_cComplex<F> const* source, bool imaginary, void* target, int n, int bits,
                             int flags) noexcept {
    if (imaginary)
        FloatToIntAt([source](int k) { return source[k].Imag(); }, target, n, bits, flags);
    else
        FloatToIntAt([source](int k) { return source[k].Real(); }, target, n, bits, flags);
}

// Magnitudes.
// Float parts: the squares are exact in double and summed there (one
// rounding); the sum rounded to float and its float square root give a
// result less than one unit in the last place from the exact magnitude
// (faithful), at the speed of a float square root. Where that float sum is
// not a normal float (a magnitude beyond about 1.8e19 or below 1.1e-19), the
// double square root is rounded instead, which neither overflows nor loses
// the small values. An infinite part gives +inf even with a NaN beside it.
// Double parts are scaled by a power of two (exact) when large or small so
// that the squares neither overflow nor underflow.
// Each element's result depends only on that element: the runs below take a
// shorter way through blocks that need no care, with the same result.

// True when the float sum of squares f (of the double sum `sum`) is not a
// normal float, unless the sum is exactly zero: then the float square root
// is not used.
inline std::uint32_t SumNeedsCare(float f, double sum) noexcept {
    std::uint32_t const bits = std::bit_cast<std::uint32_t>(f);
    // exponent field 0 (subnormal, or zero from underflow) or 255 (inf, NaN)
    return static_cast<std::uint32_t>(((bits >> 23) - 1u > 253u) & (sum != 0.0));
}

inline float SumOfSquares(float re, float im, double& sum) noexcept {
    double const x = re, y = im;
    sum = x * x + y * y;
    return static_cast<float>(sum);
}

inline float Magnitude(float re, float im) noexcept {
    double sum;
    float const f = SumOfSquares(re, im, sum);
    float const r = SumNeedsCare(f, sum) ? static_cast<float>(std::sqrt(sum)) : std::sqrt(f);
    bool const infinite = (std::fabs(re) == HUGE_VALF) | (std::fabs(im) == HUGE_VALF);
    return infinite ? HUGE_VALF : r;
}

inline double Magnitude(double re, double im) noexcept {
    double const ar = std::fabs(re), ai = std::fabs(im);
    double const m = ar > ai ? ar : ai;
    bool const big = m > 0x1p500;
    bool const small = m < 0x1p-500;
    double const scale = big ? 0x1p-600 : (small ? 0x1p600 : 1.0);
    double const unscale = big ? 0x1p600 : (small ? 0x1p-600 : 1.0);
    double const x = re * scale, y = im * scale;
    double const r = std::sqrt(x * x + y * y) * unscale;
    bool const infinite = (ar == HUGE_VAL) | (ai == HUGE_VAL);
    return infinite ? HUGE_VAL : r;
}

// True when Magnitude(re, im) may differ from the plain sqrt(re² + im²):
// a part beyond 2^500 (or infinite), or both parts below 2^-500 and not both
// zero.
inline std::uint32_t PartsNeedCare(double re, double im) noexcept {
    double const ar = std::fabs(re), ai = std::fabs(im);
    bool const big = (ar > 0x1p500) | (ai > 0x1p500);
    bool const small = (ar < 0x1p-500) & (ai < 0x1p-500) & ((ar != 0.0) | (ai != 0.0));
    return static_cast<std::uint32_t>(big | small);
}

template <class T>
inline void ComplexReal(comp_cComplex<T> const* s, T* __restrict d, int n) noexcept {
    for (int i = 0; i < n; ++i) d[i] = s[i].Real();
}
template <class T>
inline void ComplexImag(comp_cComplex<T> const* s, T* __restrict d, int n) noexcept {
    for (int i = 0; i < n; ++i) d[i] = s[i].Imag();
}
// Magnitudes in blocks: the short way for every element, then, only in a
// block where some element needs care, Magnitude for each element again.
inline constexpr int magnitudeBlock = 512;

inline void ComplexMag(comp_cComplex<float> const* s, float* __restrict d, int n) noexcept {
    for (int i0 = 0; i0 < n; i0 += magnitudeBlock) {
        int const m = n - i0 < magnitudeBlock ? n - i0 : magnitudeBlock;
        comp_cComplex<float> const* p = s + i0;
        float* __restrict q = d + i0;
        std::uint32_t care = 0;
        for (int k = 0; k < m; ++k) {
            double sum;
            float const f = SumOfSquares(p[k].Real(), p[k].Imag(), sum);
            care |= SumNeedsCare(f, sum);
            q[k] = std::sqrt(f);
        }
        if (care)
            for (int k = 0; k < m; ++k) q[k] = Magnitude(p[k].Real(), p[k].Imag());
    }
}

inline void ComplexMag(comp_cComplex<double> const* s, double* __restrict d, int n) noexcept {
    for (int i0 = 0; i0 < n; i0 += magnitudeBlock) {
        int const m = n - i0 < magnitudeBlock ? n - i0 : magnitudeBlock;
        comp_cComplex<double> const* p = s + i0;
        double* __restrict q = d + i0;
        std::uint32_t care = 0;
        for (int k = 0; k < m; ++k) {
            double const x = p[k].Real(), y = p[k].Imag();
            care |= PartsNeedCare(x, y);
            q[k] = std::sqrt(x * x + y * y);
        }
        if (care)
            for (int k = 0; k < m; ++k) q[k] = Magnitude(p[k].Real(), p[k].Imag());
    }
}
template <class T>
inline void ComplexPhase(comp_cComplex<T> const* s, T* __restrict d, int n) noexcept {
    for (int i = 0; i < n; ++i) d[i] = std::atan2(s[i].Imag(), s[i].Real());
}

// The vendor-style entry points.
inline void nspsbIntToFloat(void const* src, float* dst, int n, int bits, int flags) noexcept {
    IntToFloat(src, dst, n, bits, flags);
}
inline void nspdbIntToFloat(void const* src, double* dst, int n, int bits, int flags) noexcept {
    IntToFloat(src, dst, n, bits, flags);
}
inline void nspsbFloatToInt(float const* src, void* dst, int n, int bits, int flags) noexcept {
    FloatToInt(src, dst, n, bits, flags);
}
inline void nspdbFloatToInt(double const* src, void* dst, int n, int bits, int flags) noexcept {
    FloatToInt(src, dst, n, bits, flags);
}
// The real (imaginary == false) or imaginary parts of complex elements to int.
inline void nspcbPartToInt(comp_cComplex<float> const* src, bool imaginary, void* dst, int n, int bits,
                           int flags) noexcept {
    ComplexPartToInt(src, imaginary, dst, n, bits, flags);
}
inline void nspzbPartToInt(comp_cComplex<double> const* src, bool imaginary, void* dst, int n, int bits,
                           int flags) noexcept {
    ComplexPartToInt(src, imaginary, dst, n, bits, flags);
}
inline void nspcbReal(comp_cComplex<float> const* s, float* d, int n) noexcept { ComplexReal(s, d, n); }
inline void nspcbImag(comp_cComplex<float> const* s, float* d, int n) noexcept { ComplexImag(s, d, n); }
inline void nspcbMag(comp_cComplex<float> const* s, float* d, int n) noexcept { ComplexMag(s, d, n); }
inline void nspcbPhase(comp_cComplex<float> const* s, float* d, int n) noexcept { ComplexPhase(s, d, n); }
inline void nspzbReal(comp_cComplex<double> const* s, double* d, int n) noexcept { ComplexReal(s, d, n); }
inline void nspzbImag(comp_cComplex<double> const* s, double* d, int n) noexcept { ComplexImag(s, d, n); }
inline void nspzbMag(comp_cComplex<double> const* s, double* d, int n) noexcept { ComplexMag(s, d, n); }
inline void nspzbPhase(comp_cComplex<double> const* s, double* d, int n) noexcept { ComplexPhase(s, d, n); }

}  // namespace nsp
