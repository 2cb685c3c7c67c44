#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/ColorAdjust.h"
#include "image/WorkingBitmap.h"

namespace image {

// Limits that keep a hostile or damaged file from exhausting memory or time.
// 2^28 pixels (for instance 16384 × 16384, 768 MiB as a working bitmap at full size) is far
// beyond any camera; a header claiming more is refused before anything is allocated.
constexpr unsigned long long kMaxSourcePixels = 1ull << 28;
// The decoder's own working memory (progressive coefficient buffers and the like).
constexpr long kMaxDecoderMemory = 1024L * 1024 * 1024;
// A progressive file may repeat scans thousands of times; real encoders write about ten.
constexpr int kMaxProgressiveScans = 500;
// Each scan costs time for every pixel of the frame, whatever data it holds, so scans × pixels is
// bounded too: 16 scans of the largest picture, all 500 up to 8.5 megapixels.
constexpr unsigned long long kMaxScanPixels = 1ull << 32;

// Results of SaveJpeg.
constexpr int kSaved = 0;
constexpr int kSaveNoMemory = -1;
constexpr int kSaveCannotOpen = -2;
constexpr int kSaveWriteFailed = -3; // encoder or file system error; nothing was replaced
constexpr int kSaveNoPicture = -4; // an empty slot: no file is created
// Further results of ShrinkJpeg, which writes nothing with either.
constexpr int kShrinkLoadFailed = -5; // the source could not be decoded
constexpr int kShrinkDamaged = -6; // decoded only with warnings, and these were refused

// What LoadJpeg does with a photo's EXIF Orientation: turn the picture as it is meant to be seen,
// or keep the pixels in the order the file stores them.
enum class Orientation
{
    Upright,
    AsStored
};

// What LoadJpeg does with a photo's embedded ICC profile: convert its values to sRGB (what every
// viewer assumes of a file without a profile, and results carry none), or keep the values as
// stored.
enum class ColorProfile
{
    ConvertToSrgb,
    KeepValues
};

class CRowFeed;

// The scale LoadJpeg decodes at for `denom`: 1, 2, 4 or 8 (0 and 1 full size, 2-3 half, 4-7
// quarter, 8 and up an eighth; negative counts as very large).
unsigned ScaleDenominator(int denom);

// The working image: a photo slot filled by LoadJpeg, a capture slot filled by the capture
// code, and the EXIF flag of the last photo opened. Not thread-safe; one per thread.
class CPhotoImage
{
public:
    CPhotoImage() = default;
    virtual ~CPhotoImage() = default;
    CPhotoImage(const CPhotoImage &) = delete;
    CPhotoImage &operator=(const CPhotoImage &) = delete;

    // Decodes `path` into the photo slot at 1/1, 1/2, 1/4 or 1/8 of its size, chosen from
    // `denom` taken as unsigned (0 and 1 full size, 2-3 half, 4-7 quarter, 8 and up an eighth).
    // A HEIF file (HEIC from phones) is recognised by its first bytes and decoded with libheif
    // (see DecodeHeif) to the size a JPEG of its size would give.
    // With Upright the picture is turned and mirrored as the first Exif segment before the first
    // scan tells (width and height swapped for 5 to 8). With ConvertToSrgb the values are
    // converted to sRGB as the ICC profile of the APP2 segments before the first scan describes
    // them, before the turn; a profile that cannot be used leaves them as they are and
    // LastProfileWarning says why. The slot is emptied first and holds the picture only when true
    // is returned.
    [[nodiscard]] bool LoadJpeg(std::string path, int denom,
        Orientation orientation = Orientation::Upright,
        ColorProfile profile = ColorProfile::ConvertToSrgb);

    // Writes `bitmap` as a baseline JPEG at `quality`, with `shift` applied when it is enabled.
    // Returns kSaved or one of the negative results above; on any failure a file that already had
    // the name is left as it was.
    [[nodiscard]] int SaveJpeg(const std::string &path, int quality, const CWorkingBitmap *bitmap,
        const ColorShift &shift);

