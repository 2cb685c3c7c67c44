#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "PhotoPixels.h"
#include "image/HeifDecoder.h"
#include "image/PhotoImage.h"
#include "support/HeifFixtures.h"
#include "support/IccFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using image::ColorProfile;
using image::ColorShift;
using image::CPhotoImage;
using image::Orientation;
using namespace testing_support;

namespace {

// The reference decode's samples flattened onto white and brought to 8 bits, each output pixel the
// rounded mean of the d x d samples it covers.
RgbPicture Expected(const HeicSamples &decoded, unsigned d)
{
    const std::uint64_t max = (1u << decoded.bits) - 1;
    RgbPicture result{static_cast<int>((decoded.width + d - 1) / d),
        static_cast<int>((decoded.height + d - 1) / d), {}};
    result.pixels.resize(static_cast<std::size_t>(result.width) * result.height * 3);
    for (int oy = 0; oy < result.height; ++oy) {
        for (int ox = 0; ox < result.width; ++ox) {
            for (int c = 0; c < 3; ++c) {
                std::uint64_t sum = 0, count = 0;
                for (int y = oy * static_cast<int>(d);
                     y < std::min<int>(decoded.height, (oy + 1) * static_cast<int>(d)); ++y) {
                    for (int x = ox * static_cast<int>(d);
                         x < std::min<int>(decoded.width, (ox + 1) * static_cast<int>(d)); ++x) {
                        const std::uint16_t *pixel =
                            &decoded.samples[(static_cast<std::size_t>(y) * decoded.width + x)
                                * decoded.channels];
                        std::uint64_t value = pixel[c];
                        if (decoded.channels == 4) {
                            value = (value * pixel[3] + max * (max - pixel[3]) + max / 2) / max;
                        }
                        sum += value;
                        ++count;
                    }
                }
                // The mean over white, in 8 bits, rounded half up.
                result.pixels[(static_cast<std::size_t>(oy) * result.width + ox) * 3 + c] =
                    static_cast<std::uint8_t>((2 * sum * 255 + count * max) / (2 * count * max));
            }
        }
    }
    return result;
}

class Heif : public ::testing::Test
{
protected:
    std::string Write(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, bytes);
        return path;
    }

    CTempDir m_dir;
};

class HeifOrientation : public Heif, public ::testing::WithParamInterface<int>
{ };

// A phone's HEIC stores its sensor's rows and says how to turn them: the result stands upright,
// and --no-rotate keeps what is stored.
TEST_P(HeifOrientation, ComesOutUprightOrAsStored)
{
    const int orientation = GetParam();
    const RgbPicture upright = MakePhotoLike(64, 40);
    HeicOptions options;
    options.orientation = orientation;
    const std::vector<std::uint8_t> heic = EncodeHeic(StoredFor(upright, orientation), options);
    const std::string path = Write("turned.heic", heic);
    CPhotoImage turned, stored;
    ASSERT_TRUE(turned.LoadJpeg(path, 1)) << turned.LastError();
    ASSERT_TRUE(stored.LoadJpeg(path, 1, Orientation::AsStored)) << stored.LastError();
    EXPECT_EQ(turned.m_width, upright.width);
    EXPECT_EQ(turned.m_height, upright.height);
    EXPECT_TRUE(Pixels(turned).pixels == Oriented(Pixels(stored), orientation).pixels);
    EXPECT_TRUE(Pixels(stored).pixels == Expected(DecodeHeicReference(heic, true), 1).pixels);
    // Far from the 255 of a picture turned the wrong way: the encoder's losses only.
    EXPECT_LE(LargestDifference(Pixels(turned), upright), 60);
}

INSTANTIATE_TEST_SUITE_P(Tags, HeifOrientation, ::testing::Range(1, 9));

struct ScaleCase
{
    int denom;
    int width, height;
};

void PrintTo(const ScaleCase &c, std::ostream *os)
{
    *os << "denom_" << c.denom;
}

