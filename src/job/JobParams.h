#pragma once

#include <string>

#include "image/ColorAdjust.h"

namespace job {

// What one job (a drop batch, a capture, a command-line batch) uses of the settings, copied once
// when the job starts. Everything below the user interface reads this copy, never the settings,
// so a change in the dialog while a job runs affects the next job only.
struct JobParams
{
    int denom = 2; // decode scale denominator (CompressDenom)
    int quality = 60; // JPEG quality of every file written (CompressRate)
    bool sameFolder = false; // results beside their photos (SameFolder)
    std::string outputFolder; // absolute, UTF-8 (CompressPath)
    image::ColorShift color{true, 0, 40, 10}; // Color, Hue, Saturation, Value
    // Photos turned upright per their EXIF Orientation: always from the dialog; trelvo-shrink
    // --no-rotate keeps the stored pixel order.
    bool rotate = true;
    // Photos that embed a colour profile converted to sRGB: always from the dialog;
    // trelvo-shrink --keep-values writes the stored values.
    bool convertToSrgb = true;
    // A capture also put on the clipboard as a picture (Clipboard).
    bool clipboard = true;
};

// The parameters as the process-wide settings hold them now.
JobParams FromSettings();

} // namespace job