    // LoadJpeg(source, denom, orientation, profile) and then SaveJpeg(output, quality, m_bitmap,
    // shift), with the same bytes and the same outcome, which is kSaved, a result of SaveJpeg,
    // kShrinkLoadFailed or, when `refuseWarnings` and the decoder warned or the profile could not
    // be used, kShrinkDamaged.
    // For a photo whose rows are decoded in order from the top (one scan, no flip or mirror), the
    // encoder follows the decoder: with `overlap` in a second thread, for a caller that has a
    // core to spare; without, in this thread between the decoder's reads, each block of rows
    // while it is still in the processor's cache, and the picture then passes through a ring of
    // rows instead of being held whole (the photo slot is left empty). The result is renamed
    // into place only once the decode has ended well, so a failure or a refusal leaves any file
    // that had the name as it was.
    [[nodiscard]] int ShrinkJpeg(const std::string &source, const std::string &output, int denom,
        Orientation orientation, ColorProfile profile, int quality, const ColorShift &shift,
        bool refuseWarnings, bool overlap);

    // The memory that LoadJpeg(path, denom, orientation, profile) holds at its peak, read from the
    // file's header: the bitmap, the strip a turned picture passes through, for a progressive
    // file the decoder's coefficients of the whole picture, and an embedded profile with its
    // conversion. 0 when the header cannot be read, in which case the load fails at once.
    static std::size_t DecodeMemoryNeed(const std::string &path, int denom,
        Orientation orientation = Orientation::Upright,
        ColorProfile profile = ColorProfile::ConvertToSrgb);

    // Empties the photo slot but keeps its memory (the larger of it and what was kept before) for
    // the next LoadJpeg or ShrinkJpeg to decode into, so that a batch touches fresh memory only
    // for a larger photo than any before. LoadJpeg does the same with the picture it replaces.
    void KeepForReuse();
    // The bytes kept for the next photo: a bitmap's memory and the encoder's row buffer.
    std::size_t KeptBytes() const;
    // Frees the picture and everything kept for reuse.
    void ReleaseMemory();

    // Why the last load or save failed, for the user; empty after a success.
    const std::string &LastError() const { return m_lastError; }
    // The first warning the decoder gave during the last load (damaged data it worked around).
    const std::string &LastWarning() const { return m_lastWarning; }
    // Why the last load wrote its values unconverted although the photo embeds a colour profile
    // ("its colour profile could not be used: ..."); empty when it could, or there was none.
    const std::string &LastProfileWarning() const { return m_lastProfileWarning; }

    std::unique_ptr<CWorkingBitmap> m_bitmap; // the photo slot
    std::unique_ptr<CWorkingBitmap> m_captureBitmap; // the capture slot
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    int m_exif = 0; // 1 when the last file opened starts with an EXIF segment
    int m_orientation = 0; // EXIF Orientation (1-8) of the last file opened; 0 when it has none

private:
    bool Load(const std::string &path, int denom, Orientation orientation, ColorProfile profile,
        CRowFeed *feed);

    // The encoder's rows after the colour step, at least `bytes` long; nullptr when memory is
    // short. Used by one encoder at a time.
    std::uint8_t *EncoderRows(std::size_t bytes);
    // The colour step for `shift`, kept from one photo to the next while the shift stays the same
    // (its tables take longer to make than a small photo's rows to convert). Used by one encoder
    // at a time.
    const CColorAdjuster &EncoderAdjuster(const ColorShift &shift);

    std::unique_ptr<CWorkingBitmap> m_spare; // memory of an earlier picture, for the next decode
    std::unique_ptr<std::uint8_t[]> m_encoderRows;
    std::size_t m_encoderRowsBytes = 0;
    std::unique_ptr<CColorAdjuster> m_encoderAdjuster;
    ColorShift m_encoderShift; // what m_encoderAdjuster was made for
    std::string m_lastError;
    std::string m_lastWarning;
    std::string m_lastProfileWarning;
};

} // namespace image
