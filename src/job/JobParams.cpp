#include "JobParams.h"

#include "settings/Settings.h"

namespace job {

JobParams FromSettings()
{
    JobParams params;
    params.denom = settings::CompressDenom;
    params.quality = settings::CompressRate;
    params.sameFolder = settings::SameFolder != 0;
    params.outputFolder = settings::CompressPath;
    params.color.enabled = settings::Color != 0;
    params.color.hue = settings::Hue;
    params.color.saturation = settings::Saturation;
    params.color.value = settings::Value;
    params.clipboard = settings::Clipboard != 0;
    params.rotate = true; // no setting: a photo lying on its side is never what is wanted
    params.convertToSrgb = true; // no setting: colours that viewers show wrongly are never wanted
    return params;
}

} // namespace job
