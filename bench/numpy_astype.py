#!/usr/bin/env python3
"""NumPy's element conversion on the pairs of bench_convert, for comparison.

Prints, per pair, the time of NumPy's conversion as a ratio to a memcpy of
(source bytes + target bytes) / 2, as bench_convert's `vs_memcpy` does:
  run     np.copyto into a target that exists (the same work as conv_ConvertRun)
  astype  src.astype(target type), which also allocates the result
  engine  conv_ConvertRun on the same arrays, when the library's path is given
          (the two are then timed in turn in one process, on equal terms)
  fresh   the engine into a new result, as astype works and as the library's
          conv_Convert of an array does: storage from the library's allocator
          (arr_AllocateStorage, not zeroed), converted (conv_ConvertRunIntoNew
          when the block is new pages), then freed; beside it `fresh/astype`,
          the ratio of the two
Each figure of the first table is the best of several repetitions, timed in
turn with the copy (warm memory). The allocating columns (astype, fresh) get
new pages in every repetition and wait on the page faults, which vary more
from one repetition to the next: they are medians.
NumPy is optional: without it the script says so and exits.
Run with the system interpreter, e.g.
  /usr/bin/python3 bench/numpy_astype.py build/release/libDataStorage.so
A second library path (a build of another revision) adds `base`, that
library's `fresh`, timed in turn with the others, and `fresh/base`.
DS_BENCH_N sets the elements per run (default 16 Mi), DS_BENCH_REPS the
repetitions (default 7), DS_BENCH_PAIRS a comma-separated
list of pair names to run (default all).
"""
import ctypes
import os
import sys
import time

try:
    import numpy as np
except ImportError:
    print("numpy is not installed; nothing to compare")
    sys.exit(0)

N = int(os.environ.get("DS_BENCH_N", str(16 * 1024 * 1024)))
REPS = int(os.environ.get("DS_BENCH_REPS", "7"))
ONLY = os.environ.get("DS_BENCH_PAIRS", "").split(",") if os.environ.get("DS_BENCH_PAIRS") else None

CODES = {np.uint8: 1, np.uint16: 2, np.uint32: 3, np.int8: 4, np.int16: 5, np.int32: 6,
         np.float32: 7, np.float64: 8, np.complex64: 9, np.complex128: 10}
MODES = {None: 0, "real": 0, "abs": 2}

# name, source dtype, target dtype, complex quantity ("real", "abs" or None)
PAIRS = [
    ("u16_f32", np.uint16, np.float32, None),
    ("s32_f64", np.int32, np.float64, None),
    ("f32_s16", np.float32, np.int16, None),
    ("f64_u8", np.float64, np.uint8, None),
    ("f32_f64", np.float32, np.float64, None),
    ("c128_f64_real", np.complex128, np.float64, "real"),
    ("c64_f32_magnitude", np.complex64, np.float32, "abs"),
    ("u8_c128", np.uint8, np.complex128, None),
    ("u32_f32", np.uint32, np.float32, None),
    ("f64_s32", np.float64, np.int32, None),
    ("f64_f32", np.float64, np.float32, None),
    ("s8_s32", np.int8, np.int32, None),
    ("c128_f64_magnitude", np.complex128, np.float64, "abs"),
    ("c64_c128", np.complex64, np.complex128, None),
    ("c128_s16_real", np.complex128, np.int16, "real"),
]


def source(dtype):
    i = np.arange(N, dtype=np.int64)
    values = (i * 37 % 25000) * 0.01 + 0.25
    if np.issubdtype(dtype, np.complexfloating):
        return (values + 1j * ((i % 997) * -0.5)).astype(dtype)
    return values.astype(dtype)


def best(f):
    t0 = time.perf_counter()
    f()
    return time.perf_counter() - t0


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def engine_functions(path):
    lib = ctypes.CDLL(path)
    f = getattr(lib, "_Z15conv_ConvertRunPKvPvi14dtyp_eDataTypeS2_23conv_eComplexConversion")
    f.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    f.restype = None
    allocate = getattr(lib, "_Z19arr_AllocateStoragemm")
    allocate.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
    allocate.restype = ctypes.c_void_p
    release = getattr(lib, "_Z18arr_ReleaseStoragePvm")
    release.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    release.restype = None
    untouched = getattr(lib, "_Z26arr_StorageStartsUntouchedm")
    untouched.argtypes = [ctypes.c_size_t]
    untouched.restype = ctypes.c_bool
    g = getattr(lib, "_Z22conv_ConvertRunIntoNewPKvPvi14dtyp_eDataTypeS2_23conv_eComplexConversion")
    g.argtypes = f.argtypes
    g.restype = None
    return f, allocate, release, untouched, g


