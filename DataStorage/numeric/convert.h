// The conversion engine: every change of element type in the library goes
// through conv_ConvertRun, which converts a contiguous run of elements from
// one of the ten element types into another; conv_Convert is its front end
// for each kind of object (here: numbers).
#pragma once

#include "DataStorage/numeric/datatype.h"
#include "suite/export.h"

class pnum_cNumber;

// What real quantity a complex value yields when the target is not complex.
// Inside the library every conversion passes conv_Real.
enum conv_eComplexConversion : int {
    conv_Real = 0,
    conv_Imaginary = 1,
    conv_Magnitude = 2,  // the absolute value
    conv_Phase = 3,      // atan2(imaginary, real), in radians
};

// Fills target with `count` elements of targetType converted from the
// `count` elements of sourceType at source. The two runs must not overlap.
// - integer to integer: two's-complement conversion (widening extends by
//   the source's signedness, narrowing keeps the low-order bits);
// - integer to float or double: the nearest value;
// - float or double to integer: truncated toward zero, then the low-order
//   bits of that integer are kept (no clamping: 300.7 to 1-byte unsigned is
//   44, -1.9 is 255); NaN and infinities give 0;
// - double to float: the nearest float;
// - real to complex: imaginary part 0;
// - complex to real or integer: the quantity `mode` selects (any mode
//   outside 0..3 acts as conv_Real), then as from a real;
// - equal types: a copy.
// A count of 0 or less, or a code outside 1..10, does nothing.
DS_API void conv_ConvertRun(void const* source, void* target, int count, dtyp_eDataType sourceType,
                            dtyp_eDataType targetType, conv_eComplexConversion mode);

// conv_ConvertRun into a target whose pages nothing has touched yet (a new
// storage block, see arr_StorageStartsUntouched): the same results, written
// through the cache, which is faster while the pages are first faulted in.
// Into memory written before, conv_ConvertRun is the faster one.
DS_API void conv_ConvertRunIntoNew(void const* source, void* target, int count, dtyp_eDataType sourceType,
                                   dtyp_eDataType targetType, conv_eComplexConversion mode);

// The number converted to `type` (a copy when the type is the same).
// Throws expt_cProgramException for a type code outside 1..10.
DS_API pnum_cNumber conv_Convert(pnum_cNumber const& number, dtyp_cDataType type,
                                 conv_eComplexConversion mode);

// The instruction-set variants of the run engine. conv_ConvertRun uses the
// widest one the processor supports; all give bit-identical results.
enum conv_eRunVariant : int {
    conv_Portable = 0,  // the build's baseline instruction set
    conv_AVX2 = 1,      // x86-64 with AVX2
    conv_AVX512 = 2,    // x86-64 with AVX-512 (F, BW, DQ, VL)
};

// The variant conv_ConvertRun uses on this processor.
DS_API conv_eRunVariant conv_ActiveRunVariant();

// conv_ConvertRun through a given variant (for tests and measurements).
// Returns false, doing nothing, when this build or processor lacks it.
DS_API bool conv_ConvertRunWith(conv_eRunVariant variant, void const* source, void* target, int count,
                                dtyp_eDataType sourceType, dtyp_eDataType targetType,
                                conv_eComplexConversion mode);
