/*
 * Checks the run conversion engine (conv_ConvertRun, conv_ConvertRunWith) and the number front end
 * conv_Convert against a scalar reference defined in the anonymous namespace. Reference, RealTo,
 * WrapReference and ComplexQuantity state the rules. Float to integer truncates toward zero and
 * keeps the low 32 bits, complex to real picks a part by mode, and real to complex gets a zero
 * imaginary part. CheckRun converts a run, guards the bytes after it with canary bytes, compares
 * each element with the reference, then reruns every available processor variant and requires
 * identical bytes. CheckPair drives CheckRun over many run lengths and modes, and the TEST cases
 * add hand-traced examples, magnitude edge cases and very large runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

using cf = comp_cComplex<float>;
using cd = comp_cComplex<double>;

// Maps a type to its component type; the primary template leaves every non-complex type unchanged.
template <class T>
struct PartOf {
    using type = T;
};
// For comp_cComplex<P> the component type is P, which is what lets isComplex tell the two apart.
template <class P>
struct PartOf<comp_cComplex<P>> {
    using type = P;
};
// True exactly when PartOf changes the type, so only for comp_cComplex instantiations.
template <class T>
constexpr bool isComplex = !std::is_same_v<typename PartOf<T>::type, T>;

// ---- A plain scalar reference of the engine's rules ------------------------

// The low 32 bits of x truncated toward zero; fmod is exact.
std::uint32_t WrapReference(double x) {
    // fmod of NaN or an infinity would give NaN, so these map to 0 before it is reached.
    if (std::isnan(x) || std::isinf(x)) return 0;
    // fmod keeps the sign of its first operand: -1.9 truncates to -1 and gives r = -1, which the
    // next step turns into 4294967295.
    double r = std::fmod(std::trunc(x), 4294967296.0);
    // Moves negative remainders into [0, 2^32), so the cast below is always in range.
    if (r < 0) r += 4294967296.0;
    return static_cast<std::uint32_t>(r);
}

// Converts a real value to T with the engine's rules: only float-to-integer goes through the
// 32-bit wrap, and the cast to a narrower T then keeps its low bits (300.7 -> 300 -> unsigned char
// 44). Integer-to-integer casts wrap modulo the target width, and anything into a float rounds.
template <class T, class X>
T RealTo(X x) {
    if constexpr (std::is_integral_v<T> && std::is_floating_point_v<X>)
        return static_cast<T>(WrapReference(static_cast<double>(x)));
    else
        return static_cast<T>(x);
}

// Computes hypot in long double and rounds once to P, so squares neither overflow nor underflow
// for any finite parts.
template <class P>
P MagnitudeReference(comp_cComplex<P> const& c) {
    return static_cast<P>(std::hypot(static_cast<long double>(c.Real()), static_cast<long double>(c.Imag())));
}

template <class P>
P ComplexQuantity(comp_cComplex<P> const& c, int mode) {
    // Any mode other than the three listed, such as 7 or -4 in the tests, falls through to the
    // real part.
    switch (mode) {
    case conv_Imaginary: return c.Imag();
    case conv_Magnitude: return MagnitudeReference(c);
    case conv_Phase: return std::atan2(c.Imag(), c.Real());
    default: return c.Real();
    }
}

// Expected result of converting one element s to T, chosen by which side is complex; mode matters
// only for complex to real.
template <class S, class T>
T Reference(S const& s, int mode) {
    if constexpr (isComplex<S> && isComplex<T>) {
        using P = typename PartOf<T>::type;
        // Complex to complex casts each part on its own, with no wrap, and ignores mode.
        return T(static_cast<P>(s.Real()), static_cast<P>(s.Imag()));
    } else if constexpr (isComplex<S>) {
        // The chosen quantity is then converted like any real, so a magnitude of 5.7 into an
        // integer gives 5.
        return RealTo<T>(ComplexQuantity(s, mode));
    } else if constexpr (isComplex<T>) {
        using P = typename PartOf<T>::type;
        // P(0) is positive zero, so the imaginary part never carries a sign bit.
        return T(RealTo<P>(s), P(0));
    } else {
        return RealTo<T>(s);
    }
}

// Equality strict enough to compare conversion results: floats by bits, complex values part by
// part, integers by value.
template <class X>
bool SameValue(X a, X b) {
    if constexpr (isComplex<X>) {
        return SameValue(a.Real(), b.Real()) && SameValue(a.Imag(), b.Imag());
    } else if constexpr (std::is_floating_point_v<X>) {
        // Any NaN matches any other NaN, whatever its sign or payload.
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        return std::memcmp(&a, &b, sizeof a) == 0;  // tells -0.0 from 0.0
    } else {
        return a == b;
    }
}

// A float magnitude is faithful: one of the two floats around the exact
// magnitude (the long double hypot, whose 64-bit significand leaves the
// float bracket unchanged), itself when it is a float. A double magnitude may
// differ from the rounded hypot in the last place.
template <class T, class P>
bool CloseMagnitude(T got, comp_cComplex<P> const& c) {
    // Accepts the rounded long double hypot or one of its neighbours, after converting each
    // candidate with RealTo so that integer targets compare the truncated, wrapped value.
    P const ref = MagnitudeReference(c);
    // For double, below and above are the adjacent doubles, allowing an error of one unit in the
    // last place either way.
    P below = std::nextafter(ref, P(-HUGE_VAL)), above = std::nextafter(ref, P(HUGE_VAL));
    if constexpr (std::is_same_v<P, float>) {
        long double const exact = std::hypot(static_cast<long double>(c.Real()), static_cast<long double>(c.Imag()));
        // For float the bracket narrows to the floats around the exact value: only ref when it is
        // exact, otherwise ref and its neighbour on the side where the exact value lies.
        below = above = ref;
        if (static_cast<long double>(ref) > exact) below = std::nextafter(ref, -HUGE_VALF);
        if (static_cast<long double>(ref) < exact) above = std::nextafter(ref, HUGE_VALF);
    }
    for (P q : {ref, below, above})
        if (SameValue(got, RealTo<T>(q))) return true;
    return false;
}

// ---- Test values -----------------------------------------------------------

std::vector<double> const& Reals() {
    // Signed zeros, halves, values around each integer width's limits, values beyond 2^32, 2^63
    // and 2^64, beyond the float range, subnormals, NaNs of both signs, infinities and a few
    // ordinary numbers.
    static std::vector<double> const values = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.9, -1.9, 2.5, -2.5, 127.0, 128.0, -128.0, -129.0, 255.0,
        256.0, 300.7, -300.7, 32767.0, 32768.0, -32769.0, 65535.0, 65536.0, 70000.0, -70000.0,
        16777217.0, 123456789.123, 2147483647.0, 2147483647.9, 2147483648.0, -2147483648.0,
        -2147483648.9, -2147483649.0, 4294967295.0, 4294967296.0, 4294967297.0, 1e10, -1e10,
        9007199254740993.0, 9223372036854775807.0, -9223372036854775808.0, 1e19, -1e19,
        1.8446744073709552e19, 3.4e38, -3.4e38, 1e39, 1e300, -1e300, 1e-310, -1e-310, 1e-45, 1e-30,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 0.1, -7.75, 3.0, 4.0};
    // Built once, on the first call; the lambda extends the base list, and only the extended list
    // is returned.
    static std::vector<double> const withLimits = [] {
        // Each integer width's limits and their neighbours as doubles and as
        // floats, half a unit either side, and values strictly inside the
        // unsigned half of each width (between 2^31 and 2^32 the int32 path
        // of the engine must not be taken).
        std::vector<double> v = values;
        for (double limit : {128.0, 256.0, 32768.0, 65536.0, 2147483648.0, 4294967296.0}) {
            for (double l : {limit, -limit, limit - 1}) {
                // The float neighbours below are spaced by float precision and are widened back to
                // double when inserted.
                float const f = static_cast<float>(l);
                v.insert(v.end(), {l, l - 0.5, l + 0.5, std::nextafter(l, -HUGE_VAL), std::nextafter(l, HUGE_VAL),
                                   std::nextafter(f, -HUGE_VALF), std::nextafter(f, HUGE_VALF)});
            }
            // Three quarters of each limit lies in the upper half of the unsigned range of that
            // width.
            v.insert(v.end(), {limit * 0.75, -limit * 0.75, limit * 0.75 + 0.5});
        }
        // More values between 2^31 and 2^32 and their negatives, including ones that are exact as
        // floats.
        v.insert(v.end(), {3000000000.0, 3e9f, -3e9f, 0xC0000000.0p0, 4294967040.0, 2147483904.0, -2147483904.0});
        return v;
    }();
    return withLimits;
}

// Integer sources: values at and beside each width's limits and some above 2^32, so narrow source
// types see wrapped copies.
std::vector<std::int64_t> const& Integers() {
    static std::vector<std::int64_t> const values = {
        0, 1, -1, 2, -2, 127, 128, -128, -129, 255, 256, 300, -300, 32767, 32768, -32768, -32769, 65535,
        65536, 70000, -70000, 16777217, 16777219, -16777217, 123456789, 2147483647, 2147483648LL,
        -2147483648LL, 4294967295LL, 4294967296LL + 7, 0x7FFFFFC0, 0xFFFFFF80LL, 0x80000001LL};
    return values;
}

// Element i of the "cycled" run of type S.
template <class S>
S CycledElement(std::size_t i) {
    if constexpr (std::is_integral_v<S>) {
        auto const& v = Integers();
        // For example 300 taken as unsigned char becomes 44 and 70000 taken as short becomes 4464.
        return static_cast<S>(v[i % v.size()]);  // wraps to S
    } else if constexpr (std::is_floating_point_v<S>) {
        auto const& v = Reals();
        return static_cast<S>(v[i % v.size()]);
    } else {
        using P = typename PartOf<S>::type;
        auto const& v = Reals();
        // The imaginary part is drawn from index (7i + 3) mod size, so the pairs of parts differ
        // from the sequence of real parts.
        return S(static_cast<P>(v[i % v.size()]), static_cast<P>(v[(i * 7 + 3) % v.size()]));
    }
}

// A run of ordinary values with a few extreme ones at the given places, so
// that most blocks of the engine take their fast path and some do not.
template <class S>
std::vector<S> MostlyOrdinaryRun(int n) {
    std::vector<S> run(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Cycles through -200..200 with a fraction of 0, 0.25, 0.5 or 0.75; for example i = 5
        // gives 5 - 200 + 0.25 = -194.75.
        double const v = (i % 401) - 200 + (i % 4) * 0.25;
        if constexpr (isComplex<S>) {
            using P = typename PartOf<S>::type;
            run[i] = S(static_cast<P>(v), static_cast<P>(-v / 2));
        } else {
            run[i] = static_cast<S>(std::is_integral_v<S> ? std::trunc(v) : v);
        }
    }
    // Places 700, 1500 and the last get the cycled element of that index, which may be extreme;
    // places at or past n are skipped, so a 600-long run changes only its last element.
    for (int at : {700, 1500, n - 1}) {
        if (at < n) run[static_cast<std::size_t>(at)] = CycledElement<S>(static_cast<std::size_t>(at));
    }
    return run;
}

// Builds a data type from any int, including codes outside the enumeration.
dtyp_cDataType Code(int c) { return dtyp_cDataType(static_cast<dtyp_eDataType>(c)); }

// Fills the guard bytes after each target run; any other value there means the engine wrote past
// the run.
constexpr unsigned char canary = 0xA5;

// Converts `source` with every variant this processor has and with
// conv_ConvertRun; checks them against the reference and against each other.
template <class S, class T>
void CheckRun(std::vector<S> const& source, int mode) {
    int const n = static_cast<int>(source.size());
    std::size_t const bytes = source.size() * sizeof(T);
    // 16 guard bytes follow the run; only the bytes after the target are guarded here.
    std::vector<unsigned char> out(bytes + 16, canary);
    conv_ConvertRun(source.data(), out.data(), n, dtyp_TypeOf<S>(), dtyp_TypeOf<T>(),
                    static_cast<conv_eComplexConversion>(mode));
    for (std::size_t k = bytes; k < out.size(); ++k) ASSERT_EQ(out[k], canary) << "wrote past the run";

    int failures = 0;
    // At most five failures are reported per run.
    for (int i = 0; i < n && failures < 5; ++i) {
        T got;
        // Read through memcpy because the output buffer is raw bytes with no alignment for T.
        std::memcpy(&got, out.data() + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        S const& s = source[static_cast<std::size_t>(i)];
        bool ok;
        // Only complex-to-real magnitudes are compared with the faithful tolerance; every other
        // case must match exactly.
        if constexpr (isComplex<S> && !isComplex<T>)
            ok = mode == conv_Magnitude ? CloseMagnitude(got, s) : SameValue(got, Reference<S, T>(s, mode));
        else
            ok = SameValue(got, Reference<S, T>(s, mode));
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "element " << i << " of " << n << ": " << s << " gives " << got << ", expected "
                          << Reference<S, T>(s, mode);
        }
    }

    for (int variant : {conv_Portable, conv_AVX2, conv_AVX512}) {
        std::vector<unsigned char> other(bytes + 16, canary);
        // A false return means the variant is not available here, and it is skipped.
        if (!conv_ConvertRunWith(static_cast<conv_eRunVariant>(variant), source.data(), other.data(), n,
                                 dtyp_TypeOf<S>(), dtyp_TypeOf<T>(), static_cast<conv_eComplexConversion>(mode)))
            continue;
        // Compares all bytes including the guard bytes, so each variant must produce the same bits
        // and leave the guard untouched.
        EXPECT_EQ(std::memcmp(out.data(), other.data(), other.size()), 0) << "variant " << variant;
    }
}

template <class S, class T>
void CheckPair() {
    // Complex to real tries every mode plus 7, which the reference treats as real; all other pairs
    // try conv_Real and conv_Phase, which the reference ignores, so both must give identical
    // results.
    std::vector<int> modes = {conv_Real};
    if constexpr (isComplex<S> && !isComplex<T>)
        modes = {conv_Real, conv_Imaginary, conv_Magnitude, conv_Phase, 7 /* acts as conv_Real */};
    else
        modes = {conv_Real, conv_Phase /* ignored */};
    for (int mode : modes) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // Lengths at and beside powers of two exercise the partial blocks at the end of a run.
        for (int n : {1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 200, 513, 1023, 1025}) {
            std::vector<S> run(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) run[static_cast<std::size_t>(i)] = CycledElement<S>(static_cast<std::size_t>(i));
            CheckRun<S, T>(run, mode);
        }
        // The 2100-long run has extremes at 700, 1500 and 2099 among ordinary blocks; the 600-long
        // run has one only at its end.
        CheckRun<S, T>(MostlyOrdinaryRun<S>(2100), mode);
        CheckRun<S, T>(MostlyOrdinaryRun<S>(600), mode);
    }
}

