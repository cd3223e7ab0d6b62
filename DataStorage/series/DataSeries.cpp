/*
 * Implements tagged data series and how they are stored. Tags carry a time and, for 2D positions,
 * x and y, and are written as a type ID, a 32-bit time and any further fields. Dimensions map
 * between linear indices, index positions and calibrated positions, with reversed axes mirrored.
 * The base series searches tags through the virtual GetTag and NextWriteIndex. The memory series
 * keeps owned tag copies in a ring. The file series keeps a file laid out as header, dimension
 * records, a data-offset table, a tag-offset table, then each element's data followed by its tag
 * record. An append writes the tag record and the table entries before the write index, so a
 * partly written element is never counted.
 */
#include "DataStorage/series/DataSeries.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "suite/constants.h"
#include "suite/exceptions.h"
#include "suite/paths.h"

namespace {

// Source name reported with every user exception from this file.
constexpr char const* kSource = "DataStorage/DataSeries";

// Source lines of the user exceptions raised here.
enum eLine : int {
    // Each value is the location passed with the matching exception; several messages share a
    // value.
    lnInvalidTagType = 57,
    lnReadTagType = 60,
    lnTagTime = 70,
    lnWriteTagType = 75,
    lnTagClass = 112,
    lnRead2DTag = 137,
    lnWrite2DTag = 155,
    lnReadDimension = 246,
    lnWriteDimension = 280,
    lnMemoryTagClass = 470,
    lnCreateOpen = 561,
    lnCreateTooLarge = 590,
    lnCreateWrite = 595,
    lnOpenOpen = 614,
    lnOpenFormat = 626,
    lnOpenDataType = 631,
    lnOpenRead = 651,
    lnReadDimensions = 665,
    lnFileTagClass = 695,
    lnReadTag = 701,
    lnAppendTooLarge = 725,
    lnAppendWrite = 730,
    lnResetWrite = 760,
};

// Every user error in this file goes through here, so all of them carry kSource.
[[noreturn]] void Throw(int line, str_cString message) { throw expt_cUserException(kSource, line, std::move(message)); }

// Appends the path and a full stop; "Can't open series file " with a.dat becomes "Can't open
// series file a.dat.".
[[noreturn]] void ThrowForPath(int line, char const* message, str_cString const& path) {
    Throw(line, str_cString(message) + path + ".");
}

// Offsets and times are signed 32-bit fields on disk.
constexpr long kMaxField = std::numeric_limits<std::int32_t>::max();

// The range of a signed 32-bit field, on both sides; it is used for tag times and for the running
// product of dimension sizes.
bool FitsField(long long value) noexcept {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= kMaxField;
}

// Bounds-checked element of a counted array.
template <class T>
T At(arr_cC_Array<T> const& a, int i) {
    // An index outside 0..Size()-1 raises arr_IndexError instead of reading past the array.
    if (i < 0 || i >= a.Size()) arr_IndexError();
    return a.Data()[i];
}

// A counted array holding the elements of v.
template <class T>
arr_cC_Array<T> Counted(std::vector<T> const& v) {
    // The counted array takes its element count from the vector's size.
    return arr_cC_Array<T>(static_cast<int>(v.size()), v.data());
}

}  // namespace

// ---- dtsr_cDataTag -----------------------------------------------------------

dtsr_cDataTag::dtsr_cDataTag(long time) : m_time(time) {}

dtsr_cDataTag::~dtsr_cDataTag() = default;

// The base part copies only the time; derived tags copy their own fields after calling this.
void dtsr_cDataTag::SetEqual(dtsr_cDataTag const& tag) { m_time = tag.m_time; }

// Tags of different type IDs never match. The time takes part only when bCompareTime is set.
type_cBoolean dtsr_cDataTag::IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    if (tag.TagTypeID() != TagTypeID()) return false;
    return bCompareTime ? m_time == tag.m_time : true;
}

// The record is a 4-byte type ID then a 4-byte signed time, 8 bytes in all, which is the shortest
// tag record the file series allows for. A wrong type ID is reported only when it was actually
// read. On any read failure m_time keeps its old value.
void dtsr_cDataTag::Read(bstr_cBinary_istream& stream) {
    std::uint32_t type = 0;
    stream.ReadValue(type);
    if (stream.Good() && type != TagTypeID()) Throw(lnInvalidTagType, "Invalid TagTypeID.");
    std::int32_t time = 0;
    stream.ReadValue(time);
    if (!stream.Good()) Throw(lnReadTagType, "Can't read TagTypeID.");
    m_time = time;
}

void dtsr_cDataTag::Write(bstr_cBinary_ostream& stream) const {
    // Checked before anything is written, so an out-of-range time never leaves a partial record in
    // the stream.
    if (!FitsField(m_time)) Throw(lnTagTime, "Tag time out of range.");
    stream.WriteValue<std::uint32_t>(TagTypeID());
    stream.WriteValue<std::int32_t>(static_cast<std::int32_t>(m_time));
    // One check covers both writes.
    if (!stream.Good()) Throw(lnWriteTagType, "Can't write TagTypeID.");
}

unsigned int dtsr_cDataTag::TagTypeID() const { return obty_DataTagType; }

