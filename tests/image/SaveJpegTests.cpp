/*
 * Tests CPhotoImage::SaveJpeg. Each test turns a fixture RgbPicture into a working bitmap, saves
 * it into its own temporary folder, and then checks four things: the returned status, the written
 * bytes against a reference encode, LastError, and the folder listing. The SaveJpeg fixture gives
 * every test a fresh CTempDir and CPhotoImage, and the parameterised suites add encoder settings
 * and the kinds of file a save replaces. The failure cases check that no new or partial file is
 * left and that a file already under the target name keeps its bytes.
 */
#include <cstdio>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image/PhotoImage.h"
#include "support/ColourReference.h"
#include "support/FileSizeLimit.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using image::ColorShift;
using image::CPhotoImage;
using image::CWorkingBitmap;
using namespace testing_support;

namespace {

// Writes each pixel into PictureRow(y) as B,G,R, so a picture pixel (10, 20, 30) is stored as 30,
// 20, 10. The reference encode takes the picture as R,G,B, so equal bytes require SaveJpeg to read
// the bitmap back in B,G,R order.
std::unique_ptr<CWorkingBitmap> BitmapOf(const RgbPicture &picture)
{
    auto bitmap = CWorkingBitmap::Create(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t *row = bitmap->PictureRow(y);
        for (int x = 0; x < picture.width; ++x) {
            row[x * 3 + 0] = picture.At(x, y)[2];
            row[x * 3 + 1] = picture.At(x, y)[1];
            row[x * 3 + 2] = picture.At(x, y)[0];
        }
    }
    return bitmap;
}

class SaveJpeg : public ::testing::Test
{
protected:
    CTempDir m_dir;
    CPhotoImage m_image;
};

// One encoder setting: the colour shift passed to the save, the quality, and the m_exif value set
// on the image beforehand.
struct SaveCase
{
    ColorShift shift;
    int quality;
    int exif;
};

// Prints a case in gtest's messages; {{true, 0, 40, 10}, 60, 0} prints as colour_q60_exif0.
void PrintTo(const SaveCase &c, std::ostream *os)
{
    *os << (c.shift.enabled ? "colour" : "plain") << "_q" << c.quality << "_exif" << c.exif;
}

class SaveJpegBytes : public SaveJpeg, public ::testing::WithParamInterface<SaveCase>
{ };

// The bytes of a plain libjpeg program that takes the bitmap's pixels as R,G,B top row first,
// shifted by the plain double arithmetic when the colour shift is on.
TEST_P(SaveJpegBytes, EqualAPlainEncodeOfTheSamePixels)
{
    const SaveCase &c = GetParam();
    const RgbPicture picture = MakePhotoLike(97, 45, 7);
    const auto bitmap = BitmapOf(picture);
    // SaveJpeg reads m_exif from the image, so it is set before the save; the reference below
    // writes a JFIF header exactly when exif is not 1.
    m_image.m_exif = c.exif;
    const std::string path = m_dir.File("out.jpg");
    ASSERT_EQ(m_image.SaveJpeg(path, c.quality, bitmap.get(), c.shift), image::kSaved);
    // Only an enabled shift changes the expected pixels; a disabled one with nonzero values is
    // checked in AppliesTheShiftOnlyWhenEnabled.
    const RgbPicture expected = c.shift.enabled ? Adjusted(picture, c.shift) : picture;
    EXPECT_EQ(ReadFile(path), EncodeReference(expected, c.quality, c.exif != 1));
    // Only the named file may remain, so no temporary file is left beside it.
    EXPECT_EQ(ListFolder(m_dir.Path()), std::vector<std::string>{"out.jpg"});
}

// Quality 0 and 150 lie outside 1 to 100; the reference encode gets the same numbers, so these
// cases only ask that SaveJpeg and the reference agree on them.
INSTANTIATE_TEST_SUITE_P(Cases, SaveJpegBytes,
    ::testing::Values(SaveCase{{false, 0, 0, 0}, 60, 0}, SaveCase{{true, 0, 40, 10}, 60, 0},
        SaveCase{{true, -2, -50, 35}, 90, 1}, SaveCase{{false, 0, 0, 0}, 20, 1},
        SaveCase{{true, 0, 0, 0}, 0, 0}, SaveCase{{false, 0, 0, 0}, 150, 0}));

TEST_F(SaveJpeg, ExifFlagDecidesTheJfifHeader)
{
    const auto bitmap = BitmapOf(MakeFlat(8, 8, 30, 20, 10));
    for (const int exif : {0, 1}) {
        m_image.m_exif = exif;
        const std::string path = m_dir.File("f.jpg");
        ASSERT_EQ(m_image.SaveJpeg(path, 60, bitmap.get(), ColorShift{}), image::kSaved);
        const std::vector<std::uint8_t> bytes = ReadFile(path);
        // A JPEG starts FF D8 and then FF and the first segment's marker at byte 3; 0xE0 is APP0,
        // the JFIF header, which must appear exactly when m_exif is 0.
        EXPECT_EQ(bytes[3] == 0xE0, exif == 0);
    }
}

TEST_F(SaveJpeg, AppliesTheShiftOnlyWhenEnabled)
{
    const RgbPicture picture = MakePhotoLike(40, 30);
    const auto bitmap = BitmapOf(picture);
    ASSERT_EQ(m_image.SaveJpeg(m_dir.File("a.jpg"), 60, bitmap.get(), ColorShift{true, 0, 40, 10}),
        image::kSaved);
    EXPECT_EQ(ReadFile(m_dir.File("a.jpg")),
        EncodeReference(Adjusted(picture, {true, 0, 40, 10}), 60, true));
    // Same shift numbers with enabled false: the file must equal the unshifted reference.
    ASSERT_EQ(m_image.SaveJpeg(m_dir.File("b.jpg"), 60, bitmap.get(), ColorShift{false, 0, 40, 10}),
        image::kSaved);
    EXPECT_EQ(ReadFile(m_dir.File("b.jpg")), EncodeReference(picture, 60, true));
}

TEST_F(SaveJpeg, MissingFolderCreatesNothing)
{
    const auto bitmap = BitmapOf(MakeFlat(8, 8, 1, 2, 3));
    ::testing::internal::CaptureStderr();
    const int result =
        m_image.SaveJpeg(m_dir.File("no/such/x.jpg"), 60, bitmap.get(), ColorShift{});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, image::kSaveCannotOpen);
    // The reason goes to the caller, who names the photo; nothing unprefixed reaches stderr.
    EXPECT_EQ(err, "");
    // LastError joins the full path and the system's text for the missing folder.
    EXPECT_EQ(m_image.LastError(),
        "cannot create " + m_dir.File("no/such/x.jpg") + ": No such file or directory");
    // The missing folders are not created either.
    EXPECT_TRUE(ListFolder(m_dir.Path()).empty());
}