// Converts float64 values to the target code; T must be the element type of that code.
template <class T>
std::vector<T> Convert(std::vector<double> const& values, dtyp_eDataType target,
                       conv_eComplexConversion mode = conv_Real) {
    std::vector<T> out(values.size());
    conv_ConvertRun(values.data(), out.data(), static_cast<int>(values.size()), dtyp_float64, target, mode);
    return out;
}

}  // namespace

// Every one of the 100 pairs against the reference, on every variant.
TEST(ConvertRun, EveryPairMatchesTheScalarReference) {
    // dtyp_Dispatch turns each code into a tag whose ::type is the element type, so CheckPair is
    // instantiated for all 10 x 10 pairs.
    for (int s = 1; s <= 10; ++s) {
        for (int t = 1; t <= 10; ++t) {
            SCOPED_TRACE(testing::Message() << Code(s).ShortName() << " -> " << Code(t).ShortName());
            dtyp_Dispatch(Code(s), [&](auto sTag) {
                dtyp_Dispatch(Code(t), [&](auto tTag) {
                    CheckPair<typename decltype(sTag)::type, typename decltype(tTag)::type>();
                });
            });
        }
    }
}

TEST(ConvertRun, IntegerToIntegerIsTwosComplement) {
    // -2 as a 16-bit value sign-extends to 2^32 - 2 in 32 unsigned bits.
    short const s16 = -2;
    unsigned int u32 = 0;
    conv_ConvertRun(&s16, &u32, 1, dtyp_sbin16, dtyp_ubin32, conv_Real);
    EXPECT_EQ(u32, 4294967294u);

    unsigned short const u16 = 65535;
    int s32 = 0;
    conv_ConvertRun(&u16, &s32, 1, dtyp_ubin16, dtyp_sbin32, conv_Real);
    EXPECT_EQ(s32, 65535);

    int const big = 70000;
    short narrowed = 0;
    conv_ConvertRun(&big, &narrowed, 1, dtyp_sbin32, dtyp_sbin16, conv_Real);
    // 70000 - 65536 = 4464, the low 16 bits.
    EXPECT_EQ(narrowed, 4464);

    unsigned short const u300 = 300;
    unsigned char u8 = 0;
    conv_ConvertRun(&u300, &u8, 1, dtyp_ubin16, dtyp_ubin8, conv_Real);
    // 300 - 256 = 44.
    EXPECT_EQ(u8, 44);

    signed char const minus1 = -1;
    conv_ConvertRun(&minus1, &u8, 1, dtyp_sbin8, dtyp_ubin8, conv_Real);
    EXPECT_EQ(u8, 255);
    // The signed source is sign-extended before widening, giving all ones.
    conv_ConvertRun(&minus1, &u32, 1, dtyp_sbin8, dtyp_ubin32, conv_Real);
    EXPECT_EQ(u32, 4294967295u);
}