// The polymorphic copy through which series store and compare tags; the caller owns the result.
dtsr_cDataTag* dtsr_cDataTag::pCopy() const { return new dtsr_cDataTag(*this); }

// ---- dtsr_c2DPosition --------------------------------------------------------

dtsr_c2DPosition::dtsr_c2DPosition(double x, double y, long time) : dtsr_cDataTag(time), pos_c2DPosition(x, y) {}

dtsr_c2DPosition::dtsr_c2DPosition(pos_c2DPosition const& position, long time)
    : dtsr_cDataTag(time), pos_c2DPosition(position) {}

// Both bases are copied, the time and the position.
dtsr_c2DPosition::dtsr_c2DPosition(dtsr_c2DPosition const& other) : dtsr_cDataTag(other), pos_c2DPosition(other) {}

dtsr_c2DPosition& dtsr_c2DPosition::operator=(dtsr_c2DPosition const& other) {
    dtsr_cDataTag::operator=(other);
    pos_c2DPosition::operator=(other);
    return *this;
}

// Assigning a bare position also stamps the tag with the current calendar time from std::time.
void dtsr_c2DPosition::operator=(pos_c2DPosition const& position) {
    pos_c2DPosition::operator=(position);
    dtsr_cDataTag::operator=(static_cast<long>(std::time(nullptr)));
}

dtsr_c2DPosition::~dtsr_c2DPosition() = default;

// Only a 2D position tag is accepted; any other class is refused before either field changes. The
// time is copied, then the position.
void dtsr_c2DPosition::SetEqual(dtsr_cDataTag const& tag) {
    auto const* other = dynamic_cast<dtsr_c2DPosition const*>(&tag);
    if (other == nullptr) Throw(lnTagClass, "Invalid TagTypeID.");
    dtsr_cDataTag::SetEqual(tag);
    SetPosition(other->X(), other->Y());
}

// The dynamic_cast guards the field access. Coordinates compare with ==, so -0.0 matches 0.0 and a
// NaN coordinate never matches.
type_cBoolean dtsr_c2DPosition::IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    if (!dtsr_cDataTag::IsEqual(tag, bCompareTime)) return false;
    auto const* other = dynamic_cast<dtsr_c2DPosition const*>(&tag);
    return other != nullptr && X() == other->X() && Y() == other->Y();
}

// The base part, type ID and time, is read and applied first, then two doubles, 24 bytes in all.
// The position changes only after both doubles have been read.
void dtsr_c2DPosition::Read(bstr_cBinary_istream& stream) {
    dtsr_cDataTag::Read(stream);
    double x = 0.0;
    double y = 0.0;
    stream.ReadValue(x).ReadValue(y);
    if (!stream.Good()) Throw(lnRead2DTag, "Error reading 2D tag.");
    SetPosition(x, y);
}

// The same layout as Read: the base record, then X and Y as doubles.
void dtsr_c2DPosition::Write(bstr_cBinary_ostream& stream) const {
    dtsr_cDataTag::Write(stream);
    stream.WriteValue(X()).WriteValue(Y());
    if (!stream.Good()) Throw(lnWrite2DTag, "Error writing 2D tag.");
}

unsigned int dtsr_c2DPosition::TagTypeID() const { return obty_2DPositionType; }

dtsr_cDataTag* dtsr_c2DPosition::pCopy() const { return new dtsr_c2DPosition(*this); }

// ---- dtsr_cDimension ---------------------------------------------------------

dtsr_cDimension::dtsr_cDimension(int size, cal_c1DArrayCal const& cal, str_cString const& description,
                                 str_cString const& units, type_cBoolean bReverseOrder)
    : m_size(size), m_cal(cal), m_description(description), m_units(units), m_reverse(bReverseOrder) {}

dtsr_cDimension::~dtsr_cDimension() = default;

namespace {

// Mirrors a calibration index for a reversed axis: c becomes n - c. Taken
// modulo 2^32, so that the mapping is its own inverse for every value.
std::int32_t Mirror(std::int32_t size, std::int32_t calIndex) noexcept {
    // On disk a reversed axis stores n - c. Unsigned arithmetic makes the subtraction defined for
    // every input, and applying it twice gives c back. With size 10, index 3 becomes 7 and 7
    // becomes 3.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size) - static_cast<std::uint32_t>(calIndex));
}

// Reads a 4-byte length and that many characters into `text`. A length that
// is negative, above the limit or beyond what the stream holds is refused.
void ReadText(bstr_cBinary_istream& stream, str_cString& text) {
    // A failed length read returns quietly, and the caller's stream check reports it. A negative
    // Remaining means the stream does not know its length, so only the fixed limit applies then.
    // With 3 bytes left, a length of 5 is refused before any buffer is sized.
    std::int32_t length = 0;
    stream.ReadValue(length);
    if (!stream.Good()) return;
    std::int64_t const remaining = stream.Remaining();
    if (length < 0 || length > dtsr_cDimension::MaxTextLength || (remaining >= 0 && length > remaining)) {
        Throw(lnReadDimension, "Can't read dimension.");
    }
    std::string buffer(static_cast<std::size_t>(length), '\0');
    stream.Read(buffer.data(), buffer.size());
    // The text is replaced only when all its characters arrived, so a short read leaves the old
    // text.
    if (stream.Good()) text = str_cString(std::move(buffer));
}

// The length goes to disk as a signed 32-bit field, so longer text is refused before anything is
// written.
void WriteText(bstr_cBinary_ostream& stream, str_cString const& text) {
    std::string const& chars = text.StdString();
    if (chars.size() > static_cast<std::size_t>(kMaxField)) Throw(lnWriteDimension, "Can't write dimension.");
    stream.WriteValue(static_cast<std::int32_t>(chars.size()));
    stream.Write(chars.data(), chars.size());
}

}  // namespace

