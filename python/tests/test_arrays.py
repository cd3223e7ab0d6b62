"""Spectra, images and conversions: values shared with NumPy, the library's
selection rules and conversion rules."""
import math
import sys

import numpy as np
import pytest

import datastorage as ds

TEN_TYPES = ["uint8", "uint16", "uint32", "int8", "int16", "int32", "float32", "float64", "complex64", "complex128"]


def address(a):
    return a.__array_interface__["data"][0]


@pytest.mark.parametrize("dtype", TEN_TYPES)
def test_spectrum_keeps_values_and_type(dtype):
    source = (np.arange(7) * 3 - 5).astype(dtype)
    s = ds.Spectrum(source, offset=10.0, delta=0.25, index=2)
    assert s.dtype == np.dtype(dtype)
    assert len(s) == 7 and s.shape == (7,)
    np.testing.assert_array_equal(s.values, source)
    assert s.values.dtype == np.dtype(dtype)
    # position = offset + (i - index) * delta
    np.testing.assert_array_equal(s.positions, [9.5, 9.75, 10.0, 10.25, 10.5, 10.75, 11.0])
    assert (s.offset, s.delta, s.index) == (10.0, 0.25, 2)


def test_values_is_a_read_only_view_of_the_spectrum_storage():
    source = np.linspace(0, 1, 1000, dtype=np.float32)
    s = ds.Spectrum(source)
    v = s.values
    assert address(v) == address(s.values)  # the same storage each time, no copy
    assert np.shares_memory(np.asarray(s), v)
    assert not np.shares_memory(v, source)  # built with one copy of its own
    source[:] = -1
    assert v[0] == 0.0
    with pytest.raises(ValueError):
        v[0] = 5
    with pytest.raises(ValueError):
        v.setflags(write=True)
    # The view keeps the storage alive after the spectrum is gone.
    del s
    import gc

    gc.collect()
    np.testing.assert_array_equal(v, np.linspace(0, 1, 1000, dtype=np.float32))


def test_array_protocol_and_astype():
    s = ds.Spectrum(np.array([1, 2, 3], dtype=np.int16))
    np.testing.assert_array_equal(np.asarray(s, dtype=np.float64), [1.0, 2.0, 3.0])
    assert np.asarray(s, dtype=np.float64).dtype == np.float64


def test_spectrum_accepts_strided_and_byte_swapped_input():
    base = np.arange(20, dtype=np.float64)
    np.testing.assert_array_equal(ds.Spectrum(base[::3]).values, base[::3])
    swapped = np.arange(5, dtype=">i4")
    s = ds.Spectrum(swapped)
    assert s.dtype == np.int32
    np.testing.assert_array_equal(s.values, [0, 1, 2, 3, 4])


@pytest.mark.parametrize(
    "values, error",
    [
        (np.arange(4, dtype=np.int64), TypeError),
        (np.arange(4, dtype=np.float16), TypeError),
        (np.array([True, False]), TypeError),
        (np.zeros((2, 2), np.float32), ValueError),
    ],
)
def test_spectrum_refuses_what_it_cannot_hold(values, error):
    with pytest.raises(error):
        ds.Spectrum(values)


def test_empty_spectrum():
    s = ds.Spectrum(np.zeros(0, np.float32))
    assert len(s) == 0 and s.values.shape == (0,) and s.positions.shape == (0,)


@pytest.mark.parametrize(
    "start, end, rule, expected",
    [
        (2.0, 5.0, "touching", [2, 3, 4]),
        (2.0, 5.0, "inside", [2, 3, 4]),
        (2.5, 5.5, "touching", [2, 3, 4, 5]),
        (2.5, 5.5, "inside", [3, 4]),
        (2.5, 5.5, "center", [3, 4]),
        (2.5, 5.5, "position", [3, 4, 5]),
        (2.4, 5.6, "center", [2, 3, 4, 5]),
    ],
)
def test_select_rules(start, end, rule, expected):
    s = ds.Spectrum(np.arange(10, dtype=np.float64) * 10)
    sel = s.select(start, end, rule=rule)
    np.testing.assert_array_equal(sel.values, np.array(expected) * 10.0)
    assert sel.positions[0] == expected[0]


def test_select_default_rule_and_bad_rule():
    s = ds.Spectrum(np.arange(10, dtype=np.float64))
    np.testing.assert_array_equal(s.select(2.4, 5.6).values, [2, 3, 4, 5])
    with pytest.raises(ValueError):
        s.select(1, 2, rule="nearest")