TEST_F(SaveJpeg, EmptySlotCreatesNothing)
{
    // A fresh image has no loaded picture in its slot, and the save reports kSaveNoPicture before
    // creating any file.
    EXPECT_EQ(m_image.SaveJpeg(m_dir.File("x.jpg"), 60, m_image.m_bitmap.get(), ColorShift{}),
        image::kSaveNoPicture);
    EXPECT_TRUE(ListFolder(m_dir.Path()).empty());
}

// A full disk, caused here by a file size limit: the save fails and returns, the process goes
// on, and the file that had the name is untouched.
TEST_F(SaveJpeg, WriteFailureKeepsTheOldFileAndLeavesNoPartialFile)
{
    const std::string path = m_dir.File("keep.jpg");
    // The old file is a valid JPEG, so equal bytes afterwards show it was neither rewritten nor
    // truncated.
    const std::vector<std::uint8_t> old = EncodeJpeg(MakeFlat(8, 8, 1, 2, 3));
    WriteFile(path, old);
    // At quality 95 an 800 by 600 picture needs more than the 16 KiB limit below, so the write
    // fails partway.
    const auto bitmap = BitmapOf(MakePhotoLike(800, 600));

    int result;
    {
        // The limit holds only inside this block; the reads and the listing afterwards run without
        // it.
        CFileSizeLimit fullDisk(16 * 1024);
        ASSERT_TRUE(fullDisk.Active());
        result = m_image.SaveJpeg(path, 95, bitmap.get(), ColorShift{});
    }

    EXPECT_EQ(result, image::kSaveWriteFailed);
    EXPECT_FALSE(m_image.LastError().empty());
    EXPECT_EQ(ReadFile(path), old);
    // Only the old name remains, so no temporary file survives the failed write.
    EXPECT_EQ(ListFolder(m_dir.Path()), std::vector<std::string>{"keep.jpg"});
}

