/*
 * Builds ICC profiles with LittleCMS from the published colour spaces, embeds them in JPEGs, and
 * computes expected sRGB colours by plain arithmetic. RgbProfile, GreyProfile, DeviceLinkProfile
 * and CmykProfile each make a profile and pass it to Saved, which serialises and closes it.
 * IccSegments splits a profile into IccChunk contents, and WithApp2Segments splices them into a
 * JPEG after its APP0 segment; WithIccProfile chains the two. PublishedToSrgb converts from each
 * standard's own matrix, and CmykProfileToSrgb repeats CmykProfile's formula on 8-bit inks, giving
 * values a colour-managed decode can be checked against. MakeColorChart draws a cube of levels
 * plus greys.
 */
#include "IccFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include <lcms2.h>

namespace testing_support {

// sRGB: IEC 61966-2-1; the inverse of its matrix is the published one, rounded to four places.
const PublishedSpace kSrgb = {"srgb", {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}, {0.3127, 0.3290},
    {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}}, 0};
// Adobe RGB (1998) Color Image Encoding, version 2005-05, sections 4.3.1.1 to 4.3.4.3.
const PublishedSpace kAdobeRgb = {"adobe_rgb", {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}},
    {0.3127, 0.3290},
    {{0.57667, 0.18556, 0.18823}, {0.29734, 0.62736, 0.07529}, {0.02703, 0.07069, 0.99134}},
    563.0 / 256};
// Display P3: the primaries of SMPTE EG 432-1 with the D65 white and sRGB's curve.
const PublishedSpace kDisplayP3 = {"display_p3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}},
    {0.3127, 0.3290},
    {{0.4865709, 0.2656677, 0.1982173}, {0.2289746, 0.6917385, 0.0792869},
        {0.0, 0.0451134, 1.0439444}},
    0};
// ROMM RGB, ISO 22028-2.
const PublishedSpace kWideGamut = {"romm_rgb",
    {{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}}, {0.3457, 0.3585},
    {{0.7977, 0.1352, 0.0313}, {0.2880, 0.7119, 0.0001}, {0.0, 0.0, 0.8249}}, 1.8};

// Lets test output name a space parameter by its short name, such as "adobe_rgb".
void PrintTo(const PublishedSpace &space, std::ostream *os)
{
    *os << space.name;
}

namespace {

