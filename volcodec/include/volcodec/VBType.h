#pragma once

/// Codec number of a legacy volume-buffer file, stored in its header.
enum VBTYPE
{
    VBTYPE_RAW_FLOAT = 0, ///< "VOF": 32-bit floats
    VBTYPE_RAW_U16 = 1,   ///< "VOL" without signature: 16-bit values between the frame's extremes
    VBTYPE_MPEG1 = 2,     ///< "VO1"
    VBTYPE_MPEG1X = 3,    ///< "VO1X": MPEG-1 with a residual stack
    VBTYPE_MPEG4 = 4,     ///< "VO4"
    VBTYPE_DEFLATE = 5,   ///< only through the type field of a versioned "VOL" header
    VBTYPE_UNKNOWN = 6
};
