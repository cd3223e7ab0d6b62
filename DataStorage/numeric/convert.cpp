// The conversion engine. The element matrix is generated from the type list:
// a run is dispatched once on the source and once on the target code, and
// each rule below is written once for its kind of pair (integer, real,
// complex on either side). The whole matrix is compiled once per instruction
// set and the widest one the processor has is chosen at the first call.
//
// This file is built with -ffp-contract=off and -fno-math-errno (see the
// top-level CMakeLists.txt): no multiply-add is fused differently on one
// variant than on another, and square roots vectorise.

#include "DataStorage/numeric/convert.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DataStorage/numeric/nsp.h"
#include "DataStorage/numeric/pnumber.h"

namespace {

template <class T>
inline constexpr bool isInteger = std::is_integral_v<T>;
template <class T>
inline constexpr bool isReal = std::is_floating_point_v<T>;
template <class T>
struct ComplexPart {
    using type = void;
};
template <class T>
struct ComplexPart<comp_cComplex<T>> {
    using type = T;
};
template <class T>
inline constexpr bool isComplex = !std::is_void_v<typename ComplexPart<T>::type>;

// Flag words of the int<->float routines.
template <class I>
inline constexpr int intToFloatFlags = std::is_unsigned_v<I> ? nsp::nsp_Unsigned : 0;
template <class I>
inline constexpr int floatToIntFlags = nsp::nsp_Truncate | (std::is_unsigned_v<I> ? nsp::nsp_Unsigned : 0);
template <class I>
inline constexpr int bitsOf = static_cast<int>(8 * sizeof(I));

// Temporary runs (integer <-> complex, complex -> other real) are worked
// through in blocks of this many elements, which stay in the first-level
// cache between the two steps.
constexpr int block = 1024;

template <class F>
inline void IntToFloat(void const* s, F* d, int n, int bits, int flags) {
    if constexpr (std::is_same_v<F, float>)
        nsp::nspsbIntToFloat(s, d, n, bits, flags);
    else
        nsp::nspdbIntToFloat(s, d, n, bits, flags);
}

template <class F>
inline void FloatToInt(F const* s, void* d, int n, int bits, int flags) {
    if constexpr (std::is_same_v<F, float>)
        nsp::nspsbFloatToInt(s, d, n, bits, flags);
    else
        nsp::nspdbFloatToInt(s, d, n, bits, flags);
}

inline void ComplexPartToInt(comp_cComplex<float> const* s, bool imaginary, void* d, int n, int bits, int flags) {
    nsp::nspcbPartToInt(s, imaginary, d, n, bits, flags);
}
inline void ComplexPartToInt(comp_cComplex<double> const* s, bool imaginary, void* d, int n, int bits, int flags) {
    nsp::nspzbPartToInt(s, imaginary, d, n, bits, flags);
}

// The complex-to-real routine that `mode` selects; anything outside 1..3
// gives the real part.
inline void ComplexToReal(comp_cComplex<float> const* s, float* d, int n, conv_eComplexConversion mode) {
    switch (mode) {
    case conv_Imaginary: return nsp::nspcbImag(s, d, n);
    case conv_Magnitude: return nsp::nspcbMag(s, d, n);
    case conv_Phase: return nsp::nspcbPhase(s, d, n);
    default: return nsp::nspcbReal(s, d, n);
    }
}
inline void ComplexToReal(comp_cComplex<double> const* s, double* d, int n, conv_eComplexConversion mode) {
    switch (mode) {
    case conv_Imaginary: return nsp::nspzbImag(s, d, n);
    case conv_Magnitude: return nsp::nspzbMag(s, d, n);
    case conv_Phase: return nsp::nspzbPhase(s, d, n);
    default: return nsp::nspzbReal(s, d, n);
    }
}

// One source/target pair, S != T.
template <class S, class T>
inline void ConvertPair(void const* source, void* target, int n, conv_eComplexConversion mode) {
    S const* __restrict s = static_cast<S const*>(source);
    T* __restrict d = static_cast<T*>(target);

    if constexpr ((isInteger<S> && isInteger<T>) || (isReal<S> && isReal<T>)) {
        // Two's-complement integer conversion; float <-> double.
        for (int i = 0; i < n; ++i) d[i] = static_cast<T>(s[i]);
    } else if constexpr (isInteger<S> && isReal<T>) {
        IntToFloat<T>(s, d, n, bitsOf<S>, intToFloatFlags<S>);
    } else if constexpr (isReal<S> && isInteger<T>) {
        FloatToInt<S>(s, d, n, bitsOf<T>, floatToIntFlags<T>);
    } else if constexpr (isInteger<S> && isComplex<T>) {
        using P = typename ComplexPart<T>::type;
        P tmp[block];
        for (int i0 = 0; i0 < n; i0 += block) {
            int const m = n - i0 < block ? n - i0 : block;
            IntToFloat<P>(s + i0, tmp, m, bitsOf<S>, intToFloatFlags<S>);
            for (int k = 0; k < m; ++k) d[i0 + k] = T(tmp[k], P(0));
        }
    } else if constexpr (isReal<S> && isComplex<T>) {
        using P = typename ComplexPart<T>::type;
        for (int i = 0; i < n; ++i) d[i] = T(static_cast<P>(s[i]), P(0));
    } else if constexpr (isComplex<S> && isComplex<T>) {
        using P = typename ComplexPart<T>::type;
        for (int i = 0; i < n; ++i) d[i] = T(static_cast<P>(s[i].Real()), static_cast<P>(s[i].Imag()));
    } else if constexpr (isComplex<S>) {
        using P = typename ComplexPart<S>::type;
        if constexpr (std::is_same_v<P, T>) {
            ComplexToReal(s, d, n, mode);  // straight into the target
        } else if (isInteger<T> && mode != conv_Magnitude && mode != conv_Phase) {
            // a part straight to integers, in one pass
            ComplexPartToInt(s, mode == conv_Imaginary, d, n, bitsOf<T>, floatToIntFlags<T>);
        } else {
            P tmp[block];
            for (int i0 = 0; i0 < n; i0 += block) {
                int const m = n - i0 < block ? n - i0 : block;
                ComplexToReal(s + i0, tmp, m, mode);
                if constexpr (isInteger<T>)
                    FloatToInt<P>(tmp, d + i0, m, bitsOf<T>, floatToIntFlags<T>);
                else
                    for (int k = 0; k < m; ++k) d[i0 + k] = static_cast<T>(tmp[k]);
            }
        }
    }
}

// Large runs: the target is written with non-temporal stores, which do not
// first read each target line into the cache (as ordinary stores do) and so
// halve the memory traffic of the writes. Each block is converted into a
// small buffer in the first-level cache and streamed out from there. Not into
// new pages: the system zeroes each new page through the cache as it faults
// it in, and ordinary stores then find its lines there (measured: 64 MiB into
// new huge pages 20 ms with ordinary stores, 31 ms with streaming ones).
constexpr std::size_t streamThreshold = std::size_t(8) << 20;  // target bytes
constexpr int streamBlockBytes = 8192;

inline void StreamCopy(unsigned char* d, unsigned char const* s, std::size_t bytes) {
#if defined(__SSE2__)
    std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16;
    if (head > bytes) head = bytes;
    std::memcpy(d, s, head);
    d += head;
    s += head;
    bytes -= head;
    for (; bytes >= 64; bytes -= 64, d += 64, s += 64) {
        __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s));
        __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s + 16));
        __m128i const c = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s + 32));
        __m128i const e = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    for (; bytes >= 16; bytes -= 16, d += 16, s += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<__m128i const*>(s)));