// On disk a reversed axis is a negative delta with a mirrored calibration index; in memory it is a
// positive delta with m_reverse set. With size 10, delta -0.5 and index 2 are read as reversed,
// delta 0.5 and index 8. A delta of -0.0 is not below 0.0, so it reads as not reversed.
void dtsr_cDimension::Read(bstr_cBinary_istream& stream) {
    std::int32_t size = 0;
    double offset = 0.0;
    double delta = 0.0;
    std::int32_t calIndex = 0;
    stream.ReadValue(size).ReadValue(offset).ReadValue(delta).ReadValue(calIndex);
    // The fixed fields change only when all four were read. The texts are attempted either way,
    // and the single check below reports any failure.
    if (stream.Good()) {
        m_size = size;
        m_reverse = delta < 0.0;
        if (m_reverse) {
            delta = -delta;
            calIndex = Mirror(size, calIndex);
        }
        m_cal = cal_c1DArrayCal(offset, delta, calIndex);
    }
    ReadText(stream, m_description);
    ReadText(stream, m_units);
    if (!stream.Good()) Throw(lnReadDimension, "Can't read dimension.");
}

// The inverse of Read: a reversed size-10 axis with delta 0.5 and index 8 is written as -0.5 and
// 2. The fixed part takes 4 + 8 + 8 + 4 bytes, followed by the two length-prefixed texts.
void dtsr_cDimension::Write(bstr_cBinary_ostream& stream) const {
    double delta = m_cal.DeltaX();
    std::int32_t calIndex = m_cal.CalIndexX();
    if (m_reverse) {
        delta = -delta;
        calIndex = Mirror(m_size, calIndex);
    }
    stream.WriteValue(m_size).WriteValue(m_cal.OffsetX()).WriteValue(delta).WriteValue(calIndex);
    WriteText(stream, m_description);
    WriteText(stream, m_units);
    if (!stream.Good()) Throw(lnWriteDimension, "Can't write dimension.");
}

// ---- dtsr_cDimensionArray ----------------------------------------------------

dtsr_cDimensionArray::dtsr_cDimensionArray(int number) {
    // A negative count raises arr_IndexError; otherwise the array holds that many default
    // dimensions.
    if (number < 0) arr_IndexError();
    m_dims.resize(static_cast<std::size_t>(number));
}

dtsr_cDimensionArray::~dtsr_cDimensionArray() = default;

dtsr_cDimension& dtsr_cDimensionArray::Dimension(int i) {
    if (i < 0 || i >= NumberDimensions()) arr_IndexError();
    return m_dims[static_cast<std::size_t>(i)];
}

dtsr_cDimension const& dtsr_cDimensionArray::Dimension(int i) const {
    if (i < 0 || i >= NumberDimensions()) arr_IndexError();
    return m_dims[static_cast<std::size_t>(i)];
}

// The product is checked after each factor, so it never leaves the signed 32-bit range. Sizes
// 100000 and 100000 (10^10) raise arr_SizeError. No dimensions gives 1, and any zero-size
// dimension gives 0.
int dtsr_cDimensionArray::TotalNumberIndices() const {
    std::int64_t total = 1;
    for (auto const& dim : m_dims) {
        total *= dim.Size();
        if (!FitsField(total)) arr_SizeError();
    }
    return static_cast<int>(total);
}

int dtsr_cDimensionArray::Index(arr_cC_Array<int> const& indexPosition) const {
    // Mixed radix in 32-bit arithmetic (wrapping, as the linear index of an
    // index position outside the grid is whatever the formula gives).
    std::uint32_t stride = 1;
    // Dimension 0 varies fastest: index = i0 + n0*i1 + n0*n1*i2. A reversed dimension counts from
    // its far end.
    std::uint32_t index = 0;
    // Traced with sizes (3, 4), dimension 1 reversed, position (2, 1): i1 becomes 4 - 1 - 1 = 2,
    // and the index is 2 + 3*2 = 8. At throws if the position has fewer entries than there are
    // dimensions.
    for (int d = 0; d < NumberDimensions(); ++d) {
        auto const n = static_cast<std::uint32_t>(m_dims[static_cast<std::size_t>(d)].Size());
        auto i = static_cast<std::uint32_t>(At(indexPosition, d));
        if (m_dims[static_cast<std::size_t>(d)].bReverseOrder()) i = n - i - 1u;
        index += stride * i;
        stride *= n;
    }
    return static_cast<int>(index);
}

// Calibrated positions go to index positions through each axis calibration, then to a linear
// index.
int dtsr_cDimensionArray::Index(arr_cC_Array<double> const& position) const { return Index(IndexPosition(position)); }