    // sRGB's curve as ICC parametric type 4: Y = (aX + b)^g above d, cX below.
    constexpr double kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};

    // The first save with a null buffer only asks for the size; the second fills a buffer of that
    // size. The profile is closed here, so callers hand over their handle. A null profile throws.
    std::vector<std::uint8_t> Saved(cmsHPROFILE profile)
    {
        cmsUInt32Number size = 0;
        if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size)) {
            throw std::runtime_error("cannot make the profile");
        }
        std::vector<std::uint8_t> bytes(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
        cmsCloseProfile(profile);
        return bytes;
    }

    // A positive gamma is a pure power: 0.5 at 2.2 gives about 0.218. Zero selects sRGB's
    // piecewise curve: 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214, and values up to
    // 0.04045 are just divided by 12.92.
    double Decoded(double value, double gamma)
    {
        if (gamma > 0) {
            return std::pow(value, gamma);
        }
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    }

    // Inverse of sRGB's curve. 0.0031308 is the linear value where the encoded value reaches
    // 0.04045.
    double SrgbEncoded(double linear)
    {
        return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    }

    // Clamps to 0..1, then rounds half away from zero: 0.5 gives 127.5 and then 128.
    std::uint8_t Level(double encoded)
    {
        return static_cast<std::uint8_t>(std::lround(255 * std::clamp(encoded, 0.0, 1.0)));
    }

    // The inverse of a 3x3 matrix by cofactors.
    void Invert(const double m[3][3], double inverse[3][3])
    {
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
            - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
            + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Cyclic indices give the transposed cofactor directly with its sign built in, so
                // no (-1)^(r+c) factor is needed. Dividing by the determinant turns the adjugate
                // into the inverse.
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        }
    }

    // Linear sRGB to XYZ in the connection space (D50), as LittleCMS's own sRGB profile has it.
    struct SrgbColorants
    {
        // Rows are X, Y, Z and columns are R, G, B, read from the three colorant tags.
        double m[3][3];
        SrgbColorants()
        {
            cmsHPROFILE srgb = cmsCreate_sRGBProfile();
            const cmsTagSignature tags[] = {
                cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
            for (int k = 0; k < 3; ++k) {
                const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(srgb, tags[k]));
                m[0][k] = xyz->X;
                m[1][k] = xyz->Y;
                m[2][k] = xyz->Z;
            }
            cmsCloseProfile(srgb);
        }
    };

    // A 16-bit grid coordinate as an ink amount: 0 is none and 65535 is full.
    double Ink(cmsUInt16Number value)
    {
        return value / 65535.0;
    }

    // Called by LittleCMS once per grid node with inks c, m, y, k in in[0..3]. R comes from yellow
    // and B from cyan, each times (1 - k). For c = 1 and no other ink this gives R = G = 1, B = 0.
    // The values are linearised with sRGB's curve, taken to XYZ through the colorants, and encoded
    // as 16-bit PCS XYZ. Returning TRUE lets sampling continue.
    cmsInt32Number SampleCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
    {
        const auto &colorants = *static_cast<const SrgbColorants *>(cargo);
        const double k = Ink(in[3]);
        const double linear[3] = {Decoded((1 - Ink(in[2])) * (1 - k), 0),
            Decoded((1 - Ink(in[1])) * (1 - k), 0), Decoded((1 - Ink(in[0])) * (1 - k), 0)};
        cmsCIEXYZ xyz;
        double *xyzParts[3] = {&xyz.X, &xyz.Y, &xyz.Z};
        for (int r = 0; r < 3; ++r) {
            *xyzParts[r] = colorants.m[r][0] * linear[0] + colorants.m[r][1] * linear[1]
                + colorants.m[r][2] * linear[2];
        }
        cmsFloat2XYZEncoded(out, &xyz);
        return TRUE;
    }

} // namespace

std::vector<std::uint8_t> RgbProfile(const PublishedSpace &space, bool tabulated)
{
    const cmsCIExyY white = {space.white[0], space.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {{space.primaries[0][0], space.primaries[0][1], 1.0},
        {space.primaries[1][0], space.primaries[1][1], 1.0},
        {space.primaries[2][0], space.primaries[2][1], 1.0}};
    // A positive gamma gives a pure power curve; zero gives parametric type 4 with sRGB's
    // constants.
    cmsToneCurve *curve = space.gamma > 0 ? cmsBuildGamma(nullptr, space.gamma)
                                          : cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve);
    // Swaps the curve for 1024 float samples of the same function at i / 1023, from 0 to 1.
    if (tabulated) {
        std::vector<cmsFloat32Number> samples(1024);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<cmsFloat32Number>(
                Decoded(static_cast<double>(i) / (samples.size() - 1), space.gamma));
        }
        cmsFreeToneCurve(curve);
        curve = cmsBuildTabulatedToneCurveFloat(
            nullptr, static_cast<cmsUInt32Number>(samples.size()), samples.data());
    }
    // The same curve serves R, G and B.
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return Saved(profile);
}

std::vector<std::uint8_t> GreyProfile()
{
    // A gamma 2.2 grey profile with the D50 white.
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return Saved(profile);
}

std::vector<std::uint8_t> DeviceLinkProfile()
{
    // Curves that change nothing, so the device link maps RGB to itself.
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves);
    cmsFreeToneCurve(curve);
    return Saved(profile);
}