struct ReplaceCase
{
    const char *what;
    bool link; // the name is a symbolic link to a file of `mode`
    mode_t mode;
    // mode_t(~0) cannot be a real mode, which is why it marks the cases that expect a new file's
    // permissions.
    mode_t expected; // ~0: a new file's (0666 less the umask)
};

void PrintTo(const ReplaceCase &c, std::ostream *os)
{
    *os << c.what;
}

class SaveJpegReplacing : public ::testing::TestWithParam<ReplaceCase>
{ };

// A replaced file keeps its permissions as when rewritten in place, but never the set-id or
// sticky bits, and never those of a link's target: the link itself is replaced.
TEST_P(SaveJpegReplacing, KeepsOnlyTheOrdinaryPermissionsOfARegularFile)
{
    const ReplaceCase &c = GetParam();
    CTempDir dir;
    const std::string path = dir.File("r.jpg");
    const std::string target = dir.File("target");
    // For a link case the bytes go to the target, and r.jpg is made a link to it below.
    WriteFile(c.link ? target : path, {1, 2, 3});
    ASSERT_EQ(chmod((c.link ? target : path).c_str(), c.mode), 0);
    if (c.link) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    // umask can only be read by setting it, so it is set to 0 and put back at once; the old mask
    // gives the expected mode of a new file.
    const mode_t mask = umask(0);
    umask(mask);
    image::CPhotoImage photo;
    const auto bitmap = BitmapOf(MakeFlat(8, 8, 1, 2, 3));
    ASSERT_EQ(photo.SaveJpeg(path, 60, bitmap.get(), ColorShift{}), image::kSaved);
    struct stat status;
    // lstat rather than stat: had the link been kept, S_ISREG would fail.
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // For example 07755 must come back as 0755, and with a umask of 022 the link case expects
    // 0644.
    EXPECT_EQ(status.st_mode & 07777, c.expected == mode_t(~0) ? (0666 & ~mask) : c.expected);
    EXPECT_GT(ReadFile(path).size(), 3u);
    if (c.link) {
        // The link's target keeps its three bytes, so the save replaced the link and not the file
        // it named.
        EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SaveJpegReplacing,
    ::testing::Values(ReplaceCase{"plain", false, 0640, 0640},
        ReplaceCase{"setuid_setgid_sticky", false, 07755, 0755},
        ReplaceCase{"link_to_6777", true, 06777, mode_t(~0)}));

TEST_F(SaveJpeg, LongPathsAreKeptWhole)
{
    std::string folder = m_dir.Path();
    for (int i = 0; i < 4; ++i) {
        // Each level adds a slash, 120 ASCII letters and two CJK characters of 3 UTF-8 bytes each,
        // 127 bytes in all. Every name stays under the usual 255-byte limit while four levels and
        // the 206-byte file name take the path past 700 bytes.
        folder += "/" + std::string(120, static_cast<char>('a' + i)) + "縮小";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    const std::string path = folder + "/" + std::string(200, 'p') + "s.jpg";
    ASSERT_GT(path.size(), 700u);
    const auto bitmap = BitmapOf(MakeFlat(8, 8, 1, 2, 3));
    ASSERT_EQ(m_image.SaveJpeg(path, 60, bitmap.get(), ColorShift{}), image::kSaved);
    // Reading the file back under the same long name shows it was written there and not under a
    // shortened name.
    EXPECT_TRUE(m_image.LoadJpeg(path, 1));
}

} // namespace