class HeifScale : public Heif, public ::testing::WithParamInterface<ScaleCase>
{ };

// The size a JPEG of that size gives, rounded up; every pixel the mean of those it covers, the
// partial blocks at the right and bottom edges included.
TEST_P(HeifScale, AveragesTheAreaOfEachPixelToTheJpegSize)
{
    const std::vector<std::uint8_t> heic = EncodeHeic(MakePhotoLike(101, 67));
    const std::string path = Write("odd.heic", heic);
    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(path, GetParam().denom)) << image.LastError();
    EXPECT_EQ(image.m_width, GetParam().width);
    EXPECT_EQ(image.m_height, GetParam().height);
    const RgbPicture expected =
        Expected(DecodeHeicReference(heic), image::ScaleDenominator(GetParam().denom));
    EXPECT_TRUE(Pixels(image).pixels == expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(Denominators, HeifScale,
    ::testing::Values(ScaleCase{1, 101, 67}, ScaleCase{2, 51, 34}, ScaleCase{3, 51, 34},
        ScaleCase{4, 26, 17}, ScaleCase{8, 13, 9}, ScaleCase{16, 13, 9}));

// Ten bits per channel come down to eight by rounding, not by dropping the low bits.
TEST_F(Heif, TenBitsAreRoundedToEight)
{
    HeicOptions options;
    options.bits = 10;
    const std::vector<std::uint8_t> heic = EncodeHeic(MakePhotoLike(48, 32), options);
    const HeicSamples reference = DecodeHeicReference(heic);
    ASSERT_EQ(reference.bits, 10);
    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(Write("deep.heic", heic), 1)) << image.LastError();
    EXPECT_TRUE(Pixels(image).pixels == Expected(reference, 1).pixels);
    int truncatedDiffers = 0;
    for (std::size_t i = 0; i < reference.samples.size(); ++i) {
        truncatedDiffers += Pixels(image).pixels[i] != reference.samples[i] >> 2;
    }
    EXPECT_GT(truncatedDiffers, 0);
}

// Transparent parts become white, as on a page; half-transparent ones lie between.
TEST_F(Heif, AlphaIsFlattenedOntoWhite)
{
    const RgbPicture picture = MakePhotoLike(40, 24);
    HeicOptions options;
    for (int i = 0; i < picture.width * picture.height; ++i) {
        options.alpha.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i * 7));
    }
    const std::vector<std::uint8_t> heic = EncodeHeic(picture, options);
    const HeicSamples reference = DecodeHeicReference(heic);
    ASSERT_EQ(reference.channels, 4);
    for (const int denom : {1, 2}) {
        CPhotoImage image;
        ASSERT_TRUE(image.LoadJpeg(Write("alpha.heic", heic), denom)) << image.LastError();
        EXPECT_TRUE(Pixels(image).pixels == Expected(reference, denom).pixels);
    }
    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(m_dir.File("alpha.heic"), 1));
    const std::uint8_t white[3] = {255, 255, 255};
    EXPECT_EQ(std::memcmp(Pixels(image).At(0, 0), white, 3), 0); // alpha 0 there
}

class HeifWideGamut : public Heif, public ::testing::WithParamInterface<bool>
{ };

// A Display P3 photo, described by an ICC profile or by an nclx colour description, is converted
// as a JPEG with that profile is; with KeepValues its values stay.
TEST_P(HeifWideGamut, IsConvertedToSrgb)
{
    HeicOptions options;
    if (GetParam()) {
        options.iccProfile = RgbProfile(kDisplayP3);
    } else {
        options.colourPrimaries = 12; // SMPTE EG 432-1
        options.transfer = 13; // sRGB's curve
    }
    const std::vector<std::uint8_t> heic = EncodeHeic(MakeColorChart(), options);
    const std::string path = Write("p3.heic", heic);
    CPhotoImage kept, converted;
    ASSERT_TRUE(kept.LoadJpeg(path, 2, Orientation::Upright, ColorProfile::KeepValues));
    ASSERT_TRUE(converted.LoadJpeg(path, 2)) << converted.LastError();
    EXPECT_EQ(converted.LastProfileWarning(), "");
    EXPECT_TRUE(Pixels(kept).pixels == Expected(DecodeHeicReference(heic), 2).pixels);
    EXPECT_LE(LargestDifference(Pixels(converted), PublishedToSrgb(Pixels(kept), kDisplayP3)), 2);
    EXPECT_GT(LargestDifference(Pixels(converted), Pixels(kept)), 30);
}