// A version 4.3 output profile of CMYK with XYZ as its connection space. Its AToB0 table is a
// 4-in, 3-out pipeline of identity curves, the sampled grid, and identity curves. The grid has
// gridPoints^4 nodes: 83521 at the default 17.
std::vector<std::uint8_t> CmykProfile(int gridPoints)
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    SrgbColorants colorants;
    cmsPipeline *table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage *grid =
        cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(gridPoints), 4, 3, nullptr);
    // Fills every grid node through SampleCmyk, which gets `colorants` as its cargo.
    cmsStageSampleCLut16bit(grid, &SampleCmyk, &colorants, 0);
    // A table of version 4 has curves on both sides of its grid: here ones that change nothing.
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
    return Saved(profile);
}

std::vector<std::uint8_t> IccChunk(int number, int count, const std::vector<std::uint8_t> &data)
{
    // "ICC_PROFILE" plus its terminating NUL is 12 bytes. The sequence number and the count add 2,
    // so the header is 14 bytes before the data.
    static const char kSignature[] = "ICC_PROFILE"; // with its NUL
    // For 100 bytes of data the contents are 114 bytes.
    std::vector<std::uint8_t> contents(sizeof kSignature + 2 + data.size());
    std::copy(std::begin(kSignature), std::end(kSignature), contents.begin());
    // Sequence numbers start at 1. Both bytes are truncated to 8 bits.
    contents[sizeof kSignature] = static_cast<std::uint8_t>(number);
    contents[sizeof kSignature + 1] = static_cast<std::uint8_t>(count);
    std::copy(data.begin(), data.end(), contents.begin() + sizeof kSignature + 2);
    return contents;
}

std::vector<std::uint8_t> WithApp2Segments(
    const std::vector<std::uint8_t> &jpeg, const std::vector<std::vector<std::uint8_t>> &segments)
{
    const std::vector<JpegSegment> parsed = ParseSegments(jpeg);
    // parsed[0] is always the start of image at bytes 0-2. When the next segment is any APP0, the
    // chunks go after it; otherwise they go at offset 2.
    const std::size_t at = parsed.size() > 1 && parsed[1].marker == 0xE0 ? parsed[1].end : 2;
    std::vector<std::uint8_t> inserted;
    for (const std::vector<std::uint8_t> &contents : segments) {
        // WithSegment on an empty input at 0 gives just the framed segment: FF E2, a two-byte
        // length, then the contents. Segments are concatenated in the order given.
        const std::vector<std::uint8_t> alone = WithSegment({}, 0, 0xE2, contents);
        inserted.insert(inserted.end(), alone.begin(), alone.end());
    }
    std::vector<std::uint8_t> result(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    result.insert(result.end(), inserted.begin(), inserted.end());
    result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return result;
}

std::vector<std::vector<std::uint8_t>> IccSegments(
    const std::vector<std::uint8_t> &profile, std::size_t chunkBytes)
{
    // Ceiling division. A 150000-byte profile at 65519 gives 3 chunks: 65519, 65519 and 18962
    // bytes. An empty profile gives none. The default 65519 is 65535, less the 2 length bytes and
    // the 14 header bytes.
    const std::size_t count = (profile.size() + chunkBytes - 1) / chunkBytes;
    std::vector<std::vector<std::uint8_t>> segments;
    for (std::size_t k = 0; k < count; ++k) {
        const auto begin = profile.begin() + static_cast<std::ptrdiff_t>(k * chunkBytes);
        const auto end = profile.begin()
            + static_cast<std::ptrdiff_t>(std::min(profile.size(), (k + 1) * chunkBytes));
        segments.push_back(IccChunk(static_cast<int>(k + 1), static_cast<int>(count),
            std::vector<std::uint8_t>(begin, end)));
    }
    return segments;
}

std::vector<std::uint8_t> WithIccProfile(const std::vector<std::uint8_t> &jpeg,
    const std::vector<std::uint8_t> &profile, std::size_t chunkBytes)
{
    return WithApp2Segments(jpeg, IccSegments(profile, chunkBytes));
}

RgbPicture PublishedToSrgb(const RgbPicture &picture, const PublishedSpace &space)
{
    // The whites are compared exactly against sRGB's. kWideGamut's D50 white throws here, since no
    // adaptation is done.
    if (space.white[0] != kSrgb.white[0] || space.white[1] != kSrgb.white[1]) {
        throw std::invalid_argument("only spaces of sRGB's white convert without adaptation");
    }
    double fromXyz[3][3], matrix[3][3];
    // Builds inverse(sRGB to XYZ) times (space to XYZ), which takes the space's linear RGB
    // straight to linear sRGB. For kSrgb itself this is close to the identity.
    Invert(kSrgb.toXyz, fromXyz);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            matrix[r][c] = fromXyz[r][0] * space.toXyz[0][c] + fromXyz[r][1] * space.toXyz[1][c]
                + fromXyz[r][2] * space.toXyz[2][c];
        }
    }
    RgbPicture result = picture;
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        double linear[3];
        for (int c = 0; c < 3; ++c) {
            linear[c] = Decoded(picture.pixels[i + c] / 255.0, space.gamma);
        }
        for (int r = 0; r < 3; ++r) {
            const double value =
                matrix[r][0] * linear[0] + matrix[r][1] * linear[1] + matrix[r][2] * linear[2];
            // Out-of-gamut results are clipped to 0..1 before sRGB encoding and rounding to a
            // level.
            result.pixels[i + r] = Level(SrgbEncoded(std::clamp(value, 0.0, 1.0)));
        }
    }
    return result;
}

