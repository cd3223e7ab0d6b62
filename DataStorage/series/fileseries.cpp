#include "DataStorage/series/fileseries.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "DataStorage/series/errors.h"
#include "suite/constants.h"
#include "suite/exceptions.h"
#include "suite/paths.h"

using namespace dtsr_detail::errors;

// ---- dtsr_cFileSeriesBase ----------------------------------------------------

namespace {

// Header fields of a series file: their offsets and the size of the fixed part.
constexpr std::uint64_t kTagTypeField = 10;
constexpr std::uint64_t kWriteIndexField = 18;
constexpr std::uint64_t kTableOffsetField = 22;
constexpr std::uint64_t kHeaderSize = 26;
// The shortest tag record (a time tag).
constexpr long kMinTagRecord = 8;

void WriteTable(bstr_cBinary_ostream& out, std::vector<std::int32_t> const& table) {
    out.WriteElements(table.data(), table.size(), sizeof(std::int32_t));
}

void ReadTable(bstr_cBinary_istream& in, std::vector<std::int32_t>& table) {
    // In pieces, although the caller has checked that the file holds the
    // whole table.
    constexpr std::size_t kPiece = 1 << 14;
    for (std::size_t done = 0; done < table.size() && in.Good(); done += kPiece) {
        std::size_t const count = std::min(kPiece, table.size() - done);
        in.ReadElements(table.data() + done, count, sizeof(std::int32_t));
    }
}

// The path of an existing file; opening a missing one would create it.
str_cString const& ExistingFile(str_cString const& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_FromUtf8(path.StdString()), error)) {
        ThrowForPath(lnOpenOpen, "Can't open series file ", path);
    }
    return path;
}

}  // namespace

dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims,
                                           unsigned int dataType)
    : m_file(path), m_created(true) {
    if (!m_file.Good()) ThrowForPath(lnCreateOpen, "Can't open series file ", path);
    int const count = dims.TotalNumberIndices();
    if (count < 0) arr_SizeError();

    // Header and dimensions, with the table offset filled in once known.
    bstr_cMemory_ostream head;
    head.WriteValue(flfm_LittleEndian).WriteValue(flfm_DataSeriesID).WriteValue(FormatVersion);
    head.WriteValue<std::uint32_t>(dataType).WriteValue<std::uint32_t>(0);
    head.WriteValue<std::int32_t>(count).WriteValue<std::int32_t>(0).WriteValue<std::int32_t>(0);
    dims.Write(head);
    std::int64_t const tableOffset = head.Position();
    std::int64_t const dataStart = tableOffset + 8 * static_cast<std::int64_t>(count);
    if (dataStart > kMaxField) ThrowForPath(lnCreateTooLarge, "Offset beyond 2 GiB in series file ", path);
    head.Seek(kTableOffsetField).WriteValue(static_cast<std::int32_t>(tableOffset));

    m_tableOffset = static_cast<long>(tableOffset);
    m_dataOffsets.assign(static_cast<std::size_t>(count), 0);
    m_tagOffsets.assign(static_cast<std::size_t>(count), 0);
    if (count > 0) m_dataOffsets[0] = static_cast<std::int32_t>(dataStart);

    // Header and dimensions, then zeroed tables up to the start of the data
    // (cutting whatever an earlier file of that name held), then the first
    // data offset.
    m_file.Out().Seek(0).Write(head.Bytes().data(), head.Bytes().size());
    m_file.Out().SetLength(static_cast<std::uint64_t>(tableOffset));
    m_file.Out().SetLength(static_cast<std::uint64_t>(dataStart));
    if (count > 0) m_file.Out().Seek(static_cast<std::uint64_t>(tableOffset)).WriteValue(static_cast<std::int32_t>(dataStart));
    if (!m_file.Good()) ThrowForPath(lnCreateWrite, "Can't write to series file ", path);
}

dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, unsigned int dataType)
    : m_file(ExistingFile(path)), m_created(false) {
    if (!m_file.Good()) ThrowForPath(lnOpenOpen, "Can't open series file ", path);
    bstr_cBinary_istream& in = m_file.In();
    std::int64_t const length = in.Remaining();

    std::uint16_t marker = 0;
    std::uint16_t identifier = 0;
    std::uint16_t version = 0;
    std::uint32_t storedDataType = 0;
    std::uint32_t tagType = 0;
    in.ReadValue(marker).ReadValue(identifier).ReadValue(version).ReadValue(storedDataType).ReadValue(tagType);
    if (in.Good()) {
        if (marker != flfm_LittleEndian || identifier != flfm_DataSeriesID || version != FormatVersion) {
            ThrowForPath(lnOpenFormat, "Invalid format for ", path);
        }
        if (storedDataType != dataType) ThrowForPath(lnOpenDataType, "Invalid data type for ", path);
    }
    std::int32_t count = 0;
    std::int32_t writeIndex = 0;
    std::int32_t tableOffset = 0;
    in.ReadValue(count).ReadValue(writeIndex).ReadValue(tableOffset);
    if (!in.Good() || length < 0) ThrowForPath(lnOpenRead, "Can't read series file ", path);

    // Nothing is sized from the header before it is checked against the file.
    std::int64_t const dataStart = static_cast<std::int64_t>(tableOffset) + 8 * static_cast<std::int64_t>(count);
    if (count < 0 || writeIndex < 0 || writeIndex > count || tableOffset < static_cast<std::int32_t>(kHeaderSize) + 4 ||
        dataStart > length) {
        ThrowForPath(lnOpenRead, "Can't read series file ", path);
    }
    m_dataOffsets.assign(static_cast<std::size_t>(count), 0);
    m_tagOffsets.assign(static_cast<std::size_t>(count), 0);
    in.Seek(static_cast<std::uint64_t>(tableOffset));
    ReadTable(in, m_dataOffsets);
    ReadTable(in, m_tagOffsets);
    if (!m_file.Good()) ThrowForPath(lnOpenRead, "Can't read series file ", path);

    // Every written element must lie in the data area, in order, each with
    // room for a tag record; the next element must start inside the file.
    // (In 64 bits: the file may be longer than a 32-bit long can say.)
    std::int64_t const fileEnd = length;
    std::int64_t previousEnd = dataStart;
    for (int k = 0; k < writeIndex; ++k) {
        std::int64_t const data = m_dataOffsets[static_cast<std::size_t>(k)];
        std::int64_t const tag = m_tagOffsets[static_cast<std::size_t>(k)];
        if (data < previousEnd || tag < data || tag > fileEnd - kMinTagRecord) {
            ThrowForPath(lnOpenRead, "Can't read series file ", path);
        }
        previousEnd = tag + kMinTagRecord;
    }
    if (writeIndex < count) {
        std::int64_t const next = m_dataOffsets[static_cast<std::size_t>(writeIndex)];
        if (next < previousEnd || next > fileEnd) ThrowForPath(lnOpenRead, "Can't read series file ", path);
        // Entries beyond the written elements may be left over from an append
        // that did not complete: they mean nothing.
        std::fill(m_dataOffsets.begin() + writeIndex + 1, m_dataOffsets.end(), 0);
        std::fill(m_tagOffsets.begin() + writeIndex, m_tagOffsets.end(), 0);
    }

    m_tableOffset = tableOffset;
    m_writeIndex = writeIndex;
    m_tagType = tagType;
}

dtsr_cFileSeriesBase::~dtsr_cFileSeriesBase() = default;

void dtsr_cFileSeriesBase::Fail(char const* message, int line) const { ThrowForPath(line, message, m_file.Path()); }

dtsr_cDataTag* dtsr_cFileSeriesBase::pSampleTag() const { return m_sample ? m_sample->pCopy() : nullptr; }

long dtsr_cFileSeriesBase::DataOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    return m_dataOffsets[static_cast<std::size_t>(index)];
}

long dtsr_cFileSeriesBase::TagOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    return m_tagOffsets[static_cast<std::size_t>(index)];
}

void dtsr_cFileSeriesBase::ReadDimensionArray(dtsr_cDimensionArray& dims) {
    bstr_cBinary_istream& in = m_file.In();
    in.Clear();
    in.Seek(kHeaderSize);
    // The dimensions end where the tables begin.
    bstr_cLimited_istream view(in, static_cast<std::uint64_t>(m_tableOffset) - kHeaderSize);
    dtsr_cDimensionArray read(0);
    read.Read(view);
    if (!view.Good()) Fail("Can't read series file ", lnReadDimensions);
    dims = read;
}