INSTANTIATE_TEST_SUITE_P(Described, HeifWideGamut, ::testing::Bool(),
    [](const auto &info) { return std::string(info.param ? "icc" : "nclx"); });

// A HEIC result is a JPEG like any other: JFIF header, no metadata, the colour shift applied.
TEST_F(Heif, ShrinksIntoAJfifJpeg)
{
    const std::vector<std::uint8_t> heic = EncodeHeic(MakePhotoLike(64, 48));
    const std::string path = Write("IMG_0001.HEIC", heic);
    CPhotoImage image;
    const ColorShift shift{true, 0, 40, 10};
    ASSERT_EQ(image.ShrinkJpeg(path, m_dir.File("IMG_0001s.jpg"), 2, Orientation::Upright,
                  ColorProfile::ConvertToSrgb, 60, shift, true, true),
        image::kSaved)
        << image.LastError();
    const std::vector<std::uint8_t> result = ReadFile(m_dir.File("IMG_0001s.jpg"));
    const std::vector<JpegSegment> segments = ParseSegments(result);
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[1].marker, 0xE0);
    for (const JpegSegment &segment : segments) {
        EXPECT_TRUE(segment.marker < 0xE1 || segment.marker > 0xEF) << int(segment.marker);
    }
    CPhotoImage check, loaded;
    ASSERT_TRUE(loaded.LoadJpeg(path, 2));
    ASSERT_EQ(
        check.SaveJpeg(m_dir.File("check.jpg"), 60, loaded.m_bitmap.get(), shift), image::kSaved);
    EXPECT_TRUE(ReadFile(m_dir.File("check.jpg")) == result);
}

// HEIC decodes at full size whatever the scale: the budget holds the whole decoded picture, where
// a JPEG of that size at 1/8 needs a sixty-fourth of it.
TEST_F(Heif, TheBudgetHoldsTheFullSizePicture)
{
    const RgbPicture picture = MakePhotoLike(640, 480);
    const std::string heic = Write("big.heic", EncodeHeic(picture));
    const std::string jpeg = Write("big.jpg", EncodeJpeg(picture));
    const std::size_t full = static_cast<std::size_t>(picture.width) * picture.height * 3;
    EXPECT_GE(CPhotoImage::DecodeMemoryNeed(heic, 8), full);
    EXPECT_LT(CPhotoImage::DecodeMemoryNeed(jpeg, 8), CPhotoImage::DecodeMemoryNeed(heic, 8));
}

// --- Damaged and hostile files -------------------------------------------------------------------

// libheif writes it as a grid of one tile, cropped, as phones write theirs.
const std::vector<std::uint8_t> &Small()
{
    static const std::vector<std::uint8_t> heic = EncodeHeic(MakePhotoLike(64, 48));
    return heic;
}

std::size_t Find(const std::vector<std::uint8_t> &bytes, const char *text, std::size_t from = 0)
{
    const std::size_t length = std::strlen(text);
    for (std::size_t i = from; i + length <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], text, length) == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// The small file with `value` written `offset` bytes from wherever the name `box` occurs.
