// 8-bit grey-level images as Windows device-independent bitmaps.
//
// dbrw_Read and dbrw_Write move an image in the packed layout (a 40-byte
// bitmap information header, a 256-entry grey colour table, then the pixel
// rows from the bottom row of the picture up, each padded to a multiple of
// four bytes), which is what clipboards and image libraries exchange.
// dbrw_ReadFile and dbrw_WriteFile add the 14-byte bitmap file header in
// front, giving a .bmp file that any image viewer opens.
//
// Row 0 of the array is the top row of the picture; the stored bytes are the
// element values as they are (the colour table is written as grey levels and
// not applied when reading). All integers are little-endian.
#pragma once

#include "DataStorage/arrays/array.h"
#include "suite/binstream.h"
#include "suite/export.h"
#include "suite/types.h"

// Reads a packed bitmap. True when a whole image was read; `array` is then
// replaced by it. Only uncompressed 8-bit images are read: any other layout,
// a negative width, a zero or negative height (a top-down bitmap), more than
// 256 colours, a size beyond memory arithmetic or beyond what the stream
// holds, or a stream that ends early gives false and leaves `array` as it
// was. A header larger than 40 bytes (a later header version) is skipped over
// to the colour table.
DS_API type_cBoolean dbrw_Read(bstr_cBinary_istream& in, arr_c2DNumberArray<unsigned char>& array);

// Writes `array` as a packed bitmap: the padding bytes after each row hold
// the array's fill value. True when everything was written and the stream is
// good.
DS_API type_cBoolean dbrw_Write(bstr_cBinary_ostream& out, arr_c2DNumberArray<unsigned char> const& array);

// Reads a bitmap file: the file header ("BM", file size, two reserved words,
// offset of the pixel rows from the start of the file), then a packed bitmap
// whose rows start at that offset. Refuses what dbrw_Read refuses, a missing
// "BM" and a pixel offset that points into the headers or the colour table.
DS_API type_cBoolean dbrw_ReadFile(bstr_cBinary_istream& in, arr_c2DNumberArray<unsigned char>& array);

// Writes `array` as a bitmap file. False, with nothing written, when the
// file would exceed the 4 GiB that the file header can count.
DS_API type_cBoolean dbrw_WriteFile(bstr_cBinary_ostream& out, arr_c2DNumberArray<unsigned char> const& array);
