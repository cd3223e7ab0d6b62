/*
 * Implements the questions every data series answers on top of its own element count, and the
 * in-memory bookkeeping of a ring of owned tag copies that keeps the newest elements. The grid
 * overloads of dtsr_cDataSeriesBase turn a position into an element number through the dimension
 * array and pass it to the virtual int versions. dtsr_cMemorySeriesBase counts every write in
 * m_writeCount. A write goes to the slot given by that count modulo the capacity, and AbsIndex
 * maps element numbers back to slots. The first tag stored fixes the tag class for all later
 * writes and reads.
 */
#include "DataStorage/series/seriesbase.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "DataStorage/series/errors.h"
#include "suite/constants.h"
#include "suite/exceptions.h"

using namespace dtsr_detail::errors;

// ---- dtsr_cDataSeriesBase ----------------------------------------------------

dtsr_cDataSeriesBase::dtsr_cDataSeriesBase(dtsr_cDimensionArray const& dims) : m_dims(dims) {}

dtsr_cDataSeriesBase::~dtsr_cDataSeriesBase() = default;

int dtsr_cDataSeriesBase::DataIndex(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    int const count = NextWriteIndex();
    // With no elements nothing is copied. A tag of another class returns -1 before the search.
    if (count <= 0 || tag.TagTypeID() != TagTypeID()) return -1;
    // GetTag overwrites its argument, so the search fills a copy of the caller's tag, which also
    // has the class GetTag expects.
    std::unique_ptr<dtsr_cDataTag> const scratch(tag.pCopy());
    // The scan runs from the oldest element, so the first match found is the lowest number.
    for (int i = 0; i < count; ++i) {
        GetTag(i, *scratch);
        if (scratch->IsEqual(tag, bCompareTime)) return i;
    }
    return -1;
}

type_cBoolean dtsr_cDataSeriesBase::bHasData(int index) const {
    // The unsigned cast turns a negative index into a value above any count, so one comparison
    // rejects both ends. The max keeps a negative count from turning huge.
    return static_cast<unsigned int>(index) < static_cast<unsigned int>(std::max(NextWriteIndex(), 0));
}

arr_cC_Array<int> dtsr_cDataSeriesBase::NextWriteIndexPosition() const {
    return m_dims.IndexPosition(NextWriteIndex());
}

arr_cC_Array<double> dtsr_cDataSeriesBase::NextWritePosition() const { return m_dims.Position(NextWriteIndex()); }

type_cBoolean dtsr_cDataSeriesBase::bHasData(arr_cC_Array<int> const& indexPosition) const {
    return bHasData(m_dims.Index(indexPosition));
}

type_cBoolean dtsr_cDataSeriesBase::bHasData(arr_cC_Array<double> const& position) const {
    return bHasData(m_dims.Index(position));
}

void dtsr_cDataSeriesBase::GetTag(arr_cC_Array<int> const& indexPosition, dtsr_cDataTag& tag) const {
    GetTag(m_dims.Index(indexPosition), tag);
}

void dtsr_cDataSeriesBase::GetTag(arr_cC_Array<double> const& position, dtsr_cDataTag& tag) const {
    GetTag(m_dims.Index(position), tag);
}

// ---- dtsr_cMemorySeriesBase --------------------------------------------------

dtsr_cMemorySeriesBase::dtsr_cMemorySeriesBase(int size) {
    // The constructor throws before the ring is made. New slots stay null until written.
    if (size < 0) arr_IndexError();
    m_ring.resize(static_cast<std::size_t>(size));
}

namespace {

std::unique_ptr<dtsr_cDataTag> Duplicate(std::unique_ptr<dtsr_cDataTag> const& tag) {
    // Unwritten slots are null and stay null in the copy.
    return tag ? std::unique_ptr<dtsr_cDataTag>(tag->pCopy()) : nullptr;
}

}  // namespace

dtsr_cMemorySeriesBase::dtsr_cMemorySeriesBase(dtsr_cMemorySeriesBase const& other)
    : m_writeCount(other.m_writeCount), m_sample(Duplicate(other.m_sample)), m_tagType(other.m_tagType) {
    m_ring.reserve(other.m_ring.size());
    for (auto const& tag : other.m_ring) m_ring.push_back(Duplicate(tag));
}

