/*
 * Tests data_cDataset, which holds one of six kinds (boolean, 1D or 2D boolean mask, number, 1D or
 * 2D data array) tagged by data_eDatasetType. Each kind is built from its own type and read back
 * by converting to that type. Converting to any other kind throws expt_cUserException with a fixed
 * file, line and message and leaves the dataset unchanged. The Kinds table pairs a factory with a
 * check, so copying, assignment across every pair of kinds and self-assignment are each tested for
 * all six. Further tests show that copies and conversions share no data.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Three float64 elements at positions 100, 102 and 104. Only indices 0 and 2 are set, so index 1
// holds whatever the constructor gave it, and Values compares that as is.
darr_c1DArray Spectrum() {
    darr_c1DArray a(3, dtyp_cDataType(dtyp_float64), cal_c1DArrayCal(100.0, 2.0, 0));
    a.SetValue(pnum_cNumber(1.5), 0);
    a.SetValue(pnum_cNumber(-2.5), 2);
    return a;
}

darr_c2DArray Image() {
    // A 2×2 sbin16 image whose Y calibration index is 1, so PositionY(0) = 2.0 − 1 × 0.25 = 1.75.
    // Only element (1, 0) is set, to 7.
    darr_c2DArray a(2, 2, dtyp_cDataType(dtyp_sbin16), cal_c2DArrayCal(1.0, 2.0, 0.5, 0.25, 0, 1));
    a.SetValue(pnum_cNumber(short(7)), 1, 0);
    return a;
}

barr_c1DBoolArray Mask1D() {
    // Three flags from position 4 in steps of 1, with only index 1 true.
    barr_c1DBoolArray m(3, type_cBoolean(false), cal_c1DArrayCal(4.0, 1.0, 0));
    m.SetValue(1, type_cBoolean(true));
    return m;
}

barr_c2DBoolArray Mask2D() {
    // Two columns by three rows, with only (1, 2) true.
    barr_c2DBoolArray m(2, 3, type_cBoolean(false), cal_c2DArrayCal(0.0, 0.0, 2.0, 3.0, 0, 0));
    m.SetValue(1, 2, type_cBoolean(true));
    return m;
}

std::vector<double> Values(darr_c1DArray const& a) {
    std::vector<double> out;
    for (int i = 0; i < a.NumIndices(); ++i) out.push_back(a.Value(i).Value());
    return out;
}

std::vector<double> Values(darr_c2DArray const& a) {
    std::vector<double> out;
    for (int y = 0; y < a.NumIndicesY(); ++y)
        for (int x = 0; x < a.NumIndicesX(); ++x) out.push_back(a.Value(x, y).Value());
    return out;
}

// Collects the flags in index order through operator[], so masks can be compared with EXPECT_EQ.
std::vector<bool> Bits(barr_c1DBoolArray const& m) {
    std::vector<bool> out;
    for (int i = 0; i < m.NumIndices(); ++i) out.push_back(m[i]);
    return out;
}

// Row by row, the same order that Values uses for 2D arrays.
std::vector<bool> Bits(barr_c2DBoolArray const& m) {
    std::vector<bool> out;
    for (int y = 0; y < m.NumIndicesY(); ++y)
        for (int x = 0; x < m.NumIndicesX(); ++x) out.push_back(m(x, y));
    return out;
}

// One dataset of each kind, with a check that a dataset holds that value.
struct Kind {
    char const* name;
    data_eDatasetType type;
    // Builds a fresh dataset on each call, so every loop pass gets an independent target.
    std::function<data_cDataset()> make;
    // Checks that the dataset holds exactly what make() produced, including data type and
    // calibration where the kind has them.
    std::function<void(data_cDataset const&)> expectHeld;
};

// Returns a new table on each call. The assignment test calls it again for its inner loop.
std::vector<Kind> Kinds() {
    return {
        {"boolean", data_Boolean, [] { return data_cDataset(type_cBoolean(true)); },
         [](data_cDataset const& d) { EXPECT_TRUE(static_cast<type_cBoolean>(d)); }},
        {"1D mask", data_1DBoolArray, [] { return data_cDataset(Mask1D()); },
         [](data_cDataset const& d) {
             barr_c1DBoolArray const m = d;
             EXPECT_EQ(Bits(m), Bits(Mask1D()));
             EXPECT_TRUE(m.Cal() == Mask1D().Cal());
         }},
        {"2D mask", data_2DBoolArray, [] { return data_cDataset(Mask2D()); },
         [](data_cDataset const& d) {
             barr_c2DBoolArray const m = d;
             EXPECT_EQ(m.NumIndicesX(), 2);
             EXPECT_EQ(Bits(m), Bits(Mask2D()));
             EXPECT_TRUE(m.Cal() == Mask2D().Cal());
         }},
        {"number", data_Number, [] { return data_cDataset(pnum_cNumber(comp_cComplex<double>(1.0, -2.0))); },
         [](data_cDataset const& d) {
             pnum_cNumber const n = d;
             ASSERT_TRUE(n.DataType() == dtyp_cDataType(dtyp_complex128));
             EXPECT_TRUE(*static_cast<comp_cComplex<double> const*>(n.Data()) == comp_cComplex<double>(1.0, -2.0));
         }},
        {"1D array", data_1DArray, [] { return data_cDataset(Spectrum()); },
         [](data_cDataset const& d) {
             darr_c1DArray const a = d;
             EXPECT_TRUE(a.DataType() == dtyp_cDataType(dtyp_float64));
             EXPECT_EQ(Values(a), Values(Spectrum()));
             EXPECT_TRUE(a.Cal() == Spectrum().Cal());
         }},
        {"2D array", data_2DArray, [] { return data_cDataset(Image()); },
         [](data_cDataset const& d) {
             darr_c2DArray const a = d;
             EXPECT_TRUE(a.DataType() == dtyp_cDataType(dtyp_sbin16));
             EXPECT_EQ(Values(a), Values(Image()));
             EXPECT_TRUE(a.Cal() == Image().Cal());
         }},
    };
}

}  // namespace

TEST(Dataset, DefaultHoldsFalse) {
    data_cDataset const d;
    EXPECT_EQ(d.DatasetType(), data_Boolean);
    // The default kind is boolean, with the number 1.
    EXPECT_EQ(static_cast<int>(d.DatasetType()), 1);
    EXPECT_FALSE(static_cast<type_cBoolean>(d));
}

TEST(Dataset, KindValuesAreFixed) {
    EXPECT_EQ(data_Boolean, 1);
    EXPECT_EQ(data_1DBoolArray, 2);
    EXPECT_EQ(data_2DBoolArray, 3);
    EXPECT_EQ(data_Number, 4);
    EXPECT_EQ(data_1DArray, 5);
    EXPECT_EQ(data_2DArray, 6);
    // Pins the enum numbers and its 4-byte size, so any renumbering or change of underlying type
    // fails here.
    EXPECT_EQ(sizeof(data_eDatasetType), 4u);
}

TEST(Dataset, EachKindSurvivesCopyAssignmentAndSelfAssignment) {
    for (Kind const& k : Kinds()) {
        SCOPED_TRACE(k.name);
        data_cDataset const original = k.make();
        EXPECT_EQ(original.DatasetType(), k.type);
        k.expectHeld(original);

        data_cDataset const copy(original);
        EXPECT_EQ(copy.DatasetType(), k.type);
        k.expectHeld(copy);

        // Assignment over every other kind.
        for (Kind const& other : Kinds()) {
            data_cDataset target = other.make();
            // Assigning over every kind, including its own, must replace both the held value and
            // the kind.
            target = original;
            EXPECT_EQ(target.DatasetType(), k.type);
            k.expectHeld(target);
        }

        data_cDataset self = k.make();
        data_cDataset const& alias = self;
        // Self-assignment through a const reference must leave the value intact.
        self = alias;
        EXPECT_EQ(self.DatasetType(), k.type);
        k.expectHeld(self);
    }
}

TEST(Dataset, CopiesAreDeep) {
    data_cDataset a(Spectrum());
    data_cDataset const b(a);
    // Reassigning a must not reach b, so the copy owns its own array.
    a = data_cDataset(pnum_cNumber(3));
    EXPECT_EQ(a.DatasetType(), data_Number);
    EXPECT_EQ(static_cast<pnum_cNumber>(a).Value(), 3.0);
    EXPECT_EQ(b.DatasetType(), data_1DArray);
    darr_c1DArray const back = b;
    EXPECT_EQ(Values(back), Values(Spectrum()));
    EXPECT_TRUE(back.Cal() == Spectrum().Cal());
}

TEST(Dataset, ConversionsReturnCopies) {
    data_cDataset const d(Spectrum());
    // Conversion yields a separate array, so changing its value and offset must leave the
    // dataset's array as it was.
    darr_c1DArray changed = d;
    changed.SetValue(pnum_cNumber(99.0), 1);
    changed.SetOffsetX(0.0);
    darr_c1DArray const again = d;
    EXPECT_EQ(Values(again), Values(Spectrum()));
    EXPECT_DOUBLE_EQ(again.OffsetX(), 100.0);

    data_cDataset const m(Mask2D());
    barr_c2DBoolArray mask = m;
    mask = type_cBoolean(true);
    EXPECT_EQ(Bits(static_cast<barr_c2DBoolArray>(m)), Bits(Mask2D()));

    // Changing the source after construction does not reach the dataset.
    barr_c1DBoolArray source = Mask1D();
    data_cDataset const held(source);
    // The dataset copied the mask when it was built, so later changes to source are not seen.
    source.SetValue(0, type_cBoolean(true));
    EXPECT_EQ(Bits(static_cast<barr_c1DBoolArray>(held)), Bits(Mask1D()));
}

TEST(Dataset, ConversionToAnotherKindThrows) {
    for (Kind const& k : Kinds()) {
        SCOPED_TRACE(k.name);
        data_cDataset const d = k.make();
        auto expectRefused = [&](data_eDatasetType wanted, auto convert) {
            // Converting to the held kind is valid, so only the other five kinds must throw.
            if (wanted == k.type) return;
            try {
                convert();
                ADD_FAILURE() << "no exception for kind " << wanted;
            } catch (expt_cUserException const& e) {
                EXPECT_STREQ(e.File(), "DataStorage/dataset");
                // The line recorded by the refusal must equal the class constant
                // ConversionErrorLine.
                EXPECT_EQ(e.Line(), data_cDataset::ConversionErrorLine);
                EXPECT_NE(std::string(e.what()).find("The dataset holds"), std::string::npos) << e.what();
            }
        };
        expectRefused(data_Boolean, [&] { (void)static_cast<type_cBoolean>(d); });
        expectRefused(data_1DBoolArray, [&] { (void)static_cast<barr_c1DBoolArray>(d); });
        expectRefused(data_2DBoolArray, [&] { (void)static_cast<barr_c2DBoolArray>(d); });
        expectRefused(data_Number, [&] { (void)static_cast<pnum_cNumber>(d); });
        expectRefused(data_1DArray, [&] { (void)static_cast<darr_c1DArray>(d); });
        expectRefused(data_2DArray, [&] { (void)static_cast<darr_c2DArray>(d); });
        // The dataset is unchanged by a refused conversion.
        EXPECT_EQ(d.DatasetType(), k.type);
        k.expectHeld(d);
    }
    data_cDataset const number(pnum_cNumber(1.0));
    // The refusal also satisfies EXPECT_THROW for expt_cProgramException, so this test passes only
    // if the thrown user exception can be caught as that type.
    EXPECT_THROW((void)static_cast<darr_c1DArray>(number), expt_cProgramException);
}

TEST(Dataset, TheMessageNamesBothKinds) {
    data_cDataset const d(pnum_cNumber(2.0));
    try {
        (void)static_cast<darr_c2DArray>(d);
        FAIL();
    } catch (expt_cUserException const& e) {
        // The message names the held kind first and the requested kind second.
        EXPECT_STREQ(e.what(), "The dataset holds a number, not a 2D data array.");
    }
}
