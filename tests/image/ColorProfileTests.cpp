#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "PhotoPixels.h"
#include "image/IccChunks.h"
#include "image/PhotoImage.h"
#include "image/SrgbMatrix.h"
#include "image/SrgbTransform.h"
#include "support/IccFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using image::ColorProfile;
using image::ColorShift;
using image::CPhotoImage;
using image::Orientation;
using namespace testing_support;

namespace {

class ColorProfileTest : public ::testing::Test
{
protected:
    std::string Write(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, bytes);
        return path;
    }

    // The photo's values as stored, decoded with the product's settings.
    RgbPicture Stored(
        const std::string &path, int denom, Orientation orientation = Orientation::Upright)
    {
        CPhotoImage image;
        EXPECT_TRUE(image.LoadJpeg(path, denom, orientation, ColorProfile::KeepValues));
        EXPECT_TRUE(image.LastProfileWarning().empty());
        return Pixels(image);
    }

    // The photo's values as a shrink takes them (converted to sRGB where its profile says so).
    RgbPicture Converted(const std::string &path, int denom)
    {
        CPhotoImage image;
        EXPECT_TRUE(image.LoadJpeg(path, denom, Orientation::Upright, ColorProfile::ConvertToSrgb));
        return Pixels(image);
    }

    CTempDir m_dir;
};

std::vector<std::uint8_t> Chart(JpegKind kind = JpegKind::Baseline, int orientation = 0)
{
    EncodeOptions options;
    options.quality = 95;
    options.kind = kind;
    options.orientation = orientation;
    return EncodeJpeg(MakeColorChart(), options);
}

// --- Conversion of wide-gamut photos -------------------------------------------------------------

class WideGamut : public ColorProfileTest,
                  public ::testing::WithParamInterface<std::tuple<PublishedSpace, int>>
{ };

// The chart's decoded values, converted from the published definition of the space, are what the
// product writes, within 2 levels per channel; and far from the values as stored.
TEST_P(WideGamut, AgreesWithTheConversionFromThePublishedMatrices)
{
    const auto &[space, denom] = GetParam();
    const std::string path = Write("chart.jpg", WithIccProfile(Chart(), RgbProfile(space)));
    const RgbPicture stored = Stored(path, denom);

    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(path, denom));
    EXPECT_EQ(image.LastProfileWarning(), "");
    EXPECT_EQ(image.LastWarning(), "");
    const RgbPicture converted = Pixels(image);
    EXPECT_LE(LargestDifference(converted, PublishedToSrgb(stored, space)), 2);
    EXPECT_GT(LargestDifference(converted, stored), 30);
}

INSTANTIATE_TEST_SUITE_P(Spaces, WideGamut,
    ::testing::Combine(::testing::Values(kAdobeRgb, kDisplayP3), ::testing::Values(1, 2, 4, 8)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_denom_"
            + std::to_string(std::get<1>(info.param));
    });

class TurnedWideGamut : public ColorProfileTest,
                        public ::testing::WithParamInterface<std::tuple<JpegKind, int>>
{ };

// The conversion comes before the turn: a turned photo holds the converted stored pixels, each
// where its Orientation puts it, whichever way the rows pass (in place, or through a strip).
TEST_P(TurnedWideGamut, IsTheStoredPhotoConvertedThenTurned)
{
    const auto &[kind, orientation] = GetParam();
    const bool cmyk = kind == JpegKind::AdobeCmyk || kind == JpegKind::PlainCmyk;
    const std::string path = Write("chart.jpg",
        WithIccProfile(Chart(kind, orientation), cmyk ? CmykProfile() : RgbProfile(kDisplayP3)));
    CPhotoImage stored, turned;
    ASSERT_TRUE(stored.LoadJpeg(path, 2, Orientation::AsStored));
    ASSERT_TRUE(turned.LoadJpeg(path, 2, Orientation::Upright));
    EXPECT_EQ(turned.m_orientation, orientation);
    EXPECT_EQ(turned.LastProfileWarning(), "");
    const RgbPicture expected = Oriented(Pixels(stored), orientation);
    const RgbPicture result = Pixels(turned);
    EXPECT_EQ(result.width, expected.width);
    EXPECT_EQ(result.height, expected.height);
    EXPECT_TRUE(result.pixels == expected.pixels);
    EXPECT_GT(LargestDifference(Pixels(stored), Stored(path, 2, Orientation::AsStored)), 30);
}