// The inverse of Index, working from the last dimension down. Any zero-size dimension is refused
// first, since it would divide by zero below.
arr_cC_Array<int> dtsr_cDimensionArray::IndexPosition(int index) const {
    int const count = NumberDimensions();
    for (auto const& dim : m_dims) {
        if (dim.Size() == 0) arr_SizeError();
    }
    std::vector<int> result(static_cast<std::size_t>(count));
    // Traced with sizes (3, 4), dimension 1 reversed, index 8. Total 12 becomes 3, q = 8 / 3 = 2,
    // mirrored to 1, remainder 2. Then total 1 and q = 2, giving (2, 1), which Index maps back to
    // 8.
    std::int64_t total = TotalNumberIndices();
    std::int64_t remainder = index;
    for (int d = count - 1; d >= 0; --d) {
        dtsr_cDimension const& dim = m_dims[static_cast<std::size_t>(d)];
        total /= dim.Size();
        std::int64_t q = remainder / total;
        if (dim.bReverseOrder()) q = dim.Size() - q - 1;
        result[static_cast<std::size_t>(d)] = static_cast<int>(q);
        remainder %= total;
    }
    return Counted(result);
}

// Each coordinate is turned into its index by that dimension's calibration alone; At refuses a
// position with too few entries.
arr_cC_Array<int> dtsr_cDimensionArray::IndexPosition(arr_cC_Array<double> const& position) const {
    int const count = NumberDimensions();
    std::vector<int> result(static_cast<std::size_t>(count));
    for (int d = 0; d < count; ++d) {
        result[static_cast<std::size_t>(d)] = m_dims[static_cast<std::size_t>(d)].Calibration().IndexX(At(position, d));
    }
    return Counted(result);
}

arr_cC_Array<double> dtsr_cDimensionArray::Position(int index) const { return Position(IndexPosition(index)); }

// The calibrated position of each index, one dimension at a time.
arr_cC_Array<double> dtsr_cDimensionArray::Position(arr_cC_Array<int> const& indexPosition) const {
    int const count = NumberDimensions();
    std::vector<double> result(static_cast<std::size_t>(count));
    for (int d = 0; d < count; ++d) {
        result[static_cast<std::size_t>(d)] =
            m_dims[static_cast<std::size_t>(d)].Calibration().PositionX(At(indexPosition, d));
    }
    return Counted(result);
}

// Each record needs at least 32 bytes: 24 fixed plus two 4-byte text lengths. So with 100 bytes
// left at most 3 dimensions are allowed. A failed count read returns quietly, and the caller
// checks the stream.
void dtsr_cDimensionArray::Read(bstr_cBinary_istream& stream) {
    // The smallest dimension record: size, offset, delta, index, two lengths.
    constexpr std::int64_t kMinRecord = 4 + 8 + 8 + 4 + 4 + 4;
    std::int32_t count = 0;
    stream.ReadValue(count);
    if (!stream.Good()) return;
    std::int64_t const remaining = stream.Remaining();
    if (count < 0 || (remaining >= 0 && count > remaining / kMinRecord)) Throw(lnReadDimension, "Can't read dimension.");
    // The records are collected as they are read: a stream that does not
    // know its length cannot vouch for the count, so nothing is sized from it.
    std::vector<dtsr_cDimension> dims;
    // Reserving is done only when the count was bounded by the known remaining length.
    if (remaining >= 0) dims.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        dtsr_cDimension dim;
        dim.Read(stream);
        dims.push_back(std::move(dim));
    }
    // Each record's Read throws on failure, so m_dims is replaced only when every record was read.
    m_dims = std::move(dims);
}

// A 4-byte count, then each record in order, the layout Read expects.
void dtsr_cDimensionArray::Write(bstr_cBinary_ostream& stream) const {
    stream.WriteValue(static_cast<std::int32_t>(m_dims.size()));
    for (auto const& dim : m_dims) dim.Write(stream);
}

// ---- dtsr_cDataSeriesBase ----------------------------------------------------

dtsr_cDataSeriesBase::dtsr_cDataSeriesBase(dtsr_cDimensionArray const& dims) : m_dims(dims) {}

dtsr_cDataSeriesBase::~dtsr_cDataSeriesBase() = default;

// A linear search over the written elements, oldest first, returning the first match or -1. The
// scratch copy has the searched tag's class, so GetTag fills an object of the matching type. A
// different type ID or an empty series returns -1 without reading anything. Each step is one
// GetTag, which for a file series is a seek and a read.
int dtsr_cDataSeriesBase::DataIndex(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    int const count = NextWriteIndex();
    if (count <= 0 || tag.TagTypeID() != TagTypeID()) return -1;
    std::unique_ptr<dtsr_cDataTag> const scratch(tag.pCopy());
    for (int i = 0; i < count; ++i) {
        GetTag(i, *scratch);
        if (scratch->IsEqual(tag, bCompareTime)) return i;
    }
    return -1;
}

// The unsigned cast folds negative indices into huge values, so one comparison covers both ends:
// -1 becomes 4294967295 and yields false.
type_cBoolean dtsr_cDataSeriesBase::bHasData(int index) const {
    return static_cast<unsigned int>(index) < static_cast<unsigned int>(std::max(NextWriteIndex(), 0));
}

