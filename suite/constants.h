// Object type numbers and names, stream tags and keywords, change-message
// identifiers, file identifiers and the zero tolerance shared by every
// library of the suite. All are compile-time constants; members of one
// family are distinct, and a tag and its keyword name the same atom.
#pragma once


// Object types of the streamable classes: a number and a name each.
inline constexpr unsigned short obty_1DCalType = 0x0101;
inline constexpr char const obty_1DCalString[] = "1DCal";
inline constexpr unsigned short obty_2DCalType = 0x0102;
inline constexpr char const obty_2DCalString[] = "2DCal";
inline constexpr unsigned short obty_1DParrayType = 0x0103;
inline constexpr char const obty_1DParrayString[] = "1DParray";
inline constexpr unsigned short obty_2DParrayType = 0x0104;
inline constexpr char const obty_2DParrayString[] = "2DParray";
inline constexpr unsigned short obty_1DDataArrayType = 0x0105;
inline constexpr char const obty_1DDataArrayString[] = "1DDataArray";
inline constexpr unsigned short obty_2DDataArrayType = 0x0106;
inline constexpr char const obty_2DDataArrayString[] = "2DDataArray";
inline constexpr unsigned short obty_1DPositionType = 0x0107;
inline constexpr char const obty_1DPositionString[] = "1DPosition";
inline constexpr unsigned short obty_2DPositionType = 0x0108;
inline constexpr char const obty_2DPositionString[] = "2DPosition";
inline constexpr unsigned short obty_2DPosListType = 0x0109;
inline constexpr char const obty_2DPosListString[] = "2DPosList";
inline constexpr unsigned short obty_1DRangeType = 0x010A;
inline constexpr char const obty_1DRangeString[] = "1DRange";
inline constexpr unsigned short obty_2DRangeType = 0x010B;
inline constexpr char const obty_2DRangeString[] = "2DRange";
// Tag type number of the plain time tag (the 2D position tag uses
// obty_2DPositionType).
inline constexpr unsigned short obty_DataTagType = 0x010C;

// Atom tags (binary streams) and keywords (ASCII streams).
inline constexpr unsigned short pos_X_Tag = 0x0201;
inline constexpr char const pos_X_String[] = "X";
inline constexpr unsigned short pos_Y_Tag = 0x0202;
inline constexpr char const pos_Y_String[] = "Y";
inline constexpr unsigned short rnge_XminTag = 0x0203;
inline constexpr char const rnge_XminString[] = "Xmin";
inline constexpr unsigned short rnge_XmaxTag = 0x0204;
inline constexpr char const rnge_XmaxString[] = "Xmax";
inline constexpr unsigned short rnge_XcenterTag = 0x0205;
inline constexpr char const rnge_XcenterString[] = "Xcenter";
inline constexpr unsigned short rnge_YcenterTag = 0x0206;
inline constexpr char const rnge_YcenterString[] = "Ycenter";
inline constexpr unsigned short rnge_XwidthTag = 0x0207;
inline constexpr char const rnge_XwidthString[] = "Xwidth";
inline constexpr unsigned short rnge_YwidthTag = 0x0208;
inline constexpr char const rnge_YwidthString[] = "Ywidth";
inline constexpr unsigned short rnge_AngleTag = 0x0209;
inline constexpr char const rnge_AngleString[] = "Angle";
inline constexpr unsigned short parr_DataTag = 0x020A;
inline constexpr char const parr_DataString[] = "Data";
inline constexpr unsigned short parr_DataTypeTag = 0x020B;
inline constexpr char const parr_DataTypeString[] = "DataType";
inline constexpr unsigned short darr_CalibrationTag = 0x020C;
inline constexpr char const darr_CalibrationString[] = "Calibration";

// Change messages: a Changing/Changed pair per geometric class.
inline constexpr unsigned long pos_1DPositionChanging = 0x0301;
inline constexpr unsigned long pos_1DPositionChanged = 0x0302;
inline constexpr unsigned long pos_2DPositionChanging = 0x0303;
inline constexpr unsigned long pos_2DPositionChanged = 0x0304;
inline constexpr unsigned long pos_2DPositionListChanging = 0x0305;
inline constexpr unsigned long pos_2DPositionListChanged = 0x0306;
inline constexpr unsigned long rnge_1DRangeChanging = 0x0307;
inline constexpr unsigned long rnge_1DRangeChanged = 0x0308;
inline constexpr unsigned long rnge_2DRangeChanging = 0x0309;
inline constexpr unsigned long rnge_2DRangeChanged = 0x030A;

// File identifiers. flfm_LittleEndian and flfm_BinaryImageID differ from
// every element type code (0 to 10): the 2D array reader tells its optional
// prefix from a type code by them.
inline constexpr unsigned short flfm_DataSeriesID = 0x5344;   // "DS"
inline constexpr unsigned short flfm_LittleEndian = 0x4949;   // "II"
inline constexpr unsigned short flfm_BinaryImageID = 0x4942;  // "BI"

// Magnitudes below this count as zero where a caller says so.
inline constexpr double type_MinValue = 1e-12;
