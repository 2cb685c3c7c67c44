#pragma once

#include "image/PhotoImage.h"
#include "support/JpegFixtures.h"

// The photo slot of `image` as R, G, B top down, for comparing with the fixtures' pictures.
inline testing_support::RgbPicture Pixels(const image::CPhotoImage &image)
{
    const image::CWorkingBitmap &bitmap = *image.m_bitmap;
    return testing_support::FromWorkingBitmap(
        bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride());
}