void CmykProfileToSrgb(const std::uint8_t cmyk[4], bool inverted, std::uint8_t rgb[3])
{
    double ink[4];
    for (int c = 0; c < 4; ++c) {
        // With `inverted`, stored 255 means no ink, so the ink is 255 minus the stored value.
        ink[c] = (inverted ? 255 - cmyk[c] : cmyk[c]) / 255.0;
    }
    for (int c = 0; c < 3; ++c) {
        // R uses ink[2] (yellow), G uses ink[1] and B uses ink[0], as in CmykProfile, all times (1
        // - k). No curve is applied, because the formula already yields encoded sRGB. For inverted
        // {255, 0, 255, 255} the inks are {0, 1, 0, 0}, giving 255, 0, 255.
        rgb[c] = Level((1 - ink[2 - c]) * (1 - ink[3]));
    }
}

RgbPicture MakeColorChart()
{
    constexpr int kPatch = 8, kLevels = 8, kAcross = 32;
    // 8 levels give 512 mixtures, plus 32 greys: 544 patches. At 32 across that is 17 rows, so the
    // chart is 256 by 136 pixels.
    constexpr int kPatches = kLevels * kLevels * kLevels + 256 / 8;
    RgbPicture chart{kAcross * kPatch, (kPatches + kAcross - 1) / kAcross * kPatch, {}};
    chart.pixels.assign(static_cast<std::size_t>(chart.width) * chart.height * 3, 0);
    for (int p = 0; p < kPatches; ++p) {
        std::uint8_t colour[3];
        if (p < kLevels * kLevels * kLevels) {
            // Reads p as base-8 digits, with R the lowest. Level v becomes v * 255 / 7: 0, 36, 72,
            // 109, 145, 182, 218, 255.
            for (int c = 0, rest = p; c < 3; ++c, rest /= kLevels) {
                colour[c] = static_cast<std::uint8_t>(rest % kLevels * 255 / (kLevels - 1));
            }
        } else {
            // The 32 greys step by 8 from 4 to 252.
            const auto grey = static_cast<std::uint8_t>((p - kLevels * kLevels * kLevels) * 8 + 4);
            std::fill(std::begin(colour), std::end(colour), grey);
        }
        // Patches fill rows of 32 left to right; the unused end of the last row stays black from
        // the fill above.
        const int left = p % kAcross * kPatch, top = p / kAcross * kPatch;
        for (int y = top; y < top + kPatch; ++y) {
            for (int x = left; x < left + kPatch; ++x) {
                std::memcpy(
                    &chart.pixels[(static_cast<std::size_t>(y) * chart.width + x) * 3], colour, 3);
            }
        }
    }
    return chart;
}

} // namespace testing_support
