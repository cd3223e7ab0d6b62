// A short tour of what the library can do.
#include <iostream>
#include <sstream>

#include "DataStorage/DataStorage.h"

namespace {

// A minimal streamable object, to show the two tagged forms.
class Sample : public tgio_cTaggedStreamObject {
public:
    tgio_cObjectType const& ObjectType() const override {
        static constexpr tgio_cObjectType type("Sample", 0x7001);
        return type;
    }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override {
        return os.Write(0.1, "Value") && os.Write(str_cString("peak \"A\""), "Label");
    }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        return os.Write(0.1, 1) && os.Write(str_cString("peak \"A\""), 2);
    }
};

// Calibrations, a range with a limit on its centre, and the selection rules.
void ShowGeometry() {
    // A spectrum axis: 0.5 nm per channel, channel 4 at 500 nm.
    cal_c1DArrayCal const axis(500.0, 0.5, 4);
    std::cout << "\nCalibrated axis: channel 0 at " << axis.PositionX(0) << " nm, 501.2 nm in channel "
              << axis.IndexX(501.2) << ", 1.2 nm span " << axis.NumIndicesX(1.2) << " channels\n";

    // A peak window whose centre may not pass 503 nm.
    class CentreLimit : public mesg_cReceiver {
    protected:
        void ReceiveMessage(unsigned long id, mesg_cSender&, mesg_sMessageData* data) override {
            if (id != pos_1DPositionChanging) return;
            auto* change = static_cast<pos_s1DPositionChange*>(data);
            if (change->NewValue.X() > 503.0) {
                change->NewValue.SetX(503.0);
                change->Modified = true;
            }
        }
    } limit;
    rnge_c1DRange window(499.0, 501.0);
    window.Center().AddReceiver(limit, 0xFFFF);
    window.SetCenter(510.0);
    std::cout << "Window moved towards 510 nm stops at [" << window.StartX() << ", " << window.EndX() << "]\n";

    // The cells each rule picks from [501.2, 502.7].
    rnge_c1DRange const peak(501.2, 502.7);
    struct Rule {
        rnge_eIndexSelect rule;
        char const* name;
    };
    for (Rule const r : {Rule{rnge_Inside, "inside"}, Rule{rnge_Touching, "touching"},
                         Rule{rnge_CenterInside, "centre inside"}, Rule{rnge_PositionInside, "position inside"}}) {
        rnge_c1DIndexRange const cells(peak, axis, r.rule);
        std::cout << "  " << r.name << ": channels [" << cells.StartIndexX() << ", " << cells.EndIndexX() << ")\n";
    }
}

// Numbers of any element type, their text and their conversion.
void ShowNumbers() {
    std::cout << "\nNumbers:\n";
    pnum_cNumber const numbers[] = {pnum_cNumber(static_cast<unsigned char>(200)), pnum_cNumber(-42),
                                    pnum_cNumber(0.1f), pnum_cNumber(comp_cComplex<double>(3, -1)),
                                    pnum_cNumber(300.7, dtyp_ubin8), pnum_cNumber(2.0, dtyp_complex128)};
    for (pnum_cNumber const& n : numbers)
        std::cout << "  " << n.DataType().StringOut() << ": " << n.StringOut() << " (printed " << n << ")\n";
    pnum_cNumber z(comp_cComplex<double>(3, 4));
    std::cout << "  |" << z.StringOut() << "| = " << conv_Convert(z, dtyp_float64, conv_Magnitude).StringOut();
    z.Convert(dtyp_sbin16);
    std::cout << ", as a " << z.DataType().StringOut() << " it keeps its real part: " << z.StringOut() << "\n";

    double const samples[] = {-1.9, 2.5, 255.9, 256.0, 1e10};
    unsigned char bytes8[5];
    conv_ConvertRun(samples, bytes8, 5, dtyp_float64, dtyp_ubin8, conv_Real);
    std::cout << "  a run of doubles as 1-byte unsigned integers (truncated, low bits kept):";
    for (unsigned char b : bytes8) std::cout << ' ' << pnum_cNumber(b);
    std::cout << "\n  the common type of " << dtyp_cDataType(dtyp_ubin8).StringOut() << " and "
              << dtyp_cDataType(dtyp_sbin16).StringOut() << ": "
              << dtyp_Max(dtyp_ubin8, dtyp_sbin16).StringOut() << "\n";
}