def fresh_function(functions, src, st, tt, quantity, nbytes):
    convert, allocate, release, untouched, convert_into_new = functions
    into_new = convert_into_new if untouched(nbytes) else convert

    def fresh():
        block = allocate(nbytes, nbytes)
        into_new(src.ctypes.data, block, N, CODES[st], CODES[tt], MODES[quantity])
        release(block, nbytes)
    return fresh


def main():
    convert = allocate = release = untouched = convert_into_new = None
    base_functions = None
    if len(sys.argv) > 1:
        convert, allocate, release, untouched, convert_into_new = engine_functions(sys.argv[1])
    if len(sys.argv) > 2:
        base_functions = engine_functions(sys.argv[2])
    print(f"numpy {np.__version__}, {N} elements, best of {REPS} (run, engine), median of {REPS} (astype, fresh)")
    print(f"{'pair':20s} {'run':>6s} {'astype':>7s} {'engine':>7s} {'fresh':>7s} {'fresh/astype':>12s} {'memcpy ms':>10s}"
          + (f" {'base':>7s} {'fresh/base':>10s}" if base_functions else ""))
    for name, st, tt, quantity in PAIRS:
        if ONLY is not None and name not in ONLY:
            continue
        src = source(st)
        dst = np.empty(N, dtype=tt)
        dst.fill(0)
        copy_bytes = (src.nbytes + dst.nbytes) // 2
        a = np.ones(copy_bytes, dtype=np.uint8)
        b = np.zeros(copy_bytes, dtype=np.uint8)

        if quantity == "real":
            run = lambda: np.copyto(dst, src.real, casting="unsafe")
            allocating = lambda: src.real.astype(tt)
        elif quantity == "abs":
            if dst.dtype == np.abs(src[:1]).dtype:
                run = lambda: np.abs(src, out=dst)
            else:
                run = lambda: np.copyto(dst, np.abs(src), casting="unsafe")
            allocating = lambda: np.abs(src).astype(tt, copy=False)
        else:
            run = lambda: np.copyto(dst, src, casting="unsafe")
            allocating = lambda: src.astype(tt)

        engine_dst = np.zeros(N, dtype=tt)
        engine = fresh = base = None
        if convert is not None:
            args = (src.ctypes.data, engine_dst.ctypes.data, N, CODES[st], CODES[tt], MODES[quantity])
            engine = lambda: convert(*args)
            functions = (convert, allocate, release, untouched, convert_into_new)
            fresh = fresh_function(functions, src, st, tt, quantity, engine_dst.nbytes)
            if base_functions:
                base = fresh_function(base_functions, src, st, tt, quantity, engine_dst.nbytes)

        t_run = t_copy = t_engine = float("inf")
        t_astype, t_fresh, t_base = [], [], []
        for _ in range(REPS):
            t_run = min(t_run, best(run))
            t_copy = min(t_copy, best(lambda: np.copyto(b, a)))
            t_astype.append(best(allocating))
            if engine is not None:
                t_engine = min(t_engine, best(engine))
                t_fresh.append(best(fresh))
            if base is not None:
                t_base.append(best(base))
        t_astype = median(t_astype)
        if engine is not None:
            t_fresh = median(t_fresh)
            engine_text = f"{t_engine / t_copy:7.2f} {t_fresh / t_copy:7.2f} {t_fresh / t_astype:12.2f}"
        else:
            engine_text = f"{'-':>7s} {'-':>7s} {'-':>12s}"
        base_text = ""
        if base is not None:
            t_base = median(t_base)
            base_text = f" {t_base / t_copy:7.2f} {t_fresh / t_base:10.2f}"
        print(f"{name:20s} {t_run / t_copy:6.2f} {t_astype / t_copy:7.2f} {engine_text} {t_copy * 1e3:10.1f}{base_text}")


if __name__ == "__main__":
    main()
