#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "image/PhotoImage.h"
#include "support/FileSizeLimit.h"
#include "support/IccFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using image::ColorProfile;
using image::ColorShift;
using image::CPhotoImage;
using image::Orientation;
using namespace testing_support;

namespace {

// A file left by an earlier run under the result's name: kept unless the photo is written.
const std::vector<std::uint8_t> kEarlierResult = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::vector<std::uint8_t> Encoded(
    JpegKind kind, int orientation = 0, int width = 640, int height = 480)
{
    EncodeOptions options;
    options.kind = kind;
    options.orientation = orientation;
    return EncodeJpeg(MakePhotoLike(width, height), options);
}

std::vector<std::uint8_t> CutInHalf()
{
    std::vector<std::uint8_t> jpeg = Encoded(JpegKind::Baseline);
    jpeg.resize(jpeg.size() / 2); // the decoder fills the rest with grey and warns
    return jpeg;
}

// Every row decodes, then a second frame header after the scan fails the decode: an encoder that
// followed the rows has a whole result that must not be put in place.
std::vector<std::uint8_t> SecondFrameAfterTheScan()
{
    return WithSecondFrameAfterTheScan(Encoded(JpegKind::Baseline));
}

struct OverlapCase
{
    const char *what;
    std::function<std::vector<std::uint8_t>()> photo;
};

void PrintTo(const OverlapCase &c, std::ostream *os)
{
    *os << c.what;
}

const OverlapCase kOverlapCases[] = {
    {"baseline", [] { return Encoded(JpegKind::Baseline); }},
    {"progressive", [] { return Encoded(JpegKind::Progressive); }},
    // 235 rows at half size: the last block of rows is short, and a ring of rows wraps 7 times.
    {"odd_size", [] { return Encoded(JpegKind::Baseline, 0, 642, 470); }},
    {"odd_size_grey", [] { return Encoded(JpegKind::Grey, 0, 642, 470); }},
    // Fewer rows than a ring holds.
    {"tiny", [] { return Encoded(JpegKind::Baseline, 0, 46, 30); }},
    {"grey", [] { return Encoded(JpegKind::Grey); }},
    {"adobe_cmyk", [] { return Encoded(JpegKind::AdobeCmyk); }},
    {"tagged_6", [] { return Encoded(JpegKind::Baseline, 6); }},
    {"tagged_2", [] { return Encoded(JpegKind::Baseline, 2); }},
    {"cut_in_half", CutInHalf},
    {"second_frame_after_the_scan", SecondFrameAfterTheScan},
    {"display_p3",
        [] { return WithIccProfile(Encoded(JpegKind::Baseline), RgbProfile(kDisplayP3)); }},
    {"cmyk_profile", [] { return WithIccProfile(Encoded(JpegKind::AdobeCmyk), CmykProfile()); }},
    {"unusable_profile", [] { return WithIccProfile(Encoded(JpegKind::Baseline), GreyProfile()); }},
    {"not_a_jpeg", [] { return std::vector<std::uint8_t>(4000, 'x'); }},
};

class ShrinkJpegOverlap : public ::testing::TestWithParam<std::tuple<OverlapCase, bool, bool, bool>>
{
protected:
    CTempDir m_dir;
};

// Whatever the photo, the encoder following the decoder, in a second thread or between the
// decoder's reads (the picture passing through a ring of rows), gives what a load and then a save
// give: the same bytes, or the same failure, and then the earlier file left alone.
TEST_P(ShrinkJpegOverlap, GivesWhatALoadThenASaveGive)
{
    const auto &[c, colour, refuseWarnings, overlap] = GetParam();
    const std::string source = m_dir.File("photo.jpg");
    WriteFile(source, c.photo());
    ColorShift shift;
    shift.enabled = colour;
    shift.hue = 20;
    shift.saturation = 40;
    shift.value = 10;

    // The reference: the steps of a batch without a core to spare.
    const std::string reference = m_dir.File("reference.jpg");
    WriteFile(reference, kEarlierResult);
    CPhotoImage one;
    int expected = image::kSaved;
    if (!one.LoadJpeg(source, 2, Orientation::Upright)) {
        expected = image::kShrinkLoadFailed;
    } else if (refuseWarnings
        && (!one.LastWarning().empty() || !one.LastProfileWarning().empty())) {
        expected = image::kShrinkDamaged;
    } else {
        expected = one.SaveJpeg(reference, 75, one.m_bitmap.get(), shift);
    }

    const std::string output = m_dir.File("overlapped.jpg");
    WriteFile(output, kEarlierResult);
    CPhotoImage two;
    EXPECT_EQ(two.ShrinkJpeg(source, output, 2, Orientation::Upright, ColorProfile::ConvertToSrgb,
                  75, shift, refuseWarnings, overlap),
        expected);
    EXPECT_EQ(two.LastError(), one.LastError());
    EXPECT_EQ(two.LastWarning(), one.LastWarning());
    EXPECT_EQ(two.LastProfileWarning(), one.LastProfileWarning());
    EXPECT_EQ(ReadFile(output), ReadFile(reference));
    EXPECT_EQ(ListFolder(m_dir.Path()),
        (std::vector<std::string>{"overlapped.jpg", "photo.jpg", "reference.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ShrinkJpegOverlap,
    ::testing::Combine(::testing::ValuesIn(kOverlapCases), ::testing::Bool(), ::testing::Bool(),
        ::testing::Bool()));

TEST(ShrinkJpeg, AWriteFailureWhileDecodingKeepsTheEarlierFile)
{
    CTempDir dir;
    const std::string source = dir.File("photo.jpg");
    WriteFile(source, EncodeJpeg(MakePhotoLike(1600, 1200)));
    const std::string output = dir.File("photos.jpg");
    for (const bool overlap : {true, false}) {
        SCOPED_TRACE(overlap ? "encoder in a second thread" : "encoder between the reads");
        WriteFile(output, kEarlierResult);
        CPhotoImage image;
        int result;
        {
            CFileSizeLimit fullDisk(16 * 1024);
            ASSERT_TRUE(fullDisk.Active());
            result = image.ShrinkJpeg(source, output, 1, Orientation::Upright,
                ColorProfile::ConvertToSrgb, 95, ColorShift{}, false, overlap);
        }
        EXPECT_EQ(result, image::kSaveWriteFailed);
        EXPECT_FALSE(image.LastError().empty());
        EXPECT_EQ(ReadFile(output), kEarlierResult);
        EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"photo.jpg", "photos.jpg"}));
    }
}

} // namespace
