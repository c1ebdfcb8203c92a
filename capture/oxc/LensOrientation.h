#pragma once
// Lens orientations from "Reelwright.ini", the built-in record tables and the built-in first-model
// calibration. The ini file is read from $XDG_CONFIG_HOME/qelta/ (else ~/.config/qelta/), never
// from the current folder.
#include "capture/oxc/LensGeometry.h"
#include "core/RefCount.h"
#include "lens/Sensor.h"

#include <cstddef>
#include <string>

// True when the camera id's "Lens Orientations" section exists and was applied.
bool ReadLensOrientations(AVLENSGEOMETRY records[6], int cameraId);
// A first-model sensor from "Curvo Lens Orientations <id>", or null.
void ReadCurvoLensOrientations(local::RCPtr<local::Sensor> &sensor, int cameraId);
void CopyDefaultLensRecords(AVLENSGEOMETRY records[6]);
void MakeDefaultCurvoSensor(local::RCPtr<local::Sensor> &sensor);
void MaskTo7Bits(char *text, std::size_t length);
// The first-model calibration file named by "CURVO_CAL_OVERRIDE", or null when the variable is
// unset or the file is missing, too large or no calibration.
void ReadCurvoCalibrationOverride(local::RCPtr<local::Sensor> &sensor);

// The ini file's path, or empty when there is no configuration folder.
std::string LensOrientationIniPath();
