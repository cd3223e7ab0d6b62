// A value holding exactly one datum of one of six kinds: a boolean, a 1D or
// 2D boolean mask, a number, or a calibrated 1D or 2D data array. A caller
// passes data of any of these kinds through one parameter or container and
// asks later which kind it holds.
#pragma once

#include <cstdint>
#include <memory>

#include "suite/export.h"
#include "suite/types.h"

class barr_c1DBoolArray;
class barr_c2DBoolArray;
class pnum_cNumber;
class darr_c1DArray;
class darr_c2DArray;

// The kind of datum a dataset holds. The values are fixed.
enum data_eDatasetType : std::int32_t {
    data_Boolean = 1,      // type_cBoolean
    data_1DBoolArray = 2,  // barr_c1DBoolArray
    data_2DBoolArray = 3,  // barr_c2DBoolArray
    data_Number = 4,       // pnum_cNumber
    data_1DArray = 5,      // darr_c1DArray
    data_2DArray = 6,      // darr_c2DArray
};

// The held value, behind a common interface.
class DS_API data_cLetter {
public:
    data_cLetter() = default;
    data_cLetter(data_cLetter const&) = delete;
    data_cLetter& operator=(data_cLetter const&) = delete;
    virtual ~data_cLetter();

    virtual data_eDatasetType DatasetType() const = 0;
    // A new heap letter of the same class holding a copy of the value.
    virtual data_cLetter* pCopy() const = 0;
    // The address of the held value.
    virtual void* pValue() = 0;
};

// The kind that holds values of type T (defined for the six held types).
template <class T>
struct data_sDatasetTypeOf;
template <>
struct data_sDatasetTypeOf<type_cBoolean> {
    static constexpr data_eDatasetType value = data_Boolean;
};
template <>
struct data_sDatasetTypeOf<barr_c1DBoolArray> {
    static constexpr data_eDatasetType value = data_1DBoolArray;
};
template <>
struct data_sDatasetTypeOf<barr_c2DBoolArray> {
    static constexpr data_eDatasetType value = data_2DBoolArray;
};
template <>
struct data_sDatasetTypeOf<pnum_cNumber> {
    static constexpr data_eDatasetType value = data_Number;
};
template <>
struct data_sDatasetTypeOf<darr_c1DArray> {
    static constexpr data_eDatasetType value = data_1DArray;
};
template <>
struct data_sDatasetTypeOf<darr_c2DArray> {
    static constexpr data_eDatasetType value = data_2DArray;
};

// The letter holding one value of type T by value.
template <class T>
class data_cValueLetter final : public data_cLetter {
public:
    explicit data_cValueLetter(T const& value) : m_value(value) {}
    ~data_cValueLetter() override = default;

    data_eDatasetType DatasetType() const override { return data_sDatasetTypeOf<T>::value; }
    data_cLetter* pCopy() const override { return new data_cValueLetter(m_value); }
    void* pValue() override { return &m_value; }

    T const& Value() const noexcept { return m_value; }

private:
    T m_value;
};

// The envelope: owns one letter, copied deeply with the dataset.
//
// Each conversion operator returns a copy of the held value and requires the
// matching kind: converting to any other type throws expt_cUserException
// (an expt_cProgramException) from "DataStorage/dataset", line 1, with a
// message naming the held and the requested kind; the held value is never
// reinterpreted.
class DS_API data_cDataset {
public:
    // The default dataset holds the boolean false.
    data_cDataset(type_cBoolean const& value = type_cBoolean(false));
    data_cDataset(barr_c1DBoolArray const& value);
    data_cDataset(barr_c2DBoolArray const& value);
    data_cDataset(pnum_cNumber const& value);
    data_cDataset(darr_c1DArray const& value);
    data_cDataset(darr_c2DArray const& value);
    // A deep copy of the other's value.
    data_cDataset(data_cDataset const& other);
    // Takes a deep copy of the other's value, so the kind may change. The
    // copy is made before the old value is released: if copying fails, this
    // dataset keeps its old value.
    data_cDataset& operator=(data_cDataset const& other);
    ~data_cDataset();

    data_eDatasetType DatasetType() const;

    operator type_cBoolean() const;
    operator barr_c1DBoolArray() const;
    operator barr_c2DBoolArray() const;
    operator pnum_cNumber() const;
    operator darr_c1DArray() const;
    operator darr_c2DArray() const;

    // Where a failed conversion is reported from.
    static constexpr char const* ErrorFile = "DataStorage/dataset";
    static constexpr int ConversionErrorLine = 1;

private:
    template <class T>
    T Get() const;

    std::unique_ptr<data_cLetter> m_letter;  // never null
};