// The index position where the next element will go, from the mixed-radix mapping of
// NextWriteIndex.
arr_cC_Array<int> dtsr_cDataSeriesBase::NextWriteIndexPosition() const {
    return m_dims.IndexPosition(NextWriteIndex());
}

arr_cC_Array<double> dtsr_cDataSeriesBase::NextWritePosition() const { return m_dims.Position(NextWriteIndex()); }

// Index positions and calibrated positions are reduced to a linear index through the dimensions,
// then checked as above.
type_cBoolean dtsr_cDataSeriesBase::bHasData(arr_cC_Array<int> const& indexPosition) const {
    return bHasData(m_dims.Index(indexPosition));
}

type_cBoolean dtsr_cDataSeriesBase::bHasData(arr_cC_Array<double> const& position) const {
    return bHasData(m_dims.Index(position));
}

// Positions are reduced to a linear index before the virtual lookup.
void dtsr_cDataSeriesBase::GetTag(arr_cC_Array<int> const& indexPosition, dtsr_cDataTag& tag) const {
    GetTag(m_dims.Index(indexPosition), tag);
}

void dtsr_cDataSeriesBase::GetTag(arr_cC_Array<double> const& position, dtsr_cDataTag& tag) const {
    GetTag(m_dims.Index(position), tag);
}

// ---- dtsr_cMemorySeriesBase --------------------------------------------------

dtsr_cMemorySeriesBase::dtsr_cMemorySeriesBase(int size) {
    // One slot per element; a slot is null until a tag is stored in it.
    if (size < 0) arr_IndexError();
    m_ring.resize(static_cast<std::size_t>(size));
}

namespace {

// A deep copy through pCopy; an empty slot stays empty.
std::unique_ptr<dtsr_cDataTag> Duplicate(std::unique_ptr<dtsr_cDataTag> const& tag) {
    return tag ? std::unique_ptr<dtsr_cDataTag>(tag->pCopy()) : nullptr;
}

}  // namespace

// Every stored tag and the sample are copied, so the two series share no tag.
dtsr_cMemorySeriesBase::dtsr_cMemorySeriesBase(dtsr_cMemorySeriesBase const& other)
    : m_writeCount(other.m_writeCount), m_sample(Duplicate(other.m_sample)), m_tagType(other.m_tagType) {
    m_ring.reserve(other.m_ring.size());
    for (auto const& tag : other.m_ring) m_ring.push_back(Duplicate(tag));
}

// The full copy is built before anything is swapped, so a failing pCopy leaves this series
// unchanged.
dtsr_cMemorySeriesBase& dtsr_cMemorySeriesBase::operator=(dtsr_cMemorySeriesBase const& other) {
    if (this != &other) {
        dtsr_cMemorySeriesBase copy(other);
        m_ring.swap(copy.m_ring);
        m_sample.swap(copy.m_sample);
        m_writeCount = copy.m_writeCount;
        m_tagType = copy.m_tagType;
    }
    return *this;
}

dtsr_cMemorySeriesBase::~dtsr_cMemorySeriesBase() = default;

// m_writeCount counts every append ever made, and only the last ring-size ones are kept. Size 4
// after 6 appends gives 4.
int dtsr_cMemorySeriesBase::NextWriteIndex() const noexcept {
    return static_cast<int>(std::min<std::int64_t>(m_writeCount, static_cast<std::int64_t>(m_ring.size())));
}

// A copy of the first tag ever stored, owned by the caller; null before any append.
dtsr_cDataTag* dtsr_cMemorySeriesBase::pSampleTag() const { return m_sample ? m_sample->pCopy() : nullptr; }

// Logical index 0 is the oldest kept tag. Traced with n = 4 and 6 appends: the oldest is in slot
// (2 + 0) % 4 = 2. Index 3 maps to (2 + 3) % 4 = 1, the slot the sixth append used.
int dtsr_cMemorySeriesBase::AbsIndex(int index) const {
    auto const n = static_cast<std::int64_t>(m_ring.size());
    if (n == 0) arr_SizeError();
    if (index < 0 || index >= n) arr_IndexError();
    return static_cast<int>((std::max<std::int64_t>(m_writeCount - n, 0) + index) % n);
}

// The caller's tag must have the type of the first stored tag. SetEqual then copies the stored
// fields into it.
void dtsr_cMemorySeriesBase::GetTag(int index, dtsr_cDataTag& tag) const {
    if (m_ring.empty()) arr_SizeError();
    if (index < 0 || index >= NextWriteIndex()) arr_IndexError();
    if (tag.TagTypeID() != m_tagType) Throw(lnMemoryTagClass, "Invalid TagTypeID.");
    tag.SetEqual(*m_ring[static_cast<std::size_t>(AbsIndex(index))]);
}

