/*
 * Tests CPhotoImage::LoadJpeg by building JPEG bytes with the support helpers, writing them into a
 * temporary directory and loading them at a scale denominator. Each test reuses one CPhotoImage
 * across loads, so a load must replace or clear whatever the previous one left. Expectations come
 * from a reference plain RGB decode, flat or photo-like generated pictures, and files spliced
 * segment by segment to place Exif data or to be malformed. Results are read from the bitmap
 * (B,G,R rows stored bottom-up), the size, stride, orientation and Exif fields, and the last error
 * and warning texts.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image/PhotoImage.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using image::CPhotoImage;
using namespace testing_support;

namespace {

class LoadJpeg : public ::testing::Test
{
protected:
    // Returns the full path so a test can hand the written file straight to LoadJpeg.
    std::string Write(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, bytes);
        return path;
    }

    // Declared before m_image, so m_image is destroyed first and the directory outlives the image
    // that loaded its files.
    CTempDir m_dir;
    CPhotoImage m_image;
};

// One scale case: the denominator passed to LoadJpeg and the bitmap size expected for the 1001 ×
// 667 source.
struct ScaleCase
{
    int denom;
    int width, height;
};

// Names the case in gtest output by its denominator instead of a byte dump of the struct.
void PrintTo(const ScaleCase &c, std::ostream *os)
{
    *os << "denom_" << c.denom;
}

class LoadJpegScale : public LoadJpeg, public ::testing::WithParamInterface<ScaleCase>
{ };

// For example, 1001/2 = 500.5 rounds up to 501 and 667/2 = 333.5 to 334; at 1/8, 125.125 and
// 83.375 become 126 and 84.
TEST_P(LoadJpegScale, OutputSizeIsSourceOverOneOfFourFractionsRoundedUp)
{
    // Function-local static, so the file is encoded once and shared by every parameter value of
    // this test.
    static const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakePhotoLike(1001, 667));
    ASSERT_TRUE(m_image.LoadJpeg(Write("p.jpg", jpeg), GetParam().denom));
    EXPECT_EQ(m_image.m_bitmap->Width(), GetParam().width);
    EXPECT_EQ(m_image.m_bitmap->Height(), GetParam().height);
    // The image's own size fields must agree with the bitmap, not only the bitmap itself.
    EXPECT_EQ(m_image.m_width, GetParam().width);
    EXPECT_EQ(m_image.m_height, GetParam().height);
}

// A phone holds its sensor's landscape rows and tags a portrait 6: the result stands upright.
TEST_P(LoadJpegScale, PhoneStylePortraitComesOutTallerThanWide)
{
    // The Exif segment comes first and carries tag 6, a quarter turn.
    EncodeOptions phone;
    phone.exifFirst = true;
    phone.orientation = 6;
    static const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakePhotoLike(1001, 667), phone);
    ASSERT_TRUE(m_image.LoadJpeg(Write("p.jpg", jpeg), GetParam().denom));
    EXPECT_EQ(m_image.m_orientation, 6);
    // Width and height swap: at 1/2 the stored 501 × 334 becomes a 334-wide, 501-high bitmap.
    EXPECT_EQ(m_image.m_bitmap->Width(), GetParam().height);
    EXPECT_EQ(m_image.m_bitmap->Height(), GetParam().width);
    // The stride field describes the turned bitmap, whose rows are now the short side.
    EXPECT_EQ(m_image.m_stride, static_cast<int>(m_image.m_bitmap->Stride()));
}

// Besides 1, 2, 4 and 8, the table pins other inputs: 3 behaves as 2, 5 and 6 as 4, 16 as 8, 0 as
// 1 and -1 as 8.
INSTANTIATE_TEST_SUITE_P(Denominators, LoadJpegScale,
    ::testing::Values(ScaleCase{1, 1001, 667}, ScaleCase{2, 501, 334}, ScaleCase{4, 251, 167},
        ScaleCase{8, 126, 84}, ScaleCase{0, 1001, 667}, ScaleCase{3, 501, 334},
        ScaleCase{5, 251, 167}, ScaleCase{6, 251, 167}, ScaleCase{16, 126, 84},
        ScaleCase{-1, 126, 84}));

// Every pixel, at every scale, as a plain RGB decode with the same settings gives it, stored
// B,G,R bottom-up: the top-left pixel sits at (height - 1) × stride with blue first.
class LoadJpegPixels : public LoadJpeg,
                       public ::testing::WithParamInterface<std::tuple<JpegKind, unsigned>>
{ };

// A 203 × 61 picture leaves padded rows (609 bytes of pixels in a 612-byte stride) and partial
// blocks at every scale.
TEST_P(LoadJpegPixels, MatchPlainDecodeInBitmapLayout)
{
    const auto [kind, denom] = GetParam();
    EncodeOptions options;
    options.kind = kind;
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakePhotoLike(203, 61), options);
    ASSERT_TRUE(m_image.LoadJpeg(Write("p.jpg", jpeg), static_cast<int>(denom)));
    // The reference decode uses the same denominator, so sizes and pixels must match exactly, with
    // no tolerance.
    const RgbPicture expected = DecodeReference(jpeg, denom);
    const image::CWorkingBitmap &bitmap = *m_image.m_bitmap;
    ASSERT_EQ(bitmap.Width(), expected.width);
    ASSERT_EQ(bitmap.Height(), expected.height);
    EXPECT_EQ(bitmap.Stride() % 4, 0u);
    // Spot check before the full loop: the blue of the top-left reference pixel is the first byte
    // of the last stored row.
    EXPECT_EQ(bitmap.Bits()[(expected.height - 1) * bitmap.Stride()], expected.At(0, 0)[2]);
    for (int y = 0; y < expected.height; ++y) {
        // Picture row y lives at stored row height - 1 - y; for 61 rows, row 0 is stored row 60.
        const std::uint8_t *row = bitmap.Bits() + (expected.height - 1 - y) * bitmap.Stride();
        for (int x = 0; x < expected.width; ++x) {
            const std::uint8_t *want = expected.At(x, y);
            // The reference pixel is R,G,B, so the channels are read in reverse: pixel x = 2 puts
            // blue at row[6] and red at row[8].
            ASSERT_EQ(row[x * 3 + 0], want[2]) << x << "," << y;
            ASSERT_EQ(row[x * 3 + 1], want[1]) << x << "," << y;
            ASSERT_EQ(row[x * 3 + 2], want[0]) << x << "," << y;
        }
    }
}

// Three kinds by four scales, twelve cases.
INSTANTIATE_TEST_SUITE_P(KindsAndScales, LoadJpegPixels,
    ::testing::Combine(::testing::Values(JpegKind::Baseline, JpegKind::Progressive, JpegKind::Grey),
        ::testing::Values(1u, 2u, 4u, 8u)));

// Each pixel takes three bytes and the row is padded to a multiple of four.
TEST_F(LoadJpeg, StrideIsRowBytesRoundedUpToFour)
{
    // Width 1 gives 3 bytes, padded to 4; width 4 gives 12, already aligned; width 5 gives 15,
    // padded to 16.
    for (const auto &[width, stride] : {std::pair{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}}) {
        ASSERT_TRUE(m_image.LoadJpeg(Write("p.jpg", EncodeJpeg(MakeFlat(width, 3, 9, 9, 9))), 1));
        EXPECT_EQ(m_image.m_bitmap->Stride(), static_cast<std::size_t>(stride));
        EXPECT_EQ(m_image.m_stride, stride);
    }
}

// Adobe CMYK files store the channels inverted and plain CMYK files do not; both must come out as
// the same RGB colour.
TEST_F(LoadJpeg, CmykIsConvertedToRgbMindingAdobeInversion)
{
    for (const JpegKind kind : {JpegKind::AdobeCmyk, JpegKind::PlainCmyk}) {
        EncodeOptions options;
        options.kind = kind;
        // Top quality keeps the colour error within the ±3 allowed below.
        options.quality = 100;
        ASSERT_TRUE(m_image.LoadJpeg(
            Write("c.jpg", EncodeJpeg(MakeFlat(16, 16, 200, 120, 40), options)), 1));
        // The picture is flat, so the first stored pixel, whatever its row, carries the colour, in
        // B,G,R order.
        const std::uint8_t *pixel = m_image.m_bitmap->Bits();
        EXPECT_NEAR(pixel[2], 200, 3);
        EXPECT_NEAR(pixel[1], 120, 3);
        EXPECT_NEAR(pixel[0], 40, 3);
    }
}

// m_exif is set only when the segment right after the start marker is Exif; an Exif segment later
// in the file does not set it.
TEST_F(LoadJpeg, ExifFlagLooksAtTheFirstSegmentOnly)
{
    const RgbPicture picture = MakeFlat(8, 8, 1, 2, 3);
    EncodeOptions exif;
    exif.exifFirst = true;
    ASSERT_TRUE(m_image.LoadJpeg(Write("e.jpg", EncodeJpeg(picture, exif)), 1));
    EXPECT_EQ(m_image.m_exif, 1);

    ASSERT_TRUE(m_image.LoadJpeg(Write("j.jpg", EncodeJpeg(picture)), 1));
    EXPECT_EQ(m_image.m_exif, 0);

    // JFIF first, then an EXIF segment: still 0.
    std::vector<std::uint8_t> jfifThenExif = EncodeJpeg(picture);
    const std::vector<std::uint8_t> exifOnly = EncodeJpeg(picture, exif);
    // Index 1 is the first segment after the start marker: APP1 (Exif) in one encode, APP0 (JFIF)
    // in the other.
    const JpegSegment app1 = ParseSegments(exifOnly)[1];
    ASSERT_EQ(app1.marker, 0xE1);
    const JpegSegment app0 = ParseSegments(jfifThenExif)[1];
    ASSERT_EQ(app0.marker, 0xE0);
    // Splices the Exif segment right after the JFIF one, so the file holds Exif data but not
    // first.
    jfifThenExif.insert(jfifThenExif.begin() + app0.end, exifOnly.begin() + app1.begin,
        exifOnly.begin() + app1.end);
    ASSERT_TRUE(m_image.LoadJpeg(Write("je.jpg", jfifThenExif), 1));
    EXPECT_EQ(m_image.m_exif, 0);
}

TEST_F(LoadJpeg, FailureEmptiesTheSlotAndReleasesTheFile)
{
    ASSERT_TRUE(m_image.LoadJpeg(Write("good.jpg", EncodeJpeg(MakeFlat(8, 8, 1, 2, 3))), 1));
    // Counted after one successful load, so every failing load below must leave the count
    // unchanged.
    const int filesBefore = OpenFileCount();
    const std::string text = Write("notes.jpg",
        std::vector<std::uint8_t>{
            'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'});
    const std::string missing = m_dir.File("missing.jpg");
    // Four failures: a missing file, a text file, the directory itself and a file holding only the
    // two start-marker bytes.
    for (const std::string &path :
        {missing, text, m_dir.Path(), Write("short.jpg", {0xFF, 0xD8})}) {
        SCOPED_TRACE(path);
        // Reloading a good file before each failure shows that the failed load clears the earlier
        // bitmap rather than finding it already empty.
        ASSERT_TRUE(m_image.LoadJpeg(m_dir.File("good.jpg"), 1));
        EXPECT_FALSE(m_image.LoadJpeg(path, 1));
        EXPECT_EQ(m_image.m_bitmap, nullptr);
        EXPECT_EQ(m_image.m_exif, 0);
        EXPECT_FALSE(m_image.LastError().empty());
        EXPECT_EQ(OpenFileCount(), filesBefore);
    }
}

TEST_F(LoadJpeg, ShortFileIsNamedForWhatItHolds)
{
    EXPECT_FALSE(m_image.LoadJpeg(Write("hello.jpg", {'h', 'e', 'l', 'l', 'o'}), 1));
    // rfind with position 0 tests only for a prefix, so the message may continue past "Not a JPEG
    // file".
    EXPECT_EQ(m_image.LastError().rfind("Not a JPEG file", 0), 0u) << m_image.LastError();
}

// Opening a FIFO for reading blocks until a writer appears and none ever does here, so the test
// only returns if the load refuses it without waiting.
TEST_F(LoadJpeg, FifoIsRefusedWithoutBlocking)
{
    const std::string fifo = m_dir.File("pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(m_image.LoadJpeg(fifo, 1));
}

// Half the data is missing, yet the load succeeds and reports a warning instead of an error.
TEST_F(LoadJpeg, TruncatedDataStillLoadsWithAWarning)
{
    std::vector<std::uint8_t> jpeg = EncodeJpeg(MakePhotoLike(160, 120));
    jpeg.resize(jpeg.size() / 2);
    ASSERT_TRUE(m_image.LoadJpeg(Write("cut.jpg", jpeg), 2));
    // 160 / 2 = 80: the full declared size is kept even though half the data is gone.
    EXPECT_EQ(m_image.m_bitmap->Width(), 80);
    EXPECT_FALSE(m_image.LastWarning().empty());
}

// A header claiming 65500 × 65500 over a few bytes of data must fail at once, not allocate
// gigabytes (which overcommit would grant) and decode for minutes.
TEST_F(LoadJpeg, HugeDeclaredSizeFailsBeforeDecoding)
{
    // 0xC0 is the baseline frame marker and 0xC2 the progressive one; both headers are patched.
    for (const JpegKind kind : {JpegKind::Baseline, JpegKind::Progressive}) {
        EncodeOptions options;
        options.kind = kind;
        std::vector<std::uint8_t> jpeg = EncodeJpeg(MakeFlat(16, 16, 1, 2, 3), options);
        for (const JpegSegment &segment : ParseSegments(jpeg)) {
            if (segment.marker == 0xC0 || segment.marker == 0xC2) {
                // In a frame segment, the marker (2 bytes), length (2) and precision (1) come
                // first, so the big-endian height sits at offset 5 and the width at 7.
                for (const std::size_t at : {segment.begin + 5, segment.begin + 7}) {
                    jpeg[at] = 0xFF;
                    jpeg[at + 1] = 0xDC; // 65500
                }
            }
        }
        // Denominator 8 fails too, although the output would be only 8188 × 8188 (65500/8 rounded
        // up).
        for (const int denom : {1, 8}) {
            EXPECT_FALSE(m_image.LoadJpeg(Write("huge.jpg", jpeg), denom));
            EXPECT_EQ(m_image.LastError(), "picture too large");
        }
    }
}

TEST_F(LoadJpeg, EndlesslyRepeatedScansAreCut)
{
    EncodeOptions options;
    options.kind = JpegKind::Progressive;
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakePhotoLike(64, 64), options);
    const std::vector<JpegSegment> segments = ParseSegments(jpeg);
    const JpegSegment &firstScan = *std::find_if(
        segments.begin(), segments.end(), [](const JpegSegment &s) { return s.marker == 0xDA; });
    // Drops the two-byte end marker so more scans can be appended before it.
    std::vector<std::uint8_t> hostile(jpeg.begin(), jpeg.end() - 2);
    // Appends copies of the first scan until the count exceeds the limit by ten.
    for (int i = 0; i < image::kMaxProgressiveScans + 10; ++i) {
        hostile.insert(hostile.end(), jpeg.begin() + firstScan.begin, jpeg.begin() + firstScan.end);
    }
    // Restores the end marker, so only the number of scans makes the file unacceptable.
    hostile.insert(hostile.end(), {0xFF, 0xD9});
    EXPECT_FALSE(m_image.LoadJpeg(Write("scans.jpg", hostile), 1));
    EXPECT_EQ(m_image.LastError(), "too many progressive scans");
    EXPECT_EQ(m_image.m_bitmap, nullptr);
}

// A second frame header after the last row is only seen by jpeg_finish_decompress.
TEST_F(LoadJpeg, ErrorAfterTheLastRowStillFailsCleanly)
{
    const std::vector<std::uint8_t> hostile =
        WithSecondFrameAfterTheScan(EncodeJpeg(MakePhotoLike(32, 32)));
    const int filesBefore = OpenFileCount();
    EXPECT_FALSE(m_image.LoadJpeg(Write("late.jpg", hostile), 1));
    EXPECT_EQ(m_image.m_bitmap, nullptr);
    // The late error must still release the file, as an early failure does.
    EXPECT_EQ(OpenFileCount(), filesBefore);
}

// Converts a loaded bitmap back to a top-down RGB picture so it can be compared with RgbPicture
// values.
RgbPicture ToRgb(const image::CWorkingBitmap &bitmap)
{
    return FromWorkingBitmap(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride());
}

// Red grows to the right, green downwards, and a blue block marks the top-left corner, aligned
// with the coder's blocks at every scale: each of the eight turns gives a different picture.
RgbPicture MakeAsymmetric(int width, int height)
{
    // Pixels are appended R,G,B row by row; x = 48 of 96 gives red 127, and the 32 × 16 top-left
    // block gets blue 220 against 30 elsewhere.
    RgbPicture picture{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.pixels.insert(picture.pixels.end(),
                {static_cast<std::uint8_t>(x * 255 / width),
                    static_cast<std::uint8_t>(y * 255 / height),
                    static_cast<std::uint8_t>(x < 32 && y < 16 ? 220 : 30)});
        }
    }
    return picture;
}

class LoadJpegOrientation : public LoadJpeg,
                            public ::testing::WithParamInterface<std::tuple<int, int>>
{ };

// A camera stores the picture turned and says how to turn it back; whatever the tag, the result
// is the upright picture, within what re-encoding turned pixels changes.
TEST_P(LoadJpegOrientation, EveryTagShowsTheSameUprightPicture)
{
    // Every tag from 1 to 8 is tried at each of the four scales.
    const auto [orientation, denom] = GetParam();
    const RgbPicture upright = MakeAsymmetric(96, 64);
    EncodeOptions options;
    options.quality = 95;
    options.orientation = 1;
    // The expected picture is itself a tag-1 encode and load, so both sides go through the same
    // coding and scaling and only the turn differs.
    ASSERT_TRUE(m_image.LoadJpeg(Write("up.jpg", EncodeJpeg(upright, options)), denom));
    const RgbPicture expected = ToRgb(*m_image.m_bitmap);

    options.orientation = orientation;
    ASSERT_TRUE(m_image.LoadJpeg(
        Write("turned.jpg", EncodeJpeg(StoredFor(upright, orientation), options)), denom));
    EXPECT_EQ(m_image.m_orientation, orientation);
    const RgbPicture result = ToRgb(*m_image.m_bitmap);
    ASSERT_EQ(result.width, expected.width);
    ASSERT_EQ(result.height, expected.height);
    int largest = 0;
    long total = 0;
    for (std::size_t i = 0; i < result.pixels.size(); ++i) {
        const int difference = std::abs(result.pixels[i] - expected.pixels[i]);
        largest = std::max(largest, difference);
        total += difference;
    }
    // Up to 24 per channel anywhere, and at most 2 on average, absorbs the difference from coding
    // turned pixels.
    EXPECT_LE(largest, 24);
    EXPECT_LE(static_cast<double>(total) / static_cast<double>(result.pixels.size()), 2.0);
}

// Range(1, 9) yields tags 1 to 8; with four scales that makes 32 cases, named such as
// tag_6_denom_4.
INSTANTIATE_TEST_SUITE_P(TagsAndScales, LoadJpegOrientation,
    ::testing::Combine(::testing::Range(1, 9), ::testing::Values(1, 2, 4, 8)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
        return "tag_" + std::to_string(std::get<0>(info.param)) + "_denom_"
            + std::to_string(std::get<1>(info.param));
    });

enum class Corner
{
    TopLeft,
    TopRight,
    BottomRight,
    BottomLeft
};

struct CornerCase
{
    int orientation;
    Corner storedTopLeft; // where the result shows the stored picture's top-left corner
    // Where the result shows the stored picture's top-right corner.
    Corner storedTopRight;
};

void PrintTo(const CornerCase &c, std::ostream *os)
{
    *os << "tag_" << c.orientation;
}

class LoadJpegCorners : public LoadJpeg, public ::testing::WithParamInterface<CornerCase>
{ };

// The meaning of each tag in the words of the TIFF definition ("the 0th row represents the
// visual right-hand side of the image, and the 0th column the visual top" for 6), checked on
// two marked corners of the stored picture.
TEST_P(LoadJpegCorners, StoredCornersLandWhereTheTagSays)
{
    RgbPicture stored = MakeFlat(64, 48, 128, 128, 128);
    // Marks a 16 × 16 red block at the stored top-left and a green block at the top-right (columns
    // 48 to 63) on grey.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::copy_n(std::initializer_list<std::uint8_t>{255, 0, 0}.begin(), 3,
                stored.pixels.begin() + (y * 64 + x) * 3);
            std::copy_n(std::initializer_list<std::uint8_t>{0, 255, 0}.begin(), 3,
                stored.pixels.begin() + (y * 64 + 48 + x) * 3);
        }
    }
    EncodeOptions options;
    options.orientation = GetParam().orientation;
    ASSERT_TRUE(m_image.LoadJpeg(Write("c.jpg", EncodeJpeg(stored, options)), 1));
    const RgbPicture result = ToRgb(*m_image.m_bitmap);
    auto at = [&](Corner corner) {
        const bool right = corner == Corner::TopRight || corner == Corner::BottomRight;
        const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
        // Samples three pixels in from each edge, inside the 16-pixel block and away from its
        // coded border.
        return result.At(right ? result.width - 4 : 3, bottom ? result.height - 4 : 3);
    };
    // The stored top-left must read red (high red, low green), the stored top-right green.
    EXPECT_GT(at(GetParam().storedTopLeft)[0], 200);
    EXPECT_LT(at(GetParam().storedTopLeft)[1], 60);
    EXPECT_GT(at(GetParam().storedTopRight)[1], 200);
    EXPECT_LT(at(GetParam().storedTopRight)[0], 60);
}

// Tag 6 turns a quarter clockwise: the stored top-left shows at the top right and the stored
// top-right at the bottom right.
INSTANTIATE_TEST_SUITE_P(Tags, LoadJpegCorners,
    ::testing::Values(CornerCase{1, Corner::TopLeft, Corner::TopRight},
        CornerCase{2, Corner::TopRight, Corner::TopLeft},
        CornerCase{3, Corner::BottomRight, Corner::BottomLeft},
        CornerCase{4, Corner::BottomLeft, Corner::BottomRight},
        CornerCase{5, Corner::TopLeft, Corner::BottomLeft},
        CornerCase{6, Corner::TopRight, Corner::BottomRight},
        CornerCase{7, Corner::BottomRight, Corner::TopRight},
        CornerCase{8, Corner::BottomLeft, Corner::TopLeft}));

class LoadJpegTurn : public LoadJpeg,
                     public ::testing::WithParamInterface<std::tuple<JpegKind, int>>
{ };

// Exactly the stored pixels, each moved to its turned place: also at sizes that leave partial
// strips and groups of four, rows with and without padding (a write past a row's pixels would
// reach the next row, or past the last one), and for every kind of file the decoder treats
// differently.
TEST_P(LoadJpegTurn, MovesEveryStoredPixelToItsPlace)
{
    const auto [kind, orientation] = GetParam();
    // Sizes chosen for padding: 203 wide gives 609 pixel bytes in 612, 17 wide gives 51 in 52, 40
    // wide gives 120 with none; turned, 61 wide gives 183 in 184.
    for (const auto &[width, height] : {std::pair{203, 61}, {17, 150}, {40, 64}}) {
        EncodeOptions options;
        options.kind = kind;
        options.orientation = orientation;
        const std::string path = Write("t.jpg", EncodeJpeg(MakePhotoLike(width, height), options));
        for (const int denom : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " 1/"
                + std::to_string(denom));
            // The as-stored load is the source of truth; the default load applies the tag and must
            // equal Oriented of it exactly.
            ASSERT_TRUE(m_image.LoadJpeg(path, denom, image::Orientation::AsStored));
            const RgbPicture stored = ToRgb(*m_image.m_bitmap);
            ASSERT_TRUE(m_image.LoadJpeg(path, denom));
            const RgbPicture turned = ToRgb(*m_image.m_bitmap);
            const RgbPicture expected = Oriented(stored, orientation);
            ASSERT_EQ(turned.width, expected.width);
            ASSERT_EQ(turned.height, expected.height);
            EXPECT_EQ(m_image.m_width, expected.width);
            EXPECT_EQ(m_image.m_height, expected.height);
            EXPECT_TRUE(turned.pixels == expected.pixels);
        }
    }
}

// Tags 2 to 8 (tag 1 would not turn) for four kinds, 28 cases.
INSTANTIATE_TEST_SUITE_P(KindsAndTags, LoadJpegTurn,
    ::testing::Combine(::testing::Values(JpegKind::Baseline, JpegKind::Progressive, JpegKind::Grey,
                           JpegKind::AdobeCmyk),
        ::testing::Range(2, 9)));

// Without a tag, with 1, or kept as stored, the pixels are those of a plain decode.
TEST_F(LoadJpeg, UntaggedAndUprightPhotosDecodeAsAPlainDecoder)
{
    const RgbPicture picture = MakePhotoLike(203, 61);
    // Tag 0 means no tag; tag 6 is checked only as stored, since the default load would turn it.
    for (const int orientation : {0, 1, 6}) {
        EncodeOptions options;
        options.orientation = orientation;
        const std::vector<std::uint8_t> jpeg = EncodeJpeg(picture, options);
        const std::string path = Write("p.jpg", jpeg);
        for (const int denom : {1, 2, 4, 8}) {
            SCOPED_TRACE("tag " + std::to_string(orientation) + " 1/" + std::to_string(denom));
            const RgbPicture expected = DecodeReference(jpeg, static_cast<unsigned>(denom));
            ASSERT_TRUE(m_image.LoadJpeg(path, denom, image::Orientation::AsStored));
            EXPECT_TRUE(ToRgb(*m_image.m_bitmap).pixels == expected.pixels);
            if (orientation != 6) {
                ASSERT_TRUE(m_image.LoadJpeg(path, denom));
                EXPECT_TRUE(ToRgb(*m_image.m_bitmap).pixels == expected.pixels);
            }
        }
    }
}

// One Exif placement: a name for the test, a function building the file and the orientation the
// load must find.
struct PlacementCase
{
    const char *name;
    // The cases pass captureless lambdas, which convert to this plain function pointer.
    std::vector<std::uint8_t> (*jpeg)();
    int orientation; // what the load finds and applies
};

void PrintTo(const PlacementCase &c, std::ostream *os)
{
    *os << c.name;
}

// 40 x 24 stored, JFIF first.
std::vector<std::uint8_t> PlainJpeg(JpegKind kind = JpegKind::Baseline)
{
    EncodeOptions options;
    options.kind = kind;
    return EncodeJpeg(MakePhotoLike(40, 24), options);
}

// End offset of the first segment with this marker, or 0 when there is none.
std::size_t EndOf(const std::vector<std::uint8_t> &jpeg, std::uint8_t marker)
{
    for (const JpegSegment &segment : ParseSegments(jpeg)) {
        if (segment.marker == marker) {
            return segment.end;
        }
    }
    return 0;
}

// Start offset of the first segment with this marker, or 0 when there is none.
std::size_t StartOf(const std::vector<std::uint8_t> &jpeg, std::uint8_t marker)
{
    for (const JpegSegment &segment : ParseSegments(jpeg)) {
        if (segment.marker == marker) {
            return segment.begin;
        }
    }
    return 0;
}

class LoadJpegExifPlacement : public LoadJpeg, public ::testing::WithParamInterface<PlacementCase>
{ };

TEST_P(LoadJpegExifPlacement, CountsTheFirstExifSegmentBeforeTheFirstScan)
{
    ASSERT_TRUE(m_image.LoadJpeg(Write("p.jpg", GetParam().jpeg()), 1));
    EXPECT_EQ(m_image.m_orientation, GetParam().orientation);
    // Only tags 6 and 0 occur among the cases; 6 swaps the 40 × 24 size.
    const bool turned = GetParam().orientation == 6;
    EXPECT_EQ(m_image.m_bitmap->Width(), turned ? 24 : 40);
    EXPECT_EQ(m_image.m_bitmap->Height(), turned ? 40 : 24);
    EXPECT_EQ(m_image.m_exif, 0); // the flag looks at the first segment only, as before
}

INSTANTIATE_TEST_SUITE_P(Segments, LoadJpegExifPlacement,
    ::testing::Values(PlacementCase{"after_jfif",
                          [] {
                              const auto jpeg = PlainJpeg();
                              return WithSegment(
                                  jpeg, EndOf(jpeg, 0xE0), 0xE1, MakeExifContents(6));
                          },
                          6},
        PlacementCase{"after_xmp_and_icc",
            [] {
                const auto jpeg = PlainJpeg();
                // An XMP APP1, then a 300-byte ICC APP2, then the Exif APP1, so Exif is not the
                // first APP1 segment.
                const std::string xmp = "http://ns.adobe.com/xap/1.0/";
                std::vector<std::uint8_t> icc(300, 7);
                auto out = WithSegment(jpeg, EndOf(jpeg, 0xE0), 0xE1,
                    std::vector<std::uint8_t>(xmp.begin(), xmp.end() + 1));
                out = WithSegment(out, EndOf(out, 0xE1), 0xE2, icc);
                return WithSegment(out, EndOf(out, 0xE2), 0xE1, MakeExifContents(6));
            },
            6},
        PlacementCase{"just_before_the_frame",
            [] {
                const auto jpeg = PlainJpeg();
                // The Exif segment sits directly before the baseline frame header, after every
                // other segment.
                return WithSegment(jpeg, StartOf(jpeg, 0xC0), 0xE1, MakeExifContents(6));
            },
            6},
        PlacementCase{"after_100000_empty_app1_segments",
            [] {
                // One hundred thousand empty APP1 segments, each only marker and length 2, are
                // inserted before the Exif segment, so the search must go past all of them.
                auto jpeg = PlainJpeg();
                const std::size_t at = EndOf(jpeg, 0xE0);
                jpeg = WithSegment(jpeg, at, 0xE1, MakeExifContents(6));
                std::vector<std::uint8_t> empties;
                for (int i = 0; i < 100000; ++i) {
                    empties.insert(empties.end(), {0xFF, 0xE1, 0x00, 0x02});
                }
                jpeg.insert(
                    jpeg.begin() + static_cast<std::ptrdiff_t>(at), empties.begin(), empties.end());
                return jpeg;
            },
            6},
        PlacementCase{"second_exif_segment_ignored",
            [] {
                const auto jpeg = PlainJpeg();
                // The first Exif segment says 0, so the later one saying 6 must not count.
                auto out = WithSegment(jpeg, EndOf(jpeg, 0xE0), 0xE1, MakeExifContents(0));
                return WithSegment(out, EndOf(out, 0xE1), 0xE1, MakeExifContents(6));
            },
            0},
        PlacementCase{"after_the_first_scan_ignored",
            [] {
                // Progressive so the file has several scans; an Exif segment placed after the
                // first one must not count.
                const auto jpeg = PlainJpeg(JpegKind::Progressive);
                return WithSegment(jpeg, EndOf(jpeg, 0xDA), 0xE1, MakeExifContents(6));
            },
            0},
        PlacementCase{"app1_too_short_for_a_signature",
            [] {
                const auto jpeg = PlainJpeg();
                // Three bytes cannot hold an Exif signature, so the segment is not read as Exif.
                return WithSegment(jpeg, EndOf(jpeg, 0xE0), 0xE1, {'E', 'x', 'i'});
            },
            0}),
    [](const ::testing::TestParamInfo<PlacementCase> &info) {
        return std::string(info.param.name);
    });

// An Exif segment that claims more bytes than the file has: the load ends as any truncated file
// does, with the decoder's warning, and never reads past what the file gave.
TEST_F(LoadJpeg, ExifSegmentCutByTheEndOfTheFileFailsCleanly)
{
    // The Exif segment ends after the JFIF end, plus 4 bytes of marker and length, plus its
    // contents.
    std::vector<std::uint8_t> jpeg = PlainJpeg();
    jpeg = WithSegment(jpeg, EndOf(jpeg, 0xE0), 0xE1, MakeExifContents(6));
    const std::size_t exifEnd = EndOf(jpeg, 0xE0) + 4 + MakeExifContents(6).size();
    // Cuts 30 bytes and 1 byte before the Exif segment ends, so the segment claims more bytes than
    // remain.
    for (const std::size_t cut : {exifEnd - 30, exifEnd - 1}) {
        const std::vector<std::uint8_t> shortFile(jpeg.begin(), jpeg.begin() + cut);
        EXPECT_FALSE(m_image.LoadJpeg(Write("cut.jpg", shortFile), 1));
        EXPECT_EQ(m_image.m_bitmap, nullptr);
        EXPECT_FALSE(m_image.LastError().empty());
    }
}

} // namespace
