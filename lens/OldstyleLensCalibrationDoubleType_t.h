#pragma once
// The old-style lens calibration of older frame headers: six doubles, degrees and pixels.

struct OldstyleLensCalibrationDoubleType_t
{
    double LensHeading;   // lens axis longitude, degrees
    double LensPitch;     // lens axis latitude, degrees
    double LensBank;      // roll of the image about the axis, degrees
    double LensFOV;       // horizontal field of view, degrees
    double LensXoffset;   // optical axis offset, pixels
    double LensYoffset;
};

static_assert(sizeof(OldstyleLensCalibrationDoubleType_t) == 48, "six doubles");
