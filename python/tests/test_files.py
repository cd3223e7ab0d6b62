"""ASCII column files, bitmaps and xarray views of single arrays."""
import pathlib
import re

import numpy as np
import pytest

import datastorage as ds


def test_one_column_round_trip(tmp_path):
    path = str(tmp_path / "one.txt")
    values = np.array([1.5, -2.25, 1e-300, 0.1, 123456789.0])
    ds.write_columns(path, values)
    assert open(path).read().split() == ["1.5", "-2.25", "1e-300", "0.10000000000000001", "123456789"]
    back = ds.read_columns(path)
    assert isinstance(back, np.ndarray) and back.dtype == np.float64
    np.testing.assert_array_equal(back, values)


def test_two_column_round_trip(tmp_path):
    path = str(tmp_path / "two.txt")
    s = ds.Spectrum(np.array([3.0, 4.0, 5.0]), offset=10.0, delta=0.5)
    ds.write_columns(path, s)
    assert open(path).read() == "10\t3\n10.5\t4\n11\t5\n"
    back = ds.read_columns(path)
    assert isinstance(back, ds.Spectrum)
    assert (back.offset, back.delta) == (10.0, 0.5)
    np.testing.assert_array_equal(back.values, [3.0, 4.0, 5.0])


def test_descending_two_column_file_turns_around(tmp_path):
    path = tmp_path / "down.txt"
    path.write_text("3\t30\n2\t20\n1\t10\n")
    s = ds.read_columns(str(path))
    assert (s.offset, s.delta) == (1.0, 1.0)
    np.testing.assert_array_equal(s.values, [10.0, 20.0, 30.0])


@pytest.mark.parametrize("text", ["a b c\n", "1 2 3\n", "1\nx\n", ""])
def test_column_files_the_library_refuses(tmp_path, text):
    path = tmp_path / "bad.txt"
    path.write_text(text)
    with pytest.raises(ds.Error):
        ds.read_columns(str(path))


def _text_cases():
    """The table of users' files shared with the library's and dstool's tests
    (tests/support/textcases.txt): (name, bytes, dstool options, result)."""
    table = pathlib.Path(__file__).resolve().parents[2] / "tests" / "support" / "textcases.txt"
    cases = []
    for line in table.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, text, options, result = line.split(" | ")
        data = re.sub(rb"\\(x[0-9A-Fa-f]{2}|[nrt\\])",
                      lambda m: bytes([int(m.group(1)[1:], 16)]) if m.group(1)[:1] == b"x"
                      else {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"\\": b"\\"}[m.group(1)],
                      text.encode("utf-8"))
        cases.append(pytest.param(data, [] if options == "-" else options.split(), result, id=name))
    return cases


def _keywords(words):
    """dstool's text options as read_columns' keywords (NumPy's and pandas')."""
    delimiters = {"comma": ",", "semicolon": ";", "tab": "\t", "whitespace": " "}
    kw, i = {}, 0
    while i < len(words):
        option, value = words[i], words[i + 1] if i + 1 < len(words) else None
        if option == "--resample":
            return None  # dstool's alone
        if option == "--comments":
            kw["comments"] = value
        elif option == "--skip-rows":
            kw["skiprows"] = int(value)
        elif option == "--delimiter":
            kw["delimiter"] = delimiters[value]
        elif option == "--decimal":
            kw["decimal"] = value
        elif option == "--columns":
            cols = [int(c) - 1 for c in value.split(",")]
            kw["usecols"] = cols[0] if len(cols) == 1 else tuple(cols)
        i += 2
    return kw


@pytest.mark.parametrize("data, options, result", _text_cases())
def test_read_columns_reads_the_table_of_users_files(tmp_path, data, options, result):
    kw = _keywords(options)
    if kw is None:
        pytest.skip("resampling is dstool's")
    path = tmp_path / "case.txt"
    path.write_bytes(data)
    if result.startswith("! "):
        with pytest.raises(ds.Error) as refused:
            ds.read_columns(str(path), **kw)
        assert str(refused.value).startswith(f"{path}: {result[2:]}")
        return
    points = [w.split(":") for w in result[2:].split()]
    expected = np.array([float(v) for _, v in points])
    back = ds.read_columns(str(path), **kw)
    if isinstance(back, ds.Spectrum):
        positions = back.offset + back.delta * np.arange(len(expected))
        np.testing.assert_allclose(positions, [float(p) for p, _ in points], rtol=1e-12)
        back = back.values
    else:
        assert [float(p) for p, _ in points] == list(range(len(expected)))
    assert back.dtype == np.float64
    np.testing.assert_array_equal(back, expected)