// The first tag stored fixes the series' tag type; later tags must match it.
void dtsr_cMemorySeriesBase::SetNewestTag(dtsr_cDataTag const& tag) {
    if (m_ring.empty()) arr_SizeError();
    if (m_sample && tag.TagTypeID() != m_tagType) Throw(lnMemoryTagClass, "Invalid TagTypeID.");
    // Copied before any state changes, so a failing pCopy leaves the series as it was.
    std::unique_ptr<dtsr_cDataTag> copy(tag.pCopy());
    if (!m_sample) {
        m_sample.reset(tag.pCopy());
        m_tagType = tag.TagTypeID();
    }
    // Slots are used in turn; once the ring is full, each append overwrites the oldest tag.
    auto const slot = static_cast<std::size_t>(m_writeCount % static_cast<std::int64_t>(m_ring.size()));
    m_ring[slot] = std::move(copy);
    ++m_writeCount;
}

// Keeps the newest tags that fit, in order, from slot 0, and resets the count so that AbsIndex
// starts at slot 0. Traced with size 4, 6 appends and SetSize(2): the tags of appends 4 and 5 move
// to slots 0 and 1, and the count becomes 2.
void dtsr_cMemorySeriesBase::SetSize(int size) {
    if (size < 0) arr_IndexError();
    auto const n = static_cast<std::int64_t>(m_ring.size());
    if (size == n) return;
    // From an empty ring nothing is kept, so the loop never takes k % 0.
    std::int64_t const keep = std::min<std::int64_t>(NextWriteIndex(), size);
    std::int64_t const first = m_writeCount - keep;
    std::vector<std::unique_ptr<dtsr_cDataTag>> ring(static_cast<std::size_t>(size));
    for (std::int64_t k = first; k < m_writeCount; ++k) {
        ring[static_cast<std::size_t>(k - first)] = std::move(m_ring[static_cast<std::size_t>(k % n)]);
    }
    m_ring = std::move(ring);  // the tags left in the old ring go with it
    m_writeCount = keep;
}

// ---- dtsr_cFileSeriesBase ----------------------------------------------------

namespace {

// Header fields of a series file: their offsets and the size of the fixed part.
constexpr std::uint64_t kTagTypeField = 10;
// Header layout as the opening constructor reads it: three 2-byte fields (marker, identifier,
// version), then the data type at 6, the tag type at 10, the element count at 14, the write index
// W at 18 and the table offset at 22. 26 bytes in all, followed by the dimension records.
constexpr std::uint64_t kWriteIndexField = 18;
constexpr std::uint64_t kTableOffsetField = 22;
constexpr std::uint64_t kHeaderSize = 26;
// The shortest tag record (a time tag).
constexpr long kMinTagRecord = 8;

// Offsets go to disk as signed 32-bit fields. The appends keep every offset at or below kMaxField,
// so the narrowing keeps the value.
void WriteTable(bstr_cBinary_ostream& out, std::vector<long> const& table) {
    std::vector<std::int32_t> fields(table.begin(), table.end());
    out.WriteElements(fields.data(), fields.size(), sizeof(std::int32_t));
}

// After a failed read the loop stops, and the remaining entries keep the zeros the caller
// assigned.
void ReadTable(bstr_cBinary_istream& in, std::vector<long>& table) {
    // In pieces, although the caller has checked that the file holds the
    // whole table.
    constexpr std::size_t kPiece = 1 << 14;
    std::vector<std::int32_t> fields(std::min(table.size(), kPiece));
    for (std::size_t done = 0; done < table.size() && in.Good(); done += fields.size()) {
        std::size_t const count = std::min(kPiece, table.size() - done);
        fields.resize(count);
        in.ReadElements(fields.data(), count, sizeof(std::int32_t));
        std::copy(fields.begin(), fields.end(), table.begin() + static_cast<std::ptrdiff_t>(done));
    }
}

// The path of an existing file; opening a missing one would create it.
str_cString const& ExistingFile(str_cString const& path) {
    // The error_code overload reports a failure instead of throwing; any error counts as missing.
    // Used in the initialiser list, so the check runs before m_file is opened.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_FromUtf8(path.StdString()), error)) {
        ThrowForPath(lnOpenOpen, "Can't open series file ", path);
    }
    return path;
}

}  // namespace