def test_value_at():
    s = ds.Spectrum(np.array([0.0, 10.0, 20.0]), offset=100.0, delta=2.0)
    assert s.value_at(102.5) == 10.0
    assert s.value_at(103.0, interpolate=True) == pytest.approx(15.0)


# Literal results of the library's conversion rules: truncation toward zero,
# the low-order bits kept, NaN and infinities 0.
CONVERSIONS = [
    ("float64", [300.7, -1.9, math.nan, 2.5, -300.2, math.inf], "uint8", [44, 255, 0, 2, 212, 0]),
    ("float64", [300.7, -1.9, 127.9, -129.5], "int8", [44, -1, 127, 127]),
    ("float32", [70000.5, -1.5], "uint16", [4464, 65535]),
    ("int32", [-1, 65537], "uint16", [65535, 1]),
    ("uint8", [255, 0], "int8", [-1, 0]),
    ("int16", [-2, 7], "float32", [-2.0, 7.0]),
]


@pytest.mark.parametrize("source, values, target, expected", CONVERSIONS)
def test_convert_follows_the_library_rules(source, values, target, expected):
    a = np.array(values, dtype=source)
    out = ds.convert(a, target)
    assert out.dtype == np.dtype(target)
    np.testing.assert_array_equal(out, np.array(expected, dtype=target))
    s = ds.Spectrum(a, offset=3.0).convert(target)
    np.testing.assert_array_equal(s.values, np.array(expected, dtype=target))
    assert s.offset == 3.0


@pytest.mark.parametrize(
    "mode, expected", [("real", 3.0), ("imag", -4.0), ("magnitude", 5.0), ("phase", math.atan2(-4.0, 3.0))]
)
def test_convert_complex_modes(mode, expected):
    a = np.array([3 - 4j], dtype=np.complex128)
    assert ds.convert(a, "float64", complex=mode)[0] == pytest.approx(expected, rel=1e-15)
    assert ds.Spectrum(a).convert(np.float32, complex=mode).values[0] == pytest.approx(expected, rel=1e-6)


def test_convert_keeps_shape_and_accepts_library_names():
    a = np.arange(12, dtype=np.float32).reshape(3, 4) + 0.5
    out = ds.convert(a, "sbin16")
    assert out.shape == (3, 4) and out.dtype == np.int16
    np.testing.assert_array_equal(out, np.arange(12).reshape(3, 4))
    with pytest.raises(ValueError):
        ds.convert(a, "int32", complex="angle")
    with pytest.raises(TypeError):
        ds.convert(a, "int64")


def test_convert_to_same_type_shares_nothing_visible():
    s = ds.Spectrum(np.arange(3, dtype=np.float32))
    c = s.convert("float32")
    np.testing.assert_array_equal(c.values, s.values)


def test_image_axes_and_view():
    values = np.arange(12, dtype=np.int16).reshape(3, 4)  # ny = 3, nx = 4
    im = ds.Image(values, offset=(1.0, 2.0), delta=(0.5, 2.0), index=(0, 1))
    assert im.shape == (3, 4) and len(im) == 3 and im.dtype == np.int16
    np.testing.assert_array_equal(im.values, values)
    assert not im.values.flags.writeable
    np.testing.assert_array_equal(im.x_positions, [1.0, 1.5, 2.0, 2.5])
    np.testing.assert_array_equal(im.y_positions, [0.0, 2.0, 4.0])
    assert im.offset == (1.0, 2.0) and im.delta == (0.5, 2.0) and im.index == (0, 1)
    # x 1.5..2.5 holds columns 1 and 2 (centres 1.75 and 2.25); y 2..6 rows
    # 1 and 2 (centres 3 and 5; row 0's centre 1 lies outside).
    sel = im.select(1.5, 2.5, 2.0, 6.0, rule="center")
    np.testing.assert_array_equal(sel.values, values[1:3, 1:3])
    assert im.value_at(2.0, 2.0) == values[1, 2]
    np.testing.assert_array_equal(im.convert("uint8").values, values.astype(np.uint8))


def test_concurrent_conversions_agree():
    from concurrent.futures import ThreadPoolExecutor

    a = np.linspace(-1000, 1000, 1 << 20)
    expected = ds.convert(a, "int16")
    refs = sys.getrefcount(a)
    with ThreadPoolExecutor(4) as pool:
        for out in pool.map(lambda _: ds.convert(a, "int16"), range(8)):
            np.testing.assert_array_equal(out, expected)
    assert sys.getrefcount(a) == refs  # the conversions kept no reference to their source