#endif
    std::memcpy(d, s, bytes);
}

template <class S, class T>
inline void ConvertPairStreamed(void const* source, void* target, int n, conv_eComplexConversion mode) {
    constexpr int m0 = streamBlockBytes / static_cast<int>(sizeof(T));
    alignas(64) unsigned char buffer[streamBlockBytes];
    S const* s = static_cast<S const*>(source);
    unsigned char* d = static_cast<unsigned char*>(target);
    for (int i0 = 0; i0 < n; i0 += m0) {
        int const m = n - i0 < m0 ? n - i0 : m0;
        ConvertPair<S, T>(s + i0, buffer, m, mode);
        StreamCopy(d + std::size_t(i0) * sizeof(T), buffer, std::size_t(m) * sizeof(T));
    }
#if defined(__SSE2__)
    _mm_sfence();  // order the streamed stores before anything that follows
#endif
}

// Whether a large run into memory written before is streamed. Not the
// magnitudes and phases: they take longer to compute than to move, and with
// ordinary stores the writing overlaps the arithmetic (measured, c64 -> f32
// magnitude of 16 Mi elements: 1.33 times a memcpy of the same traffic
// against 1.52 streamed).
template <class S, class T>
inline bool Streams(int count, conv_eComplexConversion mode) {
    if (isComplex<S> && !isComplex<T> && (mode == conv_Magnitude || mode == conv_Phase)) return false;
    return static_cast<std::size_t>(count) * sizeof(T) >= streamThreshold;
}