// Creates the file: an 8-byte table entry per element, one data offset and one tag offset. Until
// elements are appended, only entry 0 of the data offsets is known.
dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims,
                                           unsigned int dataType)
    : m_file(path), m_created(true) {
    if (!m_file.Good()) ThrowForPath(lnCreateOpen, "Can't open series file ", path);
    int const count = dims.TotalNumberIndices();
    if (count < 0) arr_SizeError();

    // Header and dimensions, with the table offset filled in once known.
    bstr_cMemory_ostream head;
    // The tag type is 0 until the first append, and W starts at 0. The table offset is a
    // placeholder, patched once the dimensions' size is known.
    head.WriteValue(flfm_LittleEndian).WriteValue(flfm_DataSeriesID).WriteValue(FormatVersion);
    head.WriteValue<std::uint32_t>(dataType).WriteValue<std::uint32_t>(0);
    head.WriteValue<std::int32_t>(count).WriteValue<std::int32_t>(0).WriteValue<std::int32_t>(0);
    dims.Write(head);
    std::int64_t const tableOffset = head.Position();
    // With 90 bytes of header and dimensions and 10 elements, the tables occupy bytes 90..169 and
    // the first element's data starts at 170.
    std::int64_t const dataStart = tableOffset + 8 * static_cast<std::int64_t>(count);
    // Every stored offset must fit a signed 32-bit field, so a layout whose data would start
    // beyond that is refused before anything is written.
    if (dataStart > kMaxField) ThrowForPath(lnCreateTooLarge, "Offset beyond 2 GiB in series file ", path);
    head.Seek(kTableOffsetField).WriteValue(static_cast<std::int32_t>(tableOffset));

    m_tableOffset = static_cast<long>(tableOffset);
    m_dataOffsets.assign(static_cast<std::size_t>(count), 0);
    m_tagOffsets.assign(static_cast<std::size_t>(count), 0);
    // Invariant kept by every append: the data-offset entry at W holds where the next element's
    // data begins.
    if (count > 0) m_dataOffsets[0] = static_cast<long>(dataStart);

    // Header and dimensions, then zeroed tables up to the start of the data
    // (cutting whatever an earlier file of that name held), then the first
    // data offset.
    m_file.Out().Seek(0).Write(head.Bytes().data(), head.Bytes().size());
    // Cutting to the table offset first removes any bytes of an earlier file from the table area,
    // so the lengthening below leaves the tables zero.
    m_file.Out().SetLength(static_cast<std::uint64_t>(tableOffset));
    m_file.Out().SetLength(static_cast<std::uint64_t>(dataStart));
    // Only entry 0 needs a value on disk; the other entries stay zero until appends fill them.
    if (count > 0) m_file.Out().Seek(static_cast<std::uint64_t>(tableOffset)).WriteValue(static_cast<std::int32_t>(dataStart));
    // One check after all the writes; a failure throws, and the series object is never completed.
    if (!m_file.Good()) ThrowForPath(lnCreateWrite, "Can't write to series file ", path);
}

// Opens an existing file without writing to it. Every field is checked against the file's length
// before it sizes or locates anything.
dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, unsigned int dataType)
    : m_file(ExistingFile(path)), m_created(false) {
    if (!m_file.Good()) ThrowForPath(lnOpenOpen, "Can't open series file ", path);
    bstr_cBinary_istream& in = m_file.In();
    // Taken at the start of the file, so this is the file's length; a negative value, meaning the
    // length is unknown, is refused below.
    std::int64_t const length = in.Remaining();

    std::uint16_t marker = 0;
    std::uint16_t identifier = 0;
    std::uint16_t version = 0;
    std::uint32_t storedDataType = 0;
    std::uint32_t tagType = 0;
    in.ReadValue(marker).ReadValue(identifier).ReadValue(version).ReadValue(storedDataType).ReadValue(tagType);
    // The format fields are judged only when they were read. A short header is reported by the
    // read check that follows.
    if (in.Good()) {
        if (marker != flfm_LittleEndian || identifier != flfm_DataSeriesID || version != FormatVersion) {
            ThrowForPath(lnOpenFormat, "Invalid format for ", path);
        }
        // The caller's element type must be the one the file was created with.
        if (storedDataType != dataType) ThrowForPath(lnOpenDataType, "Invalid data type for ", path);
    }
    std::int32_t count = 0;
    std::int32_t writeIndex = 0;
    std::int32_t tableOffset = 0;
    in.ReadValue(count).ReadValue(writeIndex).ReadValue(tableOffset);
    if (!in.Good() || length < 0) ThrowForPath(lnOpenRead, "Can't read series file ", path);

    // Nothing is sized from the header before it is checked against the file.
    std::int64_t const dataStart = static_cast<std::int64_t>(tableOffset) + 8 * static_cast<std::int64_t>(count);
    // The offsets are computed in 64 bits, so 8*count cannot overflow. The table must come after
    // the header and the 4-byte dimension count. Example: 200 bytes, table at 90, 20 elements: the
    // data would start at 250, past the end of the file, so the file is refused.
    if (count < 0 || writeIndex < 0 || writeIndex > count || tableOffset < static_cast<std::int32_t>(kHeaderSize) + 4 ||
        dataStart > length) {
        ThrowForPath(lnOpenRead, "Can't read series file ", path);
    }
    // Safe to size now: the count is bounded by the file's length.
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
    // Each written element must start at or after the previous one's tag record ends. Its tag must
    // not precede its data, and must have 8 bytes before the end of the file. Example: data start
    // 250, element 0 with data at 250 and tag at 266; element 1's data must then be at 274 or
    // later.
    std::int64_t previousEnd = dataStart;
    for (int k = 0; k < writeIndex; ++k) {
        std::int64_t const data = m_dataOffsets[static_cast<std::size_t>(k)];
        std::int64_t const tag = m_tagOffsets[static_cast<std::size_t>(k)];
        if (data < previousEnd || tag < data || tag > fileEnd - kMinTagRecord) {
            ThrowForPath(lnOpenRead, "Can't read series file ", path);
        }
        previousEnd = tag + kMinTagRecord;
    }
    // The start of the next element must lie between the last tag record's end and the end of the
    // file.
    if (writeIndex < count) {
        std::int64_t const next = m_dataOffsets[static_cast<std::size_t>(writeIndex)];
        if (next < previousEnd || next > fileEnd) ThrowForPath(lnOpenRead, "Can't read series file ", path);
        // Entries beyond the written elements may be left over from an append
        // that did not complete: they mean nothing.
        std::fill(m_dataOffsets.begin() + writeIndex + 1, m_dataOffsets.end(), 0);
        // The next element's data offset is kept; the tag-offset entries from W on are cleared.
        std::fill(m_tagOffsets.begin() + writeIndex, m_tagOffsets.end(), 0);
    }

    // The members are set only once every check has passed. m_tagType 0 means no tag has been
    // written yet, and the sample stays empty until a tag is read or appended.
    m_tableOffset = tableOffset;
    m_writeIndex = writeIndex;
    m_tagType = tagType;
}