def test_read_columns_keywords_are_checked(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("1 2\n")
    assert ds.read_columns(str(path), usecols=np.int64(1)).tolist() == [2.0]
    for kw in ({"delimiter": "|"}, {"decimal": ";"}, {"usecols": (1, 1)}, {"usecols": -1}, {"skiprows": -1},
               {"decimal": ",", "delimiter": ","}):
        with pytest.raises(ValueError):
            ds.read_columns(str(path), **kw)


@pytest.mark.parametrize("values", [
    [np.nan, np.inf, -np.inf, 0.1, -0.0, 5e-324, 1.7976931348623157e308, 1 / 3],
    np.random.default_rng(7).standard_normal(1000) * 1e12,
])
def test_what_write_columns_writes_read_columns_reads_back(tmp_path, values):
    values = np.asarray(values, dtype=np.float64)
    one = str(tmp_path / "one.txt")
    ds.write_columns(one, values)
    np.testing.assert_array_equal(ds.read_columns(one), values)
    assert np.array_equal(np.signbit(ds.read_columns(one)), np.signbit(values))
    two = str(tmp_path / "two.txt")
    for offset, delta in ((480.0, 0.2), (-3.5, 0.0725002442598925), (1e6, 1e-3)):
        ds.write_columns(two, ds.Spectrum(values, offset=offset, delta=delta))
        back = ds.read_columns(two)
        np.testing.assert_array_equal(back.values, values)
        assert back.offset == offset
        assert back.delta == delta
    single = np.array([0.1, np.nan, 3.4028235e38], dtype=np.float32)
    ds.write_columns(one, single)
    np.testing.assert_array_equal(ds.read_columns(one).astype(np.float32), single)


def test_missing_files():
    with pytest.raises(FileNotFoundError):
        ds.read_columns("/nonexistent/dir/x.txt")
    with pytest.raises(FileNotFoundError):
        ds.read_bitmap("/nonexistent/dir/x.bmp")


def test_bitmap_round_trip_and_layout(tmp_path):
    path = str(tmp_path / "grey.bmp")
    image = np.array([[0, 1, 2], [253, 254, 255]], dtype=np.uint8)  # row 0 is the top
    ds.write_bitmap(path, image)
    raw = open(path, "rb").read()
    assert raw[:2] == b"BM"
    offset = int.from_bytes(raw[10:14], "little")
    assert offset == 14 + 40 + 1024
    # Rows bottom up, padded to four bytes.
    assert raw[offset:offset + 3] == bytes([253, 254, 255])
    assert raw[offset + 4:offset + 7] == bytes([0, 1, 2])
    back = ds.read_bitmap(path)
    assert back.dtype == np.uint8
    np.testing.assert_array_equal(back, image)
    ds.write_bitmap(path, ds.Image(image))
    np.testing.assert_array_equal(ds.read_bitmap(path), image)
    with pytest.raises(TypeError):
        ds.write_bitmap(path, image.astype(np.uint16))


@pytest.mark.parametrize("cut", [0, 2, 30, 1078, -1])
def test_damaged_bitmaps_raise(tmp_path, cut):
    path = tmp_path / "x.bmp"
    ds.write_bitmap(str(path), np.full((4, 5), 9, np.uint8))
    raw = path.read_bytes()
    path.write_bytes(raw[:cut] if cut >= 0 else b"BM" + bytes(range(200)))
    with pytest.raises(ds.Error):
        ds.read_bitmap(str(path))


def test_to_xarray_of_spectrum_and_image():
    s = ds.Spectrum(np.array([1, 2, 3], np.int32), offset=5.0, delta=2.0)
    da = s.to_xarray(name="counts")
    assert da.name == "counts" and da.dims == ("x",)
    np.testing.assert_array_equal(da["x"].values, [5.0, 7.0, 9.0])
    np.testing.assert_array_equal(da.values, [1, 2, 3])
    im = ds.Image(np.zeros((2, 3), np.float32), offset=(1.0, 10.0), delta=(1.0, -1.0))
    da = im.to_xarray()
    assert da.dims == ("y", "x")
    np.testing.assert_array_equal(da["y"].values, [10.0, 9.0])
    np.testing.assert_array_equal(da["x"].values, [1.0, 2.0, 3.0])