dtsr_cMemorySeriesBase& dtsr_cMemorySeriesBase::operator=(dtsr_cMemorySeriesBase const& other) {
    if (this != &other) {
        // Copy-and-swap: every tag is duplicated first, so if a copy throws, this object is
        // unchanged.
        dtsr_cMemorySeriesBase copy(other);
        m_ring.swap(copy.m_ring);
        m_sample.swap(copy.m_sample);
        m_writeCount = copy.m_writeCount;
        m_tagType = copy.m_tagType;
    }
    return *this;
}

dtsr_cMemorySeriesBase::~dtsr_cMemorySeriesBase() = default;

int dtsr_cMemorySeriesBase::NextWriteIndex() const noexcept {
    // The 64-bit count does not overflow over long runs of writes. The result never exceeds the
    // capacity: capacity 4 after 6 writes gives 4.
    return static_cast<int>(std::min<std::int64_t>(m_writeCount, static_cast<std::int64_t>(m_ring.size())));
}

dtsr_cDataTag* dtsr_cMemorySeriesBase::pSampleTag() const { return m_sample ? m_sample->pCopy() : nullptr; }

int dtsr_cMemorySeriesBase::AbsIndex(int index) const {
    auto const n = static_cast<std::int64_t>(m_ring.size());
    if (n == 0) arr_SizeError();
    if (index < 0 || index >= n) arr_IndexError();
    // Once the ring has wrapped, the oldest element sits at (m_writeCount - n) mod n. Example: n =
    // 4 and 6 writes put element 0 in slot 2 and element 3 (write 5) in slot 1. Before wrapping,
    // element i is slot i. Only the capacity bound is checked here.
    return static_cast<int>((std::max<std::int64_t>(m_writeCount - n, 0) + index) % n);
}

void dtsr_cMemorySeriesBase::GetTag(int index, dtsr_cDataTag& tag) const {
    if (m_ring.empty()) arr_SizeError();
    // This bound is stricter than AbsIndex's, so the slot read below was written and is not null.
    if (index < 0 || index >= NextWriteIndex()) arr_IndexError();
    if (tag.TagTypeID() != m_tagType) Throw(lnMemoryTagClass, "Invalid TagTypeID.");
    tag.SetEqual(*m_ring[static_cast<std::size_t>(AbsIndex(index))]);
}

void dtsr_cMemorySeriesBase::SetNewestTag(dtsr_cDataTag const& tag) {
    if (m_ring.empty()) arr_SizeError();
    // The check applies only once a sample exists. ResetWriteIndex keeps the sample, so the class
    // stays fixed after a reset.
    if (m_sample && tag.TagTypeID() != m_tagType) Throw(lnMemoryTagClass, "Invalid TagTypeID.");
    // The copy is made before any member changes, so a throwing pCopy leaves the series as it was.
    std::unique_ptr<dtsr_cDataTag> copy(tag.pCopy());
    if (!m_sample) {
        m_sample.reset(tag.pCopy());
        m_tagType = tag.TagTypeID();
    }
    auto const slot = static_cast<std::size_t>(m_writeCount % static_cast<std::int64_t>(m_ring.size()));
    m_ring[slot] = std::move(copy);
    ++m_writeCount;
}

void dtsr_cMemorySeriesBase::SetSize(int size) {
    if (size < 0) arr_IndexError();
    auto const n = static_cast<std::int64_t>(m_ring.size());
    if (size == n) return;
    // At most the new capacity's worth of the newest elements survive. Example: capacity 4, 6
    // writes, new size 3 gives keep 3 and first 3, so writes 3, 4, 5 move from slots 3, 0, 1 into
    // slots 0, 1, 2.
    std::int64_t const keep = std::min<std::int64_t>(NextWriteIndex(), size);
    std::int64_t const first = m_writeCount - keep;
    std::vector<std::unique_ptr<dtsr_cDataTag>> ring(static_cast<std::size_t>(size));
    // With an empty old ring, keep is 0 and the loop never runs, so no modulo by zero happens.
    for (std::int64_t k = first; k < m_writeCount; ++k) {
        ring[static_cast<std::size_t>(k - first)] = std::move(m_ring[static_cast<std::size_t>(k % n)]);
    }
    m_ring = std::move(ring);  // the tags left in the old ring go with it
    // A count of keep, at most the new size, makes AbsIndex's offset 0.
    m_writeCount = keep;
}