std::vector<std::uint8_t> Patched(
    const char *box, std::ptrdiff_t offset, const std::vector<std::uint8_t> &value)
{
    std::vector<std::uint8_t> bytes = Small();
    std::size_t at = Find(bytes, box);
    if (at == std::string::npos) {
        throw std::runtime_error(std::string("no ") + box);
    }
    for (; at != std::string::npos; at = Find(bytes, box, at + 1)) {
        std::copy(
            value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at) + offset);
    }
    return bytes;
}

std::vector<std::uint8_t> Cut(double fraction)
{
    std::vector<std::uint8_t> bytes = Small();
    bytes.resize(static_cast<std::size_t>(bytes.size() * fraction));
    return bytes;
}

struct DamagedCase
{
    const char *what;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char *reason; // a part of the reason; null: decoded with a warning or failing, either
};

void PrintTo(const DamagedCase &c, std::ostream *os)
{
    *os << c.what;
}

const DamagedCase kDamagedCases[] = {
    {"only_the_ftyp_box",
        [] { return std::vector<std::uint8_t>(Small().begin(), Small().begin() + 24); }, nullptr},
    {"cut_at_a_tenth", [] { return Cut(0.1); }, "damaged"},
    {"cut_at_half", [] { return Cut(0.5); }, nullptr},
    {"cut_near_the_end", [] { return Cut(0.97); }, nullptr},
    // The 'meta' box claims more bytes than the file has.
    {"wrong_box_size",
        [] {
            return Patched("meta", -4, {0x7F, 0xFF, 0xFF, 0xFF});
        },
        "damaged"},
    {"no_primary_image",
        [] {
            return Patched("pitm", 0, {'x', 'i', 't', 'm'});
        },
        nullptr},
    {"codec_not_hevc",
        [] {
            std::vector<std::uint8_t> bytes = Small();
            const std::size_t infe = Find(bytes, "infe");
            const std::size_t type = Find(bytes, "hvc1", infe);
            std::memcpy(&bytes[type], "avs2", 4);
            return bytes;
        },
        nullptr},
    {"thousands_of_items",
        [] {
            return Patched("iinf", 4 + 4, {0x7F, 0xFF});
        },
        "items"},
    // The grid and its tile say 32768 x 32768: over the pixel limit, refused before decoding.
    {"huge_picture",
        [] {
            return Patched("ispe", 4 + 4, {0, 0, 0x80, 0, 0, 0, 0x80, 0});
        },
        "too large"},
    // 8192 x 8192 is within the limit, but not in a file of a few kB.
    {"big_picture_in_a_small_file",
        [] {
            return Patched("ispe", 4 + 4, {0, 0, 0x20, 0, 0, 0, 0x20, 0});
        },
        "too small"},
};

class DamagedHeif : public Heif, public ::testing::WithParamInterface<DamagedCase>
{ };

// Whatever is wrong, the photo fails (or, cut in its data, decodes with a warning) with a reason,
// writes nothing when it fails, and leaves the slot as a failed JPEG load does.
TEST_P(DamagedHeif, FailsWithAReasonAndWritesNothing)
{
    const std::string path = Write("bad.heic", GetParam().bytes());
    CPhotoImage image;
    image.m_bitmap = image::CWorkingBitmap::Create(3, 2);
    const bool loaded = image.LoadJpeg(path, 2);
    if (GetParam().reason) {
        ASSERT_FALSE(loaded);
        EXPECT_NE(image.LastError().find(GetParam().reason), std::string::npos)
            << image.LastError();
    }
    if (!loaded) {
        EXPECT_EQ(image.m_bitmap, nullptr);
        EXPECT_FALSE(image.LastError().empty());
        EXPECT_EQ(image.ShrinkJpeg(path, m_dir.File("bads.jpg"), 2, Orientation::Upright,
                      ColorProfile::ConvertToSrgb, 60, ColorShift{}, false, false),
            image::kShrinkLoadFailed);
        EXPECT_FALSE(Exists(m_dir.File("bads.jpg")));
    } else {
        EXPECT_FALSE(image.LastWarning().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedHeif, ::testing::ValuesIn(kDamagedCases));

} // namespace