// Float to integer truncates toward zero and keeps the low bits; NaN and
// infinities give 0; the unsigned flag only decides the stored type.
TEST(ConvertRun, FloatToIntegerTruncatesAndWraps) {
    // Traced through the reference: -1.9 truncates to -1 and wraps to 4294967295, giving ubin8 255
    // and sbin8 -1; -129 wraps to 4294967167, whose low byte is 127; -4294967299 leaves remainder
    // -3, so 4294967293 and then 253 or -3.
    std::vector<double> const in = {300.7, -1.9, 1.9, -0.0, 255.99, 256.0, -129.0, 4294967296.0 + 3,
                                    -4294967296.0 - 3, 1e19, 1e300, std::nan(""), HUGE_VAL, -HUGE_VAL};
    EXPECT_EQ(Convert<unsigned char>(in, dtyp_ubin8),
              (std::vector<unsigned char>{44, 255, 1, 0, 255, 0, 127, 3, 253, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Convert<signed char>(in, dtyp_sbin8),
              (std::vector<signed char>{44, -1, 1, 0, -1, 0, 127, 3, -3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Convert<unsigned int>(in, dtyp_ubin32),
              (std::vector<unsigned int>{300, 4294967295u, 1, 0, 255, 256, 4294967167u, 3, 4294967293u,
                                         2313682944u, 0, 0, 0, 0}));
    // The sbin32 results are the ubin32 bits read as signed, for example 2313682944 - 2^32 =
    // -1981284352.
    EXPECT_EQ(Convert<int>(in, dtyp_sbin32),
              (std::vector<int>{300, -1, 1, 0, 255, 256, -129, 3, -3, -1981284352, 0, 0, 0, 0}));

    // Floats: a float at or above 2^63 is a multiple of 2^40, so its low bits are 0.
    std::vector<float> const fin = {-1.5f, 65535.9f, 65536.0f, 1e10f, 9.3e18f, -3e38f,
                                    std::numeric_limits<float>::quiet_NaN()};
    std::vector<unsigned short> u16(fin.size());
    conv_ConvertRun(fin.data(), u16.data(), static_cast<int>(fin.size()), dtyp_float32, dtyp_ubin16, conv_Real);
    // -1.5 truncates to -1, and its low 16 bits give 65535; 65535.9f truncates to 65535, and 65536
    // keeps no low bits.
    EXPECT_EQ(u16, (std::vector<unsigned short>{65535, 65535, 0, 58368, 0, 0, 0}));
}

TEST(ConvertRun, IntegerToFloatRoundsToNearest) {
    std::vector<unsigned int> const in = {4294967295u, 16777217u, 16777219u, 2147483649u, 0u, 123u};
    std::vector<float> out(in.size());
    conv_ConvertRun(in.data(), out.data(), static_cast<int>(in.size()), dtyp_ubin32, dtyp_float32, conv_Real);
    // 4294967295 rounds up to 2^32 in float, 16777217 ties to the even 16777216, 16777219 rounds
    // to 16777220, while double holds every value exactly.
    EXPECT_EQ(out, (std::vector<float>{4294967296.0f, 16777216.0f, 16777220.0f, 2147483648.0f, 0.0f, 123.0f}));
    std::vector<double> outd(in.size());
    conv_ConvertRun(in.data(), outd.data(), static_cast<int>(in.size()), dtyp_ubin32, dtyp_float64, conv_Real);
    EXPECT_EQ(outd, (std::vector<double>{4294967295.0, 16777217.0, 16777219.0, 2147483649.0, 0.0, 123.0}));
}

TEST(ConvertRun, ComplexToRealByMode) {
    // A 3-4-5 triangle, so every mode has an exact expected result.
    cd const z(3, 4);
    double d = 0;
    conv_ConvertRun(&z, &d, 1, dtyp_complex128, dtyp_float64, conv_Real);
    EXPECT_EQ(d, 3.0);
    conv_ConvertRun(&z, &d, 1, dtyp_complex128, dtyp_float64, conv_Imaginary);
    EXPECT_EQ(d, 4.0);
    conv_ConvertRun(&z, &d, 1, dtyp_complex128, dtyp_float64, conv_Magnitude);
    EXPECT_EQ(d, 5.0);
    conv_ConvertRun(&z, &d, 1, dtyp_complex128, dtyp_float64, conv_Phase);
    EXPECT_EQ(d, std::atan2(4.0, 3.0));
    // An unlisted mode value gives the real part.
    conv_ConvertRun(&z, &d, 1, dtyp_complex128, dtyp_float64, static_cast<conv_eComplexConversion>(-4));
    EXPECT_EQ(d, 3.0);

    cf const f(-3, -4);
    float g = 0;
    conv_ConvertRun(&f, &g, 1, dtyp_complex64, dtyp_float32, conv_Magnitude);
    EXPECT_EQ(g, 5.0f);
    cf const both(770.592285f, 536.856323f);  // exactly 939.16302(4...)
    conv_ConvertRun(&both, &g, 1, dtyp_complex64, dtyp_float32, conv_Magnitude);
    EXPECT_EQ(g, 939.163025f);
    conv_ConvertRun(&f, &g, 1, dtyp_complex64, dtyp_float32, conv_Phase);
    EXPECT_EQ(g, std::atan2(-4.0f, -3.0f));
    int k = 0;
    conv_ConvertRun(&f, &k, 1, dtyp_complex64, dtyp_sbin32, conv_Magnitude);
    // The magnitude goes to a signed integer by truncation after being computed.
    EXPECT_EQ(k, 5);
}

TEST(ConvertRun, MagnitudeNeitherOverflowsNorUnderflows) {
    // Parts whose squares overflow or underflow double, an infinity paired with NaN, NaN with a
    // finite part, and signed zeros.
    std::vector<cd> const in = {{1e200, 1e200}, {-1e-200, 1e-200}, {1e308, 1e308}, {3e-320, 4e-320},
                                {HUGE_VAL, std::nan("")}, {std::nan(""), -HUGE_VAL}, {std::nan(""), 1.0},
                                {0.0, -0.0}, {-5.0, 0.0}};
    std::vector<double> out(in.size());
    conv_ConvertRun(in.data(), out.data(), static_cast<int>(in.size()), dtyp_complex128, dtyp_float64,
                    conv_Magnitude);
    EXPECT_DOUBLE_EQ(out[0], std::sqrt(2.0) * 1e200);
    EXPECT_DOUBLE_EQ(out[1], std::sqrt(2.0) * 1e-200);
    EXPECT_DOUBLE_EQ(out[2], std::sqrt(2.0) * 1e308);
    EXPECT_NEAR(out[3], 5e-320, 1e-323);
    // An infinite part makes the magnitude infinite even when the other part is NaN.
    EXPECT_EQ(out[4], HUGE_VAL);
    EXPECT_EQ(out[5], HUGE_VAL);
    // NaN with a finite part stays NaN.
    EXPECT_TRUE(std::isnan(out[6]));
    EXPECT_EQ(out[7], 0.0);
    EXPECT_EQ(out[8], 5.0);

    std::vector<cf> const fin = {{3e38f, 3e38f}, {1e-30f, 1e-30f}, {1e-45f, 0.0f}, {-HUGE_VALF, 1.0f}};
    std::vector<float> fout(fin.size());
    conv_ConvertRun(fin.data(), fout.data(), static_cast<int>(fin.size()), dtyp_complex64, dtyp_float32,
                    conv_Magnitude);
    EXPECT_EQ(fout[0], HUGE_VALF);  // 4.2e38 is beyond the float range
    EXPECT_FLOAT_EQ(fout[1], std::sqrt(2.0f) * 1e-30f);
    // The smallest float subnormal with a zero partner must survive unchanged.
    EXPECT_EQ(fout[2], 1e-45f);
    EXPECT_EQ(fout[3], HUGE_VALF);
}

// Long runs of magnitudes are worked in blocks that take a short way when no
// element needs care: every element still matches the reference and gives
// the same bits whatever its neighbours, on every variant.
template <class P>
void CheckMagnitudeRuns() {
    using C = comp_cComplex<P>;
    using Bits = std::conditional_t<sizeof(P) == 4, std::uint32_t, std::uint64_t>;
    // A fixed seed keeps the runs the same on every execution.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto const next = [&state] {
        // A 64-bit xorshift step with shifts 13, 7 and 17.
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    // Ordinary values, then the same values with one extreme element in each
    // block, then arbitrary bit patterns (huge, tiny, subnormal, inf, NaN).
    int const n = 3 * 1024;
    std::vector<C> ordinary(n);
    // Real parts lie in about [-370000, 370000] in steps of 0.37 and imaginary parts in [0,
    // 0.999], so all magnitudes are ordinary.
    for (C& c : ordinary) c = C(static_cast<P>(static_cast<double>(next() % 2000001) * 0.37 - 370000.0),
                               static_cast<P>(static_cast<double>(next() % 1000) * 1e-3));
    std::vector<C> spiked = ordinary;
    P const extremes[] = {std::numeric_limits<P>::max(), std::numeric_limits<P>::denorm_min(),
                          std::numeric_limits<P>::min(), static_cast<P>(HUGE_VAL), std::numeric_limits<P>::quiet_NaN()};
    // n / 512 = 6 blocks; block b gets the extreme b mod 5 at place 512b + 100 + b, paired with an
    // imaginary part of 1.
    for (int b = 0; b < n / 512; ++b) spiked[static_cast<std::size_t>(b * 512 + 100 + b)] = C(extremes[b % 5], P(1));
    std::vector<C> arbitrary(n);
    // Arbitrary bit patterns cover every class of floating-point value, NaNs with payloads
    // included.
    for (C& c : arbitrary) c = C(std::bit_cast<P>(static_cast<Bits>(next())), std::bit_cast<P>(static_cast<Bits>(next())));
    // Every seventh element gets a zero imaginary part, so its magnitude is exactly the absolute
    // real part.
    for (int k = 0; k < n; k += 7) arbitrary[static_cast<std::size_t>(k)].SetImag(P(0));

    // Both parts large: their squares summed in the parts' own precision
    // would round three times and miss the faithful result.
    std::vector<C> large(n);
    // Both parts lie in [0, 999.999].
    for (C& c : large) c = C(static_cast<P>(static_cast<double>(next() % 1000000) * 1e-3),
                            static_cast<P>(static_cast<double>(next() % 1000000) * 1e-3));
    // The pair whose float magnitude is checked by hand in ComplexToRealByMode.
    large[0] = C(P(770.592285f), P(536.856323f));

    CheckRun<C, P>(ordinary, conv_Magnitude);
    CheckRun<C, P>(spiked, conv_Magnitude);
    CheckRun<C, P>(arbitrary, conv_Magnitude);
    CheckRun<C, P>(large, conv_Magnitude);

    std::vector<P> a(n), b(n);
    conv_ConvertRun(ordinary.data(), a.data(), n, dtyp_TypeOf<C>(), dtyp_TypeOf<P>(), conv_Magnitude);
    conv_ConvertRun(spiked.data(), b.data(), n, dtyp_TypeOf<C>(), dtyp_TypeOf<P>(), conv_Magnitude);
    // Only places where ordinary and spiked hold the same bits are compared, so the spike must not
    // change the bits of its neighbours.
    for (int i = 0; i < n; ++i) {
        if (std::memcmp(&ordinary[static_cast<std::size_t>(i)], &spiked[static_cast<std::size_t>(i)], sizeof(C)) != 0)
            continue;
        ASSERT_EQ(std::bit_cast<Bits>(a[static_cast<std::size_t>(i)]), std::bit_cast<Bits>(b[static_cast<std::size_t>(i)]))
            << "element " << i;
    }
}

TEST(ConvertRun, MagnitudeOfEachElementIgnoresItsNeighbours) {
    CheckMagnitudeRuns<float>();
    CheckMagnitudeRuns<double>();
}

// Real to complex, then back with conv_Real.
TEST(ConvertRun, RealToComplexAndBack) {
    double const x = -0.1;
    cd z(9, 9);
    conv_ConvertRun(&x, &z, 1, dtyp_float64, dtyp_complex128, conv_Real);
    EXPECT_EQ(z, cd(-0.1, 0.0));
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign of the imaginary part is checked apart.
    EXPECT_FALSE(std::signbit(z.Imag()));
    double back = 0;
    conv_ConvertRun(&z, &back, 1, dtyp_complex128, dtyp_float64, conv_Real);
    EXPECT_EQ(back, x);

    cf f;
    conv_ConvertRun(&x, &f, 1, dtyp_float64, dtyp_complex64, conv_Real);
    EXPECT_EQ(f, cf(-0.1f, 0.0f));
    cd const wide(1e300, -1e-300);
    conv_ConvertRun(&wide, &f, 1, dtyp_complex128, dtyp_complex64, conv_Real);
    // 1e300 overflows float to infinity and -1e-300 underflows to -0.0, keeping its sign.
    EXPECT_EQ(f, cf(HUGE_VALF, -0.0f));
}

TEST(ConvertRun, EqualTypesCopyAndNothingHappensForEmptyRunsOrBadCodes) {
    std::vector<cd> const in = {{1, 2}, {3, 4}};
    std::vector<cd> out(2);
    // Equal types copy unchanged, even when conv_Magnitude is requested.
    conv_ConvertRun(in.data(), out.data(), 2, dtyp_complex128, dtyp_complex128, conv_Magnitude);
    EXPECT_EQ(out, in);

    double const src[2] = {1.0, 2.0};
    unsigned char dst[16];
    std::memset(dst, canary, sizeof dst);
    // Zero or negative counts, code 0 and codes outside 1..10 on either side must leave the target
    // untouched.
    conv_ConvertRun(src, dst, 0, dtyp_float64, dtyp_ubin8, conv_Real);
    conv_ConvertRun(src, dst, -5, dtyp_float64, dtyp_ubin8, conv_Real);
    conv_ConvertRun(src, dst, 2, dtyp_NoType, dtyp_ubin8, conv_Real);
    conv_ConvertRun(src, dst, 2, dtyp_float64, static_cast<dtyp_eDataType>(11), conv_Real);
    conv_ConvertRun(src, dst, 2, static_cast<dtyp_eDataType>(-1), dtyp_float64, conv_Real);
    for (unsigned char b : dst) EXPECT_EQ(b, canary);
}

TEST(ConvertRun, VariantsAreReportedConsistently) {
    conv_eRunVariant const active = conv_ActiveRunVariant();
    double const x = 1.5;
    float y = 0;
    // The portable variant and the variant reported active both accept a run; code 9 is rejected.
    EXPECT_TRUE(conv_ConvertRunWith(conv_Portable, &x, &y, 1, dtyp_float64, dtyp_float32, conv_Real));
    EXPECT_EQ(y, 1.5f);
    EXPECT_TRUE(conv_ConvertRunWith(active, &x, &y, 1, dtyp_float64, dtyp_float32, conv_Real));
    EXPECT_FALSE(conv_ConvertRunWith(static_cast<conv_eRunVariant>(9), &x, &y, 1, dtyp_float64, dtyp_float32,
                                     conv_Real));
}

TEST(ConvertNumber, FrontEnd) {
    // Converting to the same type still yields a separate buffer holding the same 16 bytes.
    pnum_cNumber const n(cd(3, 4));
    pnum_cNumber const same = conv_Convert(n, dtyp_complex128, conv_Magnitude);
    EXPECT_EQ(same.DataType().Type(), dtyp_complex128);
    EXPECT_NE(same.Data(), n.Data());
    EXPECT_EQ(std::memcmp(same.Data(), n.Data(), 16), 0);

    EXPECT_EQ(conv_Convert(n, dtyp_float64, conv_Magnitude).Value(), 5.0);
    // The imaginary part 4 goes to ubin8 as 4.
    EXPECT_EQ(conv_Convert(n, dtyp_ubin8, conv_Imaginary).Value(), 4.0);
    pnum_cNumber const i8 = conv_Convert(pnum_cNumber(-2.5), dtyp_sbin8, conv_Real);
    EXPECT_EQ(i8.DataType().Type(), dtyp_sbin8);
    // -2.5 truncates toward zero to -2.
    EXPECT_EQ(i8.Value(), -2.0);
    pnum_cNumber const c = conv_Convert(pnum_cNumber(7), dtyp_complex64, conv_Real);
    EXPECT_EQ(c.DataType().Type(), dtyp_complex64);  // not collapsed
    // Code 12 is no type, and the front end throws a program exception whose reported file and
    // line are checked.
    try {
        (void)conv_Convert(n, Code(12), conv_Real);
        ADD_FAILURE() << "no exception";
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/pnumber");
        EXPECT_EQ(e.Line(), 302);
    }
}

// Large runs stream their target out in blocks; the result is the same as
// converting the run in small pieces, whatever the target's alignment.
TEST(ConvertRun, LargeRunsMatchSmallPieces) {
    // (9 << 20) / 8 = 1179648 elements, plus 37 so the run does not end on a block boundary.
    int const n = (9 << 20) / 8 + 37;  // over 8 MiB of 8-byte targets
    std::vector<float> source(static_cast<std::size_t>(n));
    // Every 5000th element gets 3e9 added, since the bool factor is 1 only there.
    for (int i = 0; i < n; ++i) source[static_cast<std::size_t>(i)] = static_cast<float>(i % 70001) * -0.37f + 3e9f * (i % 5000 == 0);
    std::vector<unsigned char> whole(static_cast<std::size_t>(n) * 8 + 16, canary);
    std::vector<unsigned char> pieces(whole.size(), canary);
    unsigned char* const target = whole.data() + 8;  // 8-byte aligned, not 16
    conv_ConvertRun(source.data(), target, n, dtyp_float32, dtyp_complex64, conv_Real);
    // The same source in pieces of 1000 elements, with the last piece shortened to n - i0.
    for (int i0 = 0; i0 < n; i0 += 1000) {
        conv_ConvertRun(source.data() + i0, pieces.data() + 8 + std::size_t(i0) * 8, std::min(1000, n - i0),
                        dtyp_float32, dtyp_complex64, conv_Real);
    }
    EXPECT_EQ(whole, pieces);
    for (int variant : {conv_Portable, conv_AVX2, conv_AVX512}) {
        std::vector<unsigned char> other(whole.size(), canary);
        if (conv_ConvertRunWith(static_cast<conv_eRunVariant>(variant), source.data(), other.data() + 8, n,
                                dtyp_float32, dtyp_complex64, conv_Real)) {
            EXPECT_EQ(whole, other) << "variant " << variant;
        }
    }
    // whole[7] is the byte just before the target, and whole.size() - 8 is the first byte after it
    // (8 + 8n).
    EXPECT_EQ(whole[7], canary);
    EXPECT_EQ(whole[whole.size() - 8], canary);

    // 4n two-byte targets cover the same 8n bytes as the complex run; wide repeats the source.
    std::vector<short> narrow(static_cast<std::size_t>(n) * 4);  // 2-byte targets, over 8 MiB
    std::vector<float> wide(narrow.size());
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = source[i % source.size()];
    conv_ConvertRun(wide.data(), narrow.data(), static_cast<int>(wide.size()), dtyp_float32, dtyp_sbin16, conv_Real);
    for (std::size_t i = 0; i < wide.size(); i += 9973)
        EXPECT_EQ(narrow[i], static_cast<short>(WrapReference(wide[i]))) << i;
}
