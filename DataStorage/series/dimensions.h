// The dimension grid of a series: its axes and the mapping between linear
// element indices, per-axis indices and physical positions.
#pragma once

#include <cstdint>
#include <vector>

#include "DataStorage/arrays/array.h"
#include "DataStorage/calibration/arraycal.h"
#include "suite/binstream.h"
#include "suite/export.h"
#include "suite/strings.h"
#include "suite/types.h"

// One axis of a series grid: its size, the calibration of its indices (in
// ascending index order), a description, units, and whether the series
// stores the axis in descending index order.
class DS_API dtsr_cDimension {
public:
    dtsr_cDimension(int size = 0, cal_c1DArrayCal const& cal = cal_c1DArrayCal::Default,
                    str_cString const& description = str_cString::Null,
                    str_cString const& units = str_cString::Null, type_cBoolean bReverseOrder = false);
    dtsr_cDimension(dtsr_cDimension const& other) = default;
    dtsr_cDimension& operator=(dtsr_cDimension const& other) = default;
    virtual ~dtsr_cDimension();

    int Size() const noexcept { return m_size; }
    cal_c1DArrayCal const& Calibration() const noexcept { return m_cal; }
    str_cString const& Description() const noexcept { return m_description; }
    str_cString const& Units() const noexcept { return m_units; }
    type_cBoolean bReverseOrder() const noexcept { return m_reverse; }

    // The binary record: size, offset, delta (negated for a reversed axis),
    // calibration index (mirrored for a reversed axis), then the description
    // and the units as a 4-byte length and the characters. Both throw
    // expt_cUserException ("Can't read dimension.", "Can't write dimension.").
    void Read(bstr_cBinary_istream& stream);
    void Write(bstr_cBinary_ostream& stream) const;

    // The longest description or units text Read accepts.
    static constexpr std::int32_t MaxTextLength = 1 << 20;

private:
    std::int32_t m_size;
    cal_c1DArrayCal m_cal;
    str_cString m_description;
    str_cString m_units;
    type_cBoolean m_reverse;
};

// The ordered axes of a series grid. Dimension 0 varies fastest in the linear
// element index; a reversed axis counts down in it.
class DS_API dtsr_cDimensionArray {
public:
    // A negative number raises arr_IndexError.
    explicit dtsr_cDimensionArray(int number = 1);
    dtsr_cDimensionArray(dtsr_cDimensionArray const& other) = default;
    dtsr_cDimensionArray& operator=(dtsr_cDimensionArray const& other) = default;
    virtual ~dtsr_cDimensionArray();

    int NumberDimensions() const noexcept { return static_cast<int>(m_dims.size()); }
    // Bounds-checked (arr_IndexError).
    dtsr_cDimension& Dimension(int i);
    dtsr_cDimension const& Dimension(int i) const;

    // The product of the sizes (1 without dimensions). A product beyond the
    // 32-bit range raises arr_SizeError.
    int TotalNumberIndices() const;

    // Linear index from per-axis indices or physical positions. An argument
    // with fewer entries than dimensions raises arr_IndexError.
    int Index(arr_cC_Array<int> const& indexPosition) const;
    int Index(arr_cC_Array<double> const& position) const;
    // Per-axis indices of a linear index (a dimension of size 0 raises
    // arr_SizeError) or of physical positions.
    arr_cC_Array<int> IndexPosition(int index) const;
    arr_cC_Array<int> IndexPosition(arr_cC_Array<double> const& position) const;
    // Physical positions of a linear index or of per-axis indices.
    arr_cC_Array<double> Position(int index) const;
    arr_cC_Array<double> Position(arr_cC_Array<int> const& indexPosition) const;

    // The count (4 bytes), then each dimension's record. Read replaces the
    // dimensions only when the whole array was read; a failed count read
    // raises nothing (the caller checks the stream), a bad count or a bad
    // record throws "Can't read dimension.".
    void Read(bstr_cBinary_istream& stream);
    void Write(bstr_cBinary_ostream& stream) const;

private:
    std::vector<dtsr_cDimension> m_dims;
};