dtsr_cFileSeriesBase::~dtsr_cFileSeriesBase() = default;

// Throws a user exception naming this series' file.
void dtsr_cFileSeriesBase::Fail(char const* message, int line) const { ThrowForPath(line, message, m_file.Path()); }

dtsr_cDataTag* dtsr_cFileSeriesBase::pSampleTag() const { return m_sample ? m_sample->pCopy() : nullptr; }

// Bounded by the table size, not by W. Entries past W are 0, except the next element's data
// offset.
long dtsr_cFileSeriesBase::DataOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    return m_dataOffsets[static_cast<std::size_t>(index)];
}

long dtsr_cFileSeriesBase::TagOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    return m_tagOffsets[static_cast<std::size_t>(index)];
}

// The limited view ends where the tables begin, so dimension records cannot read into them. Its
// known length also bounds the dimension count and the text lengths. Clear drops any failure left
// by an earlier operation.
void dtsr_cFileSeriesBase::ReadDimensionArray(dtsr_cDimensionArray& dims) {
    bstr_cBinary_istream& in = m_file.In();
    in.Clear();
    in.Seek(kHeaderSize);
    // The dimensions end where the tables begin.
    bstr_cLimited_istream view(in, static_cast<std::uint64_t>(m_tableOffset) - kHeaderSize);
    dtsr_cDimensionArray read(0);
    // Read into a temporary, so the caller's array changes only after a successful read.
    read.Read(view);
    if (!view.Good()) Fail("Can't read series file ", lnReadDimensions);
    dims = read;
}

// Writes W and both tables from memory over their places in the file. It does not check the
// stream; its callers do.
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
    // Truncating to the end of the tables discards every element's data and tag records.
    long const dataStart = m_tableOffset + 8 * static_cast<long>(Size());
    out.SetLength(static_cast<std::uint64_t>(dataStart));
    if (!out.Good()) {
        out.Clear();
        // The stream is cleared before throwing, so later calls on this series start from a good
        // stream.
        Fail("Can't write to series file ", lnResetWrite);
    }
    m_writeIndex = 0;
    std::fill(m_dataOffsets.begin(), m_dataOffsets.end(), 0);
    std::fill(m_tagOffsets.begin(), m_tagOffsets.end(), 0);
    // The length after truncation, which is where the first new element's data will start.
    if (!m_dataOffsets.empty()) m_dataOffsets[0] = static_cast<long>(out.Length());
    UpdatePointers();
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnResetWrite);
    }
}

// Only written elements can be read. With m_tagType 0 no type is imposed here, but tag.Read still
// compares the stored type ID with the tag's own. The first tag read becomes the sample.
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

// Completes the element whose data has just been written at the output position: its tag record
// goes right after the data. A bad stream here means that data write failed.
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
    // The output position cannot be before the place where this element's data starts.
    if (position < m_dataOffsets[static_cast<std::size_t>(k)]) arr_IndexError();

    // Everything that could be refused is settled before the file is touched.
    bstr_cMemory_ostream record;
    // Serialising to memory first gives the record's size, and lets Write refuse an out-of-range
    // time before the file is touched.
    tag.Write(record);
    std::int64_t const end = position + static_cast<std::int64_t>(record.Bytes().size());
    // end is where the next element's data will begin, and it must fit a 32-bit offset.
    if (end > kMaxField) Fail("Offset beyond 2 GiB in series file ", lnAppendTooLarge);
    // The sample copy is made before the file is changed, so a failed allocation cannot happen
    // after the element has been committed.
    std::unique_ptr<dtsr_cDataTag> sample(m_sample ? nullptr : tag.pCopy());
    unsigned int const tagType = tag.TagTypeID();

    // The tag record, the header's tag type (once), the two table entries,
    // and last W, which makes the element part of the series.
    out.Seek(static_cast<std::uint64_t>(position)).Write(record.Bytes().data(), record.Bytes().size());
    if (m_tagType == 0) out.Seek(kTagTypeField).WriteValue<std::uint32_t>(tagType);
    // The last element has no successor, so no data offset follows it.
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

    // The in-memory tables, W and the tag type change only after every write to the file has
    // succeeded.
    m_tagOffsets[static_cast<std::size_t>(k)] = static_cast<long>(position);
    if (k + 1 < Size()) m_dataOffsets[static_cast<std::size_t>(k + 1)] = static_cast<long>(end);
    m_writeIndex = k + 1;
    m_tagType = tagType;
    if (sample) m_sample = std::move(sample);
}