INSTANTIATE_TEST_SUITE_P(Orientations, TurnedWideGamut,
    ::testing::Combine(
        ::testing::Values(JpegKind::Baseline, JpegKind::AdobeCmyk), ::testing::Range(1, 9)));

// --- CMYK and grey -------------------------------------------------------------------------------

class CmykProfileTest : public ColorProfileTest, public ::testing::WithParamInterface<JpegKind>
{ };

// CMYK photos go through their profile, not through the plain formula used without one.
TEST_P(CmykProfileTest, ConvertsThroughTheProfile)
{
    const std::vector<std::uint8_t> jpeg = Chart(GetParam());
    const std::string path = Write("cmyk.jpg", WithIccProfile(jpeg, CmykProfile()));
    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(path, 2));
    EXPECT_EQ(image.LastProfileWarning(), "");
    const RgbPicture converted = Pixels(image);

    const std::vector<std::uint8_t> cmyk = DecodeReferenceCmyk(jpeg, 2);
    RgbPicture expected = converted;
    for (std::size_t i = 0; i * 4 < cmyk.size(); ++i) {
        CmykProfileToSrgb(&cmyk[i * 4], GetParam() == JpegKind::AdobeCmyk, &expected.pixels[i * 3]);
    }
    EXPECT_LE(LargestDifference(converted, expected), 2);
    EXPECT_GT(LargestDifference(converted, Stored(path, 2)), 30);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CmykProfileTest, ::testing::Values(JpegKind::AdobeCmyk, JpegKind::PlainCmyk));

// Grey photos keep their values, and a grey profile is no fault.
TEST_F(ColorProfileTest, GreyPhotosWithAGreyProfileStayAsDecoded)
{
    const std::vector<std::uint8_t> jpeg = Chart(JpegKind::Grey);
    const std::string path = Write("grey.jpg", WithIccProfile(jpeg, GreyProfile()));
    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(path, 1));
    EXPECT_EQ(image.LastProfileWarning(), "");
    EXPECT_TRUE(Pixels(image).pixels == DecodeReference(jpeg, 1).pixels);
}

// --- sRGB and untagged photos: today's bytes -----------------------------------------------------

std::vector<std::uint8_t> LittleCmsSrgb()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

struct SrgbCase
{
    const char *what;
    std::function<std::vector<std::uint8_t>()> profile;
};

void PrintTo(const SrgbCase &c, std::ostream *os)
{
    *os << c.what;
}

const SrgbCase kSrgbCases[] = {
    {"littlecms_srgb", LittleCmsSrgb},
    {"published_srgb_parametric", [] { return RgbProfile(kSrgb); }},
    {"published_srgb_tabulated", [] { return RgbProfile(kSrgb, true); }},
};

class SrgbTagged : public ColorProfileTest, public ::testing::WithParamInterface<SrgbCase>
{ };

// An sRGB profile, however it is written, is recognised and changes nothing: the tagged photo gives
// the untagged photo's result byte for byte, and that is the plain decode of the same steps.
TEST_P(SrgbTagged, GivesTheBytesOfTheUntaggedPhoto)
{
    const std::vector<std::uint8_t> jpeg = Chart();
    const std::string untagged = Write("untagged.jpg", jpeg);
    const std::string tagged = Write("tagged.jpg", WithIccProfile(jpeg, GetParam().profile()));
    const ColorShift shift{true, 0, 40, 10};
    CPhotoImage image;
    for (const std::string &path : {untagged, tagged}) {
        ASSERT_EQ(image.ShrinkJpeg(path, path + ".out", 2, Orientation::Upright,
                      ColorProfile::ConvertToSrgb, 60, shift, true, false),
            image::kSaved);
        EXPECT_EQ(image.LastProfileWarning(), "");
        EXPECT_TRUE(Converted(path, 2).pixels == DecodeReference(jpeg, 2).pixels);
    }
    EXPECT_TRUE(ReadFile(tagged + ".out") == ReadFile(untagged + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Profiles, SrgbTagged, ::testing::ValuesIn(kSrgbCases));

TEST_F(ColorProfileTest, KeepValuesWritesTheStoredValues)
{
    const std::vector<std::uint8_t> jpeg = Chart();
    const std::string path = Write("p3.jpg", WithIccProfile(jpeg, RgbProfile(kDisplayP3)));
    EXPECT_TRUE(Stored(path, 2).pixels == DecodeReference(jpeg, 2).pixels);
}

// --- Profiles that cannot be used ----------------------------------------------------------------

std::vector<std::uint8_t> Part(
    const std::vector<std::uint8_t> &bytes, std::size_t begin, std::size_t end)
{
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(end, bytes.size())));
}