# Positions 10 .. 14 (cells 10..11, ..., 14..15), values 1 .. 5: what a range
# selects from the data, never zeros the data does not hold.
@pytest.mark.parametrize(
    "start, end, pad, values, first",
    [
        (12.0, 50.0, False, [3, 4, 5], 12.0),
        (0.0, 1e6, False, [1, 2, 3, 4, 5], 10.0),
        (100.0, 200.0, False, [], None),
        (0.0, 5.0, False, [], None),
        (8.0, 12.0, True, [0, 0, 1, 2], 8.0),
        (12.0, 17.0, True, [3, 4, 5, 0, 0], 12.0),
    ],
)
def test_select_keeps_to_the_data_unless_asked_to_pad(start, end, pad, values, first):
    s = ds.Spectrum(np.arange(1, 6, dtype=np.float32), offset=10.0, delta=1.0)
    sel = s.select(start, end, pad=pad)
    np.testing.assert_array_equal(sel.values, np.array(values, np.float32))
    assert sel.dtype == np.float32
    if first is not None:
        assert sel.positions[0] == first


def test_image_select_keeps_to_the_data():
    im = ds.Image(np.arange(6, dtype=np.uint8).reshape(2, 3))  # x 0..3, y 0..2
    np.testing.assert_array_equal(im.select(-5.0, 1.5, -5.0, 5.0).values, [[0], [3]])
    assert im.select(-5.0, 1.5, -5.0, 5.0, pad=True).shape == (10, 6)  # cells -5 .. 0, -5 .. 4
    assert 0 in im.select(10.0, 11.0, 0.0, 1.0).shape


def test_value_at_outside_the_data_raises_or_gives_the_fill():
    s = ds.Spectrum(np.array([1.0, 2.0, 3.0]), offset=10.0, delta=1.0)  # cells 10 .. 13
    with pytest.raises(KeyError, match="99 lies outside .* 10 .. 13"):
        s.value_at(99.0)
    with pytest.raises(KeyError):
        s.value_at(9.5, interpolate=True)
    assert math.isnan(s.value_at(99.0, fill=math.nan))
    assert s.value_at(12.5) == 3.0
    im = ds.Image(np.ones((2, 3), np.int16))
    with pytest.raises(KeyError, match=r"\(1, 5\) lies outside .* y 0 .. 2"):
        im.value_at(1.0, 5.0)
    assert im.value_at(1.0, 5.0, fill=-1) == -1


def test_spectra_and_images_pickle_and_print_short_decimals():
    import pickle

    s = ds.Spectrum(np.array([1.5, -2.0], np.float32), offset=0.1, delta=0.2, index=3)
    back = pickle.loads(pickle.dumps(s))
    assert back.dtype == np.float32 and back.values.tolist() == [1.5, -2.0]
    assert (back.offset, back.delta, back.index) == (0.1, 0.2, 3)
    assert repr(s) == "Spectrum(2 x float32, offset=0.1, delta=0.2, index=3)"
    im = ds.Image(np.arange(6, dtype=">u2").reshape(2, 3), offset=(0.3, 1e-20), delta=(0.1, 2.0), index=(1, 2))
    back = pickle.loads(pickle.dumps(im))
    assert back.dtype == np.uint16 and back.values.tolist() == [[0, 1, 2], [3, 4, 5]]
    assert (back.offset, back.delta, back.index) == ((0.3, 1e-20), (0.1, 2.0), (1, 2))
    assert repr(im) == "Image(2 x 3 x uint16, offset=(0.3, 1e-20), delta=(0.1, 2), index=(1, 2))"



def test_conversions_let_other_threads_run():
    """A long conversion releases the GIL: a counting thread advances while
    it runs. With a long switch interval the interpreter never takes the
    GIL from this thread itself, so only a released GIL lets the counter
    move between the two reads around the call."""
    import threading

    a = np.linspace(-1000, 1000, 1 << 23)
    spectrum = ds.Spectrum(a)
    count = 0
    stop = False

    def counting():
        nonlocal count
        while not stop:
            count += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(2.0)
    thread = threading.Thread(target=counting)
    try:
        thread.start()
        for convert in (lambda: ds.convert(a, "int16"), lambda: spectrum.convert("int16")):
            advanced = False
            for _ in range(3):  # the counting thread may find no free core at once
                before = count
                convert()
                if count != before:
                    advanced = True
                    break
            assert advanced
    finally:
        stop = True
        thread.join()
        sys.setswitchinterval(interval)
