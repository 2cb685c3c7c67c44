/*
 * Checks that ReadExifOrientation returns the Orientation value from Exif contents built by
 * MakeExifContents, in either byte order, and 0 when the value is absent, out of range, badly
 * typed or not wholly inside the bytes. Damaged cases start from a good segment and overwrite
 * single fields with the big-endian helpers, so they depend on that default layout. Damaged and
 * cut segments are read from an allocation of exactly their size, so any read past the end lands
 * outside the buffer.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "image/ExifOrientation.h"
#include "support/JpegFixtures.h"

using image::ReadExifOrientation;
using testing_support::kExifIfd0At;
using testing_support::kExifOrientationEntryAt;
using testing_support::MakeExifContents;

namespace {

using Bytes = std::vector<std::uint8_t>;

int Read(const Bytes &contents)
{
    return ReadExifOrientation(contents.data(), contents.size());
}

// Big-endian fields of the contents that MakeExifContents writes with its default byte order.
void Put16(Bytes &bytes, std::size_t at, unsigned value)
{
    // High byte first: Put16(b, at, 0x0106) writes 0x01 at at and 0x06 at at + 1.
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(Bytes &bytes, std::size_t at, std::uint32_t value)
{
    // The high half goes first, so 0xFFFFFFFF becomes four 0xFF bytes.
    Put16(bytes, at, value >> 16);
    Put16(bytes, at + 2, value & 0xFFFF);
}

// The TIFF header follows the six-byte Exif identifier; its byte order mark is at kTiffAt, the 42
// at kTiffAt + 2, and IFD0's offset four bytes on.
constexpr std::size_t kTiffAt = 6;
constexpr std::size_t kIfd0OffsetAt = kTiffAt + 4;

class ExifOrientationValue : public ::testing::TestWithParam<std::tuple<int, bool>>
{ };

TEST_P(ExifOrientationValue, IsReadInEitherByteOrder)
{
    const auto [value, bigEndian] = GetParam();
    EXPECT_EQ(Read(MakeExifContents(value, bigEndian)), value);
}

INSTANTIATE_TEST_SUITE_P(AllValues, ExifOrientationValue,
    ::testing::Combine(::testing::Range(1, 9), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>> &info) {
        // Gives test names such as 6_big_endian.
        return std::to_string(std::get<0>(info.param))
            + (std::get<1>(info.param) ? "_big_endian" : "_little_endian");
    });

struct DamageCase
{
    const char *name;
    // Builds the segment afresh for each run; expected is what the reader must return, 0 where it
    // must give no value.
    Bytes (*contents)();
    int expected;
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExifOrientationDamage : public ::testing::TestWithParam<DamageCase>
{ };

TEST_P(ExifOrientationDamage, GivesTheValueOnlyWhenItIsThereWhole)
{
    const Bytes contents = GetParam().contents();
    // A copy of exactly the segment's size, so that a read past its end is seen by ASan.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[contents.size()]);
    std::copy(contents.begin(), contents.end(), exact.get());
    EXPECT_EQ(ReadExifOrientation(exact.get(), contents.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExifOrientationDamage,
    ::testing::Values(DamageCase{"no_orientation_entry", [] { return MakeExifContents(0); }, 0},
        DamageCase{"value_0_in_the_tag",
            [] {
                Bytes b = MakeExifContents(6);
                // An entry holds the tag, its type at +2, its count at +4 and its value at +8, 12
                // bytes in all; here only the value becomes 0.
                Put16(b, kExifOrientationEntryAt + 8, 0);
                return b;
            },
            0},
        DamageCase{"value_9_ignored", [] { return MakeExifContents(9); }, 0},
        DamageCase{"value_65535_ignored", [] { return MakeExifContents(0xFFFF); }, 0},
        DamageCase{"type_long_ignored",
            [] {
                Bytes b = MakeExifContents(6);
                // Type 4 is a TIFF LONG, where the Orientation value is a SHORT.
                Put16(b, kExifOrientationEntryAt + 2, 4);
                return b;
            },
            0},
        DamageCase{"count_2_ignored",
            [] {
                Bytes b = MakeExifContents(6);
                Put32(b, kExifOrientationEntryAt + 4, 2);
                return b;
            },
            0},
        DamageCase{"ifd0_offset_at_the_end",
            [] {
                Bytes b = MakeExifContents(6);
                // IFD0's offset counts from the TIFF header, so size - kTiffAt points just past
                // the last byte.
                Put32(b, kIfd0OffsetAt, static_cast<std::uint32_t>(b.size() - kTiffAt));
                return b;
            },
            0},
        DamageCase{"ifd0_offset_far_past_the_end",
            [] {
                Bytes b = MakeExifContents(6);
                Put32(b, kIfd0OffsetAt, 0xFFFFFFFF);
                return b;
            },
            0},
        DamageCase{"ifd0_count_past_the_end_before_the_tag",
            [] {
                Bytes b = MakeExifContents(0);
                Put16(b, kExifIfd0At, 0xFFFF);
                return b;
            },
            0},
        DamageCase{"ifd0_count_past_the_end_after_the_tag",
            [] {
                Bytes b = MakeExifContents(3);
                Put16(b, kExifIfd0At, 0xFFFF);
                // The entry count runs past the end, yet the Orientation entry lies before the
                // end, so its 3 is still expected.
                return b;
            },
            3},
        DamageCase{"ifd0_links_to_itself",
            [] {
                Bytes b = MakeExifContents(8);
                // The last four bytes, the link to the next directory, are set back to offset 8;
                // the reader must still return and give the 8 it found.
                Put32(b, b.size() - 4, 8);
                return b;
            },
            8},
        DamageCase{"ifd0_is_the_header_itself",
            [] {
                Bytes b = MakeExifContents(6);
                Put32(b, kIfd0OffsetAt, 0);
                return b;
            },
            0},
        DamageCase{"mixed_byte_order_marks",
            [] {
                Bytes b = MakeExifContents(6);
                // The big-endian mark becomes one 'M' and one 'I', which names neither byte order.
                b[kTiffAt + 1] = 'I';
                return b;
            },
            0},
        DamageCase{"not_42",
            [] {
                Bytes b = MakeExifContents(6);
                Put16(b, kTiffAt + 2, 43);
                return b;
            },
            0},
        DamageCase{"other_app1_contents",
            [] {
                // The XMP identifier and its NUL stand where the Exif identifier would, so the
                // TIFF data after them must not be read as Exif.
                const std::string xmp = "http://ns.adobe.com/xap/1.0/";
                Bytes b(xmp.begin(), xmp.end());
                b.push_back(0);
                const Bytes exif = MakeExifContents(6);
                b.insert(b.end(), exif.begin() + kTiffAt, exif.end());
                return b;
            },
            0},
        DamageCase{"empty", [] { return Bytes{}; }, 0}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// A segment cut anywhere: the value when the whole Orientation entry is there, 0 otherwise, and
// never a read past the cut.
TEST(ExifOrientationTruncated, AtEveryLengthGivesTheValueOnlyWithTheWholeEntry)
{
    for (const bool bigEndian : {true, false}) {
        const Bytes whole = MakeExifContents(6, bigEndian);
        // Every length from empty to whole, each copied into a buffer of exactly that size.
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            const std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[size]);
            std::copy_n(whole.begin(), size, cut.get());
            // kExifOrientationEntryAt + 12 is the end of the 12-byte entry, so 6 is expected only
            // from that size on.
            EXPECT_EQ(
                ReadExifOrientation(cut.get(), size), size >= kExifOrientationEntryAt + 12 ? 6 : 0)
                << size << (bigEndian ? " big endian" : " little endian");
        }
    }
}

} // namespace