// The matrix: one dispatch on each code.
inline void ConvertRunBody(void const* source, void* target, int count, dtyp_eDataType sourceType,
                           dtyp_eDataType targetType, conv_eComplexConversion mode, bool intoNew) {
    if (count <= 0) return;
    dtyp_Dispatch(sourceType, [&](auto s) {
        using S = typename decltype(s)::type;
        dtyp_Dispatch(targetType, [&](auto t) {
            using T = typename decltype(t)::type;
            if constexpr (std::is_same_v<S, T>)
                std::memmove(target, source, static_cast<std::size_t>(count) * sizeof(T));
            else if (!intoNew && Streams<S, T>(count, mode))
                ConvertPairStreamed<S, T>(source, target, count, mode);
            else
                ConvertPair<S, T>(source, target, count, mode);
        });
    });
}

using RunFunction = void(void const*, void*, int, dtyp_eDataType, dtyp_eDataType, conv_eComplexConversion, bool);

// The variants: the same body, compiled for each instruction set, with every
// kernel inlined so that it is vectorised for that set.
__attribute__((flatten)) void RunPortable(void const* source, void* target, int count, dtyp_eDataType sourceType,
                                          dtyp_eDataType targetType, conv_eComplexConversion mode, bool intoNew) {
    ConvertRunBody(source, target, count, sourceType, targetType, mode, intoNew);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DS_CONV_X86_VARIANTS 1
__attribute__((target("avx2"), flatten)) void RunAVX2(void const* source, void* target, int count,
                                                      dtyp_eDataType sourceType, dtyp_eDataType targetType,
                                                      conv_eComplexConversion mode, bool intoNew) {
    ConvertRunBody(source, target, count, sourceType, targetType, mode, intoNew);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), flatten)) void RunAVX512(
    void const* source, void* target, int count, dtyp_eDataType sourceType, dtyp_eDataType targetType,
    conv_eComplexConversion mode, bool intoNew) {
    ConvertRunBody(source, target, count, sourceType, targetType, mode, intoNew);
}

bool Supports(conv_eRunVariant variant) {
    __builtin_cpu_init();
    switch (variant) {
    case conv_Portable: return true;
    case conv_AVX2: return __builtin_cpu_supports("avx2");
    case conv_AVX512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    }
    return false;
}
#else
bool Supports(conv_eRunVariant variant) { return variant == conv_Portable; }
#endif

RunFunction* VariantFunction(conv_eRunVariant variant) {
    switch (variant) {
    case conv_Portable: return &RunPortable;
#ifdef DS_CONV_X86_VARIANTS
    case conv_AVX2: return &RunAVX2;
    case conv_AVX512: return &RunAVX512;
#endif
    default: return nullptr;
    }
}

conv_eRunVariant BestVariant() {
    if (Supports(conv_AVX512) && VariantFunction(conv_AVX512)) return conv_AVX512;
    if (Supports(conv_AVX2) && VariantFunction(conv_AVX2)) return conv_AVX2;
    return conv_Portable;
}

// Chosen at the first call; a plain atomic pointer, so no lock and no
// static-initialisation order.
constinit std::atomic<RunFunction*> activeRun{nullptr};

RunFunction* ActiveRun() {
    RunFunction* f = activeRun.load(std::memory_order_relaxed);
    if (!f) {
        f = VariantFunction(BestVariant());
        activeRun.store(f, std::memory_order_relaxed);
    }
    return f;
}

}  // namespace

void conv_ConvertRun(void const* source, void* target, int count, dtyp_eDataType sourceType,
                     dtyp_eDataType targetType, conv_eComplexConversion mode) {
    ActiveRun()(source, target, count, sourceType, targetType, mode, false);
}

void conv_ConvertRunIntoNew(void const* source, void* target, int count, dtyp_eDataType sourceType,
                            dtyp_eDataType targetType, conv_eComplexConversion mode) {
    ActiveRun()(source, target, count, sourceType, targetType, mode, true);
}

conv_eRunVariant conv_ActiveRunVariant() { return BestVariant(); }

bool conv_ConvertRunWith(conv_eRunVariant variant, void const* source, void* target, int count,
                         dtyp_eDataType sourceType, dtyp_eDataType targetType, conv_eComplexConversion mode) {
    RunFunction* f = Supports(variant) ? VariantFunction(variant) : nullptr;
    if (!f) return false;
    f(source, target, count, sourceType, targetType, mode, false);
    return true;
}

// The converter writes a new number's value in place.
class pnum_cConverterAccess {
public:
    static void* MutableData(pnum_cNumber& number) { return number.MutableData(); }
};

pnum_cNumber conv_Convert(pnum_cNumber const& number, dtyp_cDataType type, conv_eComplexConversion mode) {
    if (number.DataType() == type) return number;
    pnum_cNumber result(type);  // throws for a code outside 1..10
    conv_ConvertRun(number.Data(), pnum_cConverterAccess::MutableData(result), 1, number.DataType().Type(), type.Type(), mode);
    return result;
}