void dtsr_cFileSeriesBase::UpdatePointers() {
    bstr_cBinary_ostream& out = m_file.Out();
    out.Seek(kWriteIndexField).WriteValue(static_cast<std::int32_t>(m_writeIndex));
    out.Seek(static_cast<std::uint64_t>(m_tableOffset));
    WriteTable(out, m_dataOffsets);
    WriteTable(out, m_tagOffsets);
}

void dtsr_cFileSeriesBase::ResetWriteIndex() {
    bstr_cBinary_ostream& out = m_file.Out();
    out.Clear();
    // W = 0 goes to disk first: the file is valid at every step after it.
    out.Seek(kWriteIndexField).WriteValue<std::int32_t>(0);
    long const dataStart = m_tableOffset + 8 * static_cast<long>(Size());
    out.SetLength(static_cast<std::uint64_t>(dataStart));
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnResetWrite);
    }
    m_writeIndex = 0;
    std::fill(m_dataOffsets.begin(), m_dataOffsets.end(), 0);
    std::fill(m_tagOffsets.begin(), m_tagOffsets.end(), 0);
    if (!m_dataOffsets.empty()) m_dataOffsets[0] = static_cast<std::int32_t>(out.Length());
    UpdatePointers();
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnResetWrite);
    }
}

void dtsr_cFileSeriesBase::GetTag(int index, dtsr_cDataTag& tag) const {
    if (index < 0 || index >= m_writeIndex) arr_IndexError();
    if (m_tagType != 0 && tag.TagTypeID() != m_tagType) Throw(lnInvalidTagType, "Invalid TagTypeID.");
    bstr_cBinary_istream& in = m_file.In();
    in.Clear();
    in.Seek(static_cast<std::uint64_t>(m_tagOffsets[static_cast<std::size_t>(index)]));
    tag.Read(in);
    if (!m_file.Good()) Throw(lnReadTag, "Can't read tag.");
    if (!m_sample) m_sample.reset(tag.pCopy());
}

void dtsr_cFileSeriesBase::SetNewestTag(dtsr_cDataTag const& tag) {
    bstr_cBinary_ostream& out = m_file.Out();
    if (!out.Good()) {
        // The element's data did not reach the file.
        out.Clear();
        Fail("Can't write to series file ", lnAppendWrite);
    }
    int const k = m_writeIndex;
    if (k >= Size()) arr_IndexError();
    if (m_tagType != 0 && tag.TagTypeID() != m_tagType) Throw(lnFileTagClass, "Invalid TagTypeID.");
    std::int64_t const position = out.Position();
    if (position < m_dataOffsets[static_cast<std::size_t>(k)]) arr_IndexError();

    // Everything that could be refused is settled before the file is touched.
    bstr_cMemory_ostream record;
    tag.Write(record);
    std::int64_t const end = position + static_cast<std::int64_t>(record.Bytes().size());
    if (end > kMaxField) Fail("Offset beyond 2 GiB in series file ", lnAppendTooLarge);
    std::unique_ptr<dtsr_cDataTag> sample(m_sample ? nullptr : tag.pCopy());
    unsigned int const tagType = tag.TagTypeID();

    // The tag record, the header's tag type (once), the two table entries,
    // and last W, which makes the element part of the series.
    out.Seek(static_cast<std::uint64_t>(position)).Write(record.Bytes().data(), record.Bytes().size());
    if (m_tagType == 0) out.Seek(kTagTypeField).WriteValue<std::uint32_t>(tagType);
    if (k + 1 < Size()) {
        out.Seek(static_cast<std::uint64_t>(m_tableOffset) + 4u * static_cast<std::uint64_t>(k + 1))
            .WriteValue(static_cast<std::int32_t>(end));
    }
    out.Seek(static_cast<std::uint64_t>(m_tableOffset) + 4u * (static_cast<std::uint64_t>(Size()) + static_cast<std::uint64_t>(k)))
        .WriteValue(static_cast<std::int32_t>(position));
    out.Seek(kWriteIndexField).WriteValue(static_cast<std::int32_t>(k + 1));
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnAppendWrite);
    }

    m_tagOffsets[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(position);
    if (k + 1 < Size()) m_dataOffsets[static_cast<std::size_t>(k + 1)] = static_cast<std::int32_t>(end);
    m_writeIndex = k + 1;
    m_tagType = tagType;
    if (sample) m_sample = std::move(sample);
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr std::uint16_t dtsr_cFileSeriesBase::FormatVersion;
#pragma GCC diagnostic pop