// Number arrays of a few element types: shared copies, a selection, a
// widening write and a conversion.
void ShowArrays() {
    std::cout << "\nNumber arrays:\n";
    auto print = [](char const* what, parr_c1DNumberArray const& a) {
        std::cout << "  " << what << " (" << a.DataType().StringOut() << "):";
        for (int i = 0; i < a.NumIndices(); ++i) std::cout << ' ' << a.Value(i).StringOut();
        std::cout << "\n";
    };
    short const counts[] = {3, 1, 4, 1, 5, 9};
    parr_c1DNumberArray spectrum(6, dtyp_sbin16, counts);
    print("counts", spectrum);

    parr_c1DNumberArray const copy = spectrum;  // shares the elements until one of them is written
    print("a window reaching one channel past each end", spectrum.Selection(-1, 7));

    spectrum.SetValue(pnum_cNumber(2.5), 1);  // a double widens the whole array
    print("after storing 2.5", spectrum);
    print("the earlier copy is untouched", copy);

    parr_c1DNumberArray const bytes8 = conv_Convert(spectrum, dtyp_ubin8, conv_Real);
    print("converted", bytes8);

    parr_c2DNumberArray image(4, 3, pnum_cNumber(0.0f));
    image.SetSelection(parr_c2DNumberArray(2, 2, pnum_cNumber(1.0f)), 1, 1);
    std::cout << "  a 4 x 3 image with a 2 x 2 tile pasted at (1, 1), row 2:";
    parr_c1DNumberArray const row = image.Row(2);
    for (int i = 0; i < row.NumIndices(); ++i) std::cout << ' ' << row.Value(i).StringOut();
    bstr_cMemory_ostream file;
    image.Write(file);
    std::cout << "\n  its binary file form: " << file.Bytes().size() << " bytes\n";
}

// A calibrated spectrum: a physical selection and a pasted spectrum of
// another step.
void ShowSpectrum() {
    double const counts[] = {3, 5, 9, 14, 9, 5, 3, 2};
    darr_c1DArray spectrum(parr_c1DNumberArray(8, dtyp_float64, counts), cal_c1DArrayCal(500.0, 0.5, 0));
    rnge_c1DRange const extent = spectrum.Range();
    std::cout << "\nSpectrum of " << spectrum.NumIndices() << " channels from " << extent.StartX() << " to "
              << extent.EndX() << " nm; at 501.25 nm: " << spectrum.Value(501.25).StringOut()
              << ", interpolated: " << spectrum.Value(501.25, darr_LinearInterpolation).StringOut() << "\n";

    // The peak region, reaching past the last channel: padded with zeros.
    darr_c1DArray const peak = spectrum.Selection(501.0, 504.5, rnge_Touching);
    std::cout << "  selection 501 .. 504.5 nm from " << peak.Cal().PositionX(0) << " nm:";
    for (int i = 0; i < peak.NumIndices(); ++i) std::cout << ' ' << peak.Value(i).StringOut();

    // A reference measured at 1 nm per channel, pasted at its place: it is
    // resampled to 0.5 nm first and the spectrum grows to hold it.
    double const reference[] = {7, 8};
    spectrum.Set(darr_c1DArray(parr_c1DNumberArray(2, dtyp_float64, reference), cal_c1DArrayCal(504.0, 1.0, 0)));
    std::cout << "\n  after pasting a 1 nm reference at 504 nm, " << spectrum.NumIndices() << " channels:";
    for (int i = 0; i < spectrum.NumIndices(); ++i) std::cout << ' ' << spectrum.Value(i).StringOut();
    std::cout << "\n";
}

// A mask over a spectrum, its selection and conversion, and a dataset that
// carries any kind of datum.
void ShowMasksAndDatasets() {
    std::cout << "\nMasks and datasets:\n";
    cal_c1DArrayCal const axis(500.0, 0.5, 4);
    barr_c1DBoolArray mask(8, type_cBoolean(false), axis);
    for (int i = 3; i < 6; ++i) mask.SetValue(i, type_cBoolean(true));
    rnge_c1DRange const extent = mask.Range();
    std::cout << "  a mask of " << mask.NumIndices() << " channels over [" << extent.StartX() << ", "
              << extent.EndX() << "] nm\n";
    barr_c1DBoolArray const part = mask.Selection(2, 7);
    std::cout << "  channels 2..6 start at " << part.Cal().PositionX(0) << " nm:";
    for (int i = 0; i < part.NumIndices(); ++i) std::cout << ' ' << (part[i] ? 1 : 0);
    darr_c1DArray const bytes = conv_Convert(part);
    std::cout << "\n  as data: " << bytes.NumIndices() << " elements of " << bytes.DataType().StringOut()
              << ", same range: " << (bytes.Range() == part.Range() ? "yes" : "no") << "\n";

    data_cDataset held(mask);
    data_cDataset const copy(held);
    held = data_cDataset(pnum_cNumber(2.5));
    std::cout << "  a dataset assigned a number holds kind " << held.DatasetType()
              << "; its earlier copy still holds kind " << copy.DatasetType() << " with "
              << static_cast<barr_c1DBoolArray>(copy).NumIndices() << " channels\n";
    try {
        (void)static_cast<darr_c1DArray>(held);
    } catch (expt_cUserException const& e) {
        std::cout << "  asking it for a spectrum: " << e.what() << "\n";
    }
}

}  // namespace

int main() {
    std::cout << "DataStorage example\n\n";

    std::cout << "Number texts: " << str_cString(3.14159, 0, 3) << ", " << str_cString(0.1) << ", "
              << str_cString(42, 6, 4) << "|\n";

    std::ostringstream ascii;
    tgio_cASCII_ostream out(ascii);
    out.Write(Sample());
    std::cout << "\nA tagged object in ASCII form:\n" << ascii.str();

    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream bout(bytes);
    bout.Write(Sample());
    std::cout << "\nThe same object in binary form: " << bytes.Bytes().size() << " bytes\n";

    ShowGeometry();
    ShowNumbers();
    ShowArrays();
    ShowSpectrum();
    ShowMasksAndDatasets();
    return 0;
}