// The thirds of the Adobe RGB profile as chunks of the given numbers and counts, in that order;
// a number out of 1..3 carries the nearest third.
std::vector<std::vector<std::uint8_t>> Thirds(const std::vector<std::pair<int, int>> &chunks)
{
    const std::vector<std::uint8_t> profile = RgbProfile(kAdobeRgb);
    const std::size_t third = (profile.size() + 2) / 3;
    std::vector<std::vector<std::uint8_t>> segments;
    for (const auto &[number, count] : chunks) {
        const auto k = static_cast<std::size_t>(std::max(1, std::min(number, 3)) - 1);
        segments.push_back(IccChunk(number, count, Part(profile, k * third, (k + 1) * third)));
    }
    return segments;
}

std::vector<std::uint8_t> WithSize(std::vector<std::uint8_t> profile, std::uint32_t size)
{
    profile[0] = static_cast<std::uint8_t>(size >> 24);
    profile[1] = static_cast<std::uint8_t>(size >> 16);
    profile[2] = static_cast<std::uint8_t>(size >> 8);
    profile[3] = static_cast<std::uint8_t>(size);
    return profile;
}

struct DamagedCase
{
    const char *what;
    std::function<std::vector<std::vector<std::uint8_t>>()> segments;
    const char *problem; // the start of what the warning says after its first words
};

void PrintTo(const DamagedCase &c, std::ostream *os)
{
    *os << c.what;
}

const DamagedCase kDamagedCases[] = {
    {"chunk_missing",
        [] {
            return Thirds({{1, 3}, {3, 3}});
        },
        "its chunk 2 of 3 is missing"},
    {"counts_disagree",
        [] {
            return Thirds({{1, 3}, {2, 4}, {3, 3}});
        },
        "its chunks disagree on their number (3 and 4)"},
    {"chunk_twice",
        [] {
            return Thirds({{1, 3}, {2, 3}, {2, 3}, {3, 3}});
        },
        "its chunk 2 comes twice"},
    {"numbered_zero",
        [] {
            return Thirds({{0, 3}, {1, 3}, {2, 3}});
        },
        "its chunks are numbered 0 of 3"},
    {"number_beyond_count",
        [] {
            return Thirds({{1, 3}, {2, 3}, {4, 3}});
        },
        "its chunks are numbered 4 of 3"},
    {"count_zero",
        [] {
            return Thirds({{1, 0}});
        },
        "its chunks are numbered 1 of 0"},
    {"truncated",
        [] {
            const std::vector<std::uint8_t> profile = RgbProfile(kAdobeRgb);
            return IccSegments(Part(profile, 0, profile.size() - 40));
        },
        "it is truncated"},
    {"shorter_than_a_header", [] { return IccSegments(Part(RgbProfile(kAdobeRgb), 0, 100)); },
        "it is truncated"},
    {"size_field_too_small", [] { return IccSegments(WithSize(RgbProfile(kAdobeRgb), 64)); },
        "its header gives a size of 64 bytes"},
    {"oversized",
        [] {
            // One more chunk than the limit allows, each valid but for the total.
            const std::size_t chunks = image::kMaxIccProfileBytes / 65519 + 1;
            std::vector<std::uint8_t> profile = RgbProfile(kAdobeRgb);
            profile.resize(chunks * 65519);
            profile = WithSize(profile, static_cast<std::uint32_t>(profile.size()));
            std::vector<std::vector<std::uint8_t>> segments;
            for (std::size_t k = 0; k < chunks; ++k) {
                segments.push_back(IccChunk(static_cast<int>(k + 1), static_cast<int>(chunks),
                    Part(profile, k * 65519, (k + 1) * 65519)));
            }
            return segments;
        },
        "it is larger than 8 MiB"},
    {"not_a_profile",
        [] {
            std::vector<std::uint8_t> bytes(2000, 0x5A);
            return IccSegments(WithSize(bytes, 2000));
        },
        "it is damaged"},
    {"cmyk_profile", [] { return IccSegments(CmykProfile()); },
        "it describes CMYK values, the photo holds RGB values"},
    {"grey_profile", [] { return IccSegments(GreyProfile()); },
        "it describes grey values, the photo holds RGB values"},
    {"device_link", [] { return IccSegments(DeviceLinkProfile()); },
        "it is not a profile of a device or a colour space"},
};

class DamagedProfile : public ColorProfileTest, public ::testing::WithParamInterface<DamagedCase>
{ };

// The photo is written with its stored values and the warning says why; a strict shrink refuses it
// and writes nothing.
TEST_P(DamagedProfile, WritesTheStoredValuesWithAWarning)
{
    const std::vector<std::uint8_t> jpeg = Chart();
    const std::string path = Write("photo.jpg", WithApp2Segments(jpeg, GetParam().segments()));
    const std::string untagged = Write("untagged.jpg", jpeg);
    const ColorShift shift{true, 0, 40, 10};

    CPhotoImage image;
    ASSERT_EQ(image.ShrinkJpeg(path, m_dir.File("photos.jpg"), 2, Orientation::Upright,
                  ColorProfile::ConvertToSrgb, 60, shift, false, false),
        image::kSaved);
    const std::string warning = image.LastProfileWarning();
    const std::string prefix = "its colour profile could not be used: ";
    EXPECT_EQ(warning.substr(0, prefix.size()), prefix);
    EXPECT_GT(warning.size(), prefix.size());
    if (GetParam().problem) {
        EXPECT_EQ(warning.substr(prefix.size()).rfind(GetParam().problem, 0), 0u) << warning;
    }
    EXPECT_EQ(image.LastWarning(), "");
    EXPECT_TRUE(Converted(path, 2).pixels == DecodeReference(jpeg, 2).pixels);
    ASSERT_EQ(image.ShrinkJpeg(untagged, m_dir.File("untaggeds.jpg"), 2, Orientation::Upright,
                  ColorProfile::ConvertToSrgb, 60, shift, false, false),
        image::kSaved);
    EXPECT_TRUE(ReadFile(m_dir.File("photos.jpg")) == ReadFile(m_dir.File("untaggeds.jpg")));

    EXPECT_EQ(image.ShrinkJpeg(path, m_dir.File("strict.jpg"), 2, Orientation::Upright,
                  ColorProfile::ConvertToSrgb, 60, shift, true, true),
        image::kShrinkDamaged);
    EXPECT_EQ(image.LastProfileWarning(), warning);
    EXPECT_FALSE(Exists(m_dir.File("strict.jpg")));

    CPhotoImage kept;
    ASSERT_TRUE(kept.LoadJpeg(path, 2, Orientation::Upright, ColorProfile::KeepValues));
    EXPECT_EQ(kept.LastProfileWarning(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedProfile, ::testing::ValuesIn(kDamagedCases));

// --- Reading the chunks --------------------------------------------------------------------------

// Chunks may come in any order, and APP2 segments of other kinds, or after the first scan, are
// passed over.
TEST_F(ColorProfileTest, ChunksAreAssembledInTheirNumbersOrder)
{
    const std::vector<std::uint8_t> jpeg = Chart();
    std::vector<std::vector<std::uint8_t>> segments = Thirds({{3, 3}, {1, 3}, {2, 3}});
    segments.insert(segments.begin() + 1, {'M', 'P', 'F', 0, 1, 2, 3});
    const std::string path = Write("photo.jpg", WithApp2Segments(jpeg, segments));
    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(path, 2));
    EXPECT_EQ(image.LastProfileWarning(), "");
    EXPECT_LE(LargestDifference(Pixels(image), PublishedToSrgb(Stored(path, 2), kAdobeRgb)), 2);
}

// A file of a great many chunks costs no more than reading it: they spoil the profile at the
// second, and are skipped after it.
TEST_F(ColorProfileTest, ThousandsOfChunksAreSkippedOnceSpoilt)
{
    const std::vector<std::vector<std::uint8_t>> segments(
        50000, IccChunk(1, 1, std::vector<std::uint8_t>(200, 7)));
    const std::string path = Write("photo.jpg", WithApp2Segments(Chart(), segments));
    CPhotoImage image;
    ASSERT_TRUE(image.LoadJpeg(path, 8));
    EXPECT_EQ(image.LastProfileWarning(),
        "its colour profile could not be used: its chunk 1 comes twice");
}

TEST(IccChunks, CountsWithoutKeepingForAnEstimate)
{
    image::CIccChunks counted(false);
    EXPECT_EQ(counted.ChunkBuffer(2, 2, 100), nullptr);
    EXPECT_EQ(counted.ChunkBuffer(1, 2, 300), nullptr);
    EXPECT_TRUE(counted.Found());
    EXPECT_EQ(counted.Bytes(), 400u);
}

// The budget holds a photo's profile and its conversion only when it has one and it is used.
TEST_F(ColorProfileTest, DecodeMemoryNeedCountsTheProfile)
{
    const std::vector<std::uint8_t> jpeg = Chart();
    const std::string untagged = Write("untagged.jpg", jpeg);
    const std::string tagged = Write("tagged.jpg", WithIccProfile(jpeg, RgbProfile(kAdobeRgb)));
    const std::size_t plain = CPhotoImage::DecodeMemoryNeed(untagged, 2);
    EXPECT_GT(CPhotoImage::DecodeMemoryNeed(tagged, 2), plain);
    EXPECT_EQ(
        CPhotoImage::DecodeMemoryNeed(tagged, 2, Orientation::Upright, ColorProfile::KeepValues),
        plain);
}

// --- The integer conversion of matrix profiles ---------------------------------------------------

class MatrixSweep : public ::testing::TestWithParam<PublishedSpace>
{ };

// Every one of the 2^24 colours: the vector path gives the scalar path's bytes in both layouts,
// and the scalar path is within one level of LittleCMS's exact conversion.
TEST_P(MatrixSweep, EveryColourAgreesWithTheExactConversion)
{
    const std::vector<std::uint8_t> profile = RgbProfile(GetParam());
    std::string problem;
    const auto transform = image::CSrgbTransform::FromIcc(
        profile.data(), profile.size(), image::ColorModel::Rgb, image::PixelLayout::Bgr, problem);
    ASSERT_TRUE(transform) << problem;
    const image::CSrgbMatrix *matrix = transform->Matrix();
    ASSERT_NE(matrix, nullptr);

    cmsHPROFILE source =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM exact = cmsCreateTransform(source, TYPE_BGR_8, srgb, TYPE_BGR_FLT,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    ASSERT_NE(exact, nullptr);

    // One blue level per round: all greens and reds behind it.
    constexpr int kPixels = 256 * 256;
    std::vector<std::uint8_t> packed(kPixels * 3), wide(kPixels * 4), scalar(kPixels * 3),
        vector(kPixels * 3), vectorWide(kPixels * 4);
    std::vector<float> reference(kPixels * 3);
    int worst = 0, differentVector = 0;
    float largest = 0;
    for (int b = 0; b < 256; ++b) {
        for (int i = 0; i < kPixels; ++i) {
            const std::uint8_t bgr[3] = {static_cast<std::uint8_t>(b),
                static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)};
            std::copy(bgr, bgr + 3, &packed[i * 3]);
            std::copy(bgr, bgr + 3, &wide[i * 4]);
            wide[i * 4 + 3] = static_cast<std::uint8_t>(i * 7);
        }
        matrix->ConvertScalar(packed.data(), scalar.data(), kPixels, 3);
        vector = packed;
        matrix->Convert(vector.data(), vector.data(), kPixels, 3);
        vectorWide = wide;
        matrix->Convert(vectorWide.data(), vectorWide.data(), kPixels, 4);
        cmsDoTransform(exact, packed.data(), reference.data(), kPixels);
        for (int i = 0; i < kPixels * 3; ++i) {
            const float expected = 255 * std::clamp(reference[i], 0.0f, 1.0f);

            largest = std::max(largest, std::abs(scalar[i] - expected));
            differentVector += vector[i] != scalar[i];
        }
        for (int i = 0; i < kPixels; ++i) {
            differentVector += !std::equal(&scalar[i * 3], &scalar[i * 3 + 3], &vectorWide[i * 4])
                || vectorWide[i * 4 + 3] != wide[i * 4 + 3];
        }
        for (int i = 0; i < kPixels * 3; ++i) {
            worst = std::max(worst, std::abs(packed[i] - scalar[i]));
        }
    }
    cmsDeleteTransform(exact);
    // Without AVX2 the vector path is the scalar one, and this part proves nothing.
    EXPECT_EQ(differentVector, 0) << (image::CSrgbMatrix::HasVectorPath() ? "AVX2" : "no AVX2");
    EXPECT_LE(largest, 1.0f);
    EXPECT_GT(worst, 30); // the space is not sRGB: a conversion that did nothing would fail
}

INSTANTIATE_TEST_SUITE_P(Spaces, MatrixSweep, ::testing::Values(kAdobeRgb, kDisplayP3, kWideGamut),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
