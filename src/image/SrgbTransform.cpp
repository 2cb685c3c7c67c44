/*
 * Turns a photo's embedded ICC profile, or a description of primaries, white point and transfer
 * curve, into a conversion of its pixels to sRGB. FromIcc first looks in a small process-wide
 * cache guarded by a mutex; on a miss it calls Make outside the lock and puts the outcome at the
 * front, dropping the oldest beyond four. Make opens the profile in its own LittleCMS context,
 * whose error handler keeps the first message, and checks its class and colour model. It returns
 * nullptr with an empty problem when no conversion is needed: grey, or RGB that stays within one
 * level of sRGB on a set of probe colours. An RGB matrix profile gets the CSrgbMatrix path when
 * that agrees with LittleCMS within one level; anything else gets a LittleCMS transform.
 * FromDescription builds an RGB profile in memory and hands its bytes to FromIcc.
 */
#include "SrgbTransform.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include <lcms2.h>

#include "image/SrgbMatrix.h"

namespace image {

// The LittleCMS context of one transform, whose error handler keeps the library's first message
// for the user, and the transform itself.
struct CSrgbTransform::Parts
{
    // Filled by OnLcmsError through the context's user data, which Make sets to this string's
    // address; Parts stays on the heap behind a unique_ptr, so that address holds while the
    // context lives.
    std::string firstError;
    cmsContext context = nullptr;
    // Make leaves exactly one of transform and matrix set in a finished CSrgbTransform; Convert
    // checks matrix first.
    cmsHTRANSFORM transform = nullptr; // LittleCMS's own, for every profile but a matrix one
    std::unique_ptr<CSrgbMatrix> matrix;
    // 3 or 4, from the PixelLayout; it is the pixel size the matrix path is given, and the
    // LittleCMS transform is created with a format of the same size.
    std::size_t pixelBytes = 3;

    // The transform is deleted before the context it was created in.
    ~Parts()
    {
        if (transform) {
            cmsDeleteTransform(transform);
        }
        if (context) {
            cmsDeleteContext(context);
        }
    }
};

namespace {

    // Only the first message is kept; later ones are dropped, so the problem names the earliest
    // failure.
    void OnLcmsError(cmsContext context, cmsUInt32Number, const char *text)
    {
        // The library may report on no context at all, where no user data is ours.
        auto *firstError =
            context ? static_cast<std::string *>(cmsGetContextUserData(context)) : nullptr;
        if (firstError && firstError->empty() && text) {
            *firstError = text;
        }
    }

    struct ProfileCloser
    {
        void operator()(void *profile) const { cmsCloseProfile(profile); }
    };
    using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

    const char *ModelName(cmsColorSpaceSignature space)
    {
        switch (space) {
        case cmsSigRgbData:
            return "RGB";
        case cmsSigGrayData:
            return "grey";
        case cmsSigCmykData:
            return "CMYK";
        case cmsSigLabData:
            return "Lab";
        case cmsSigXYZData:
            return "XYZ";
        case cmsSigYCbCrData:
            return "YCbCr";
        default:
            return "another colour model";
        }
    }

    // Both CMYK models map to the same space; the inverted one differs only in the input format
    // Make picks. Any value outside the switch also ends up as CMYK.
    cmsColorSpaceSignature SpaceOf(ColorModel model)
    {
        switch (model) {
        case ColorModel::Rgb:
            return cmsSigRgbData;
        case ColorModel::Grey:
            return cmsSigGrayData;
        case ColorModel::Cmyk:
        case ColorModel::CmykInverted:
            break;
        }
        return cmsSigCmykData;
    }

    // Colours that tell sRGB from anything else: every grey, every level of each primary alone,
    // and a coarse cube of mixtures.
    std::vector<std::uint8_t> ProbeColors()
    {
        std::vector<std::uint8_t> probe;
        const auto add = [&](int b, int g, int r) {
            probe.push_back(static_cast<std::uint8_t>(b));
            probe.push_back(static_cast<std::uint8_t>(g));
            probe.push_back(static_cast<std::uint8_t>(r));
        };
        for (int v = 0; v < 256; ++v) {
            add(v, v, v);
            add(v, 0, 0);
            add(0, v, 0);
            add(0, 0, v);
        }
        for (int b = 0; b < 256; b += 51) {
            for (int g = 0; g < 256; g += 51) {
                for (int r = 0; r < 256; r += 51) {
                    add(b, g, r);
                }
            }
        }
        return probe;
    }

    struct TransformDeleter
    {
        void operator()(void *transform) const { cmsDeleteTransform(transform); }
    };
    using TransformPtr = std::unique_ptr<void, TransformDeleter>;

    // The probe's colours as 0..255 values of the exact conversion, clipped to sRGB's gamut.
    std::vector<float> ExactlyConverted(cmsHTRANSFORM exact, const std::vector<std::uint8_t> &probe)
    {
        // The exact transform writes floats of 0 to 1; a value of 1.02 outside the gamut is
        // clipped to 1 and becomes 255.
        std::vector<float> converted(probe.size());
        cmsDoTransform(
            exact, probe.data(), converted.data(), static_cast<cmsUInt32Number>(probe.size() / 3));
        for (float &value : converted) {
            value = 255 * std::clamp(value, 0.0f, 1.0f);
        }
        return converted;
    }

    // Fails on the first value more than one level off: a byte of 200 against an exact 201.3
    // differs by 1.3 and fails. Both vectors are the probe's size.
    bool WithinOneLevel(const std::vector<std::uint8_t> &values, const std::vector<float> &exact)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (std::fabs(values[i] - exact[i]) > 1.0f) {
                return false;
            }
        }
        return true;
    }

    // Whether LittleCMS converts from `profile` through its tone curves and colorant matrix: it
    // prefers tables (A2B, D2B) where a profile has them.
    bool IsMatrixProfile(cmsHPROFILE profile)
    {
        static const cmsTagSignature kTables[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
            cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};
        if (!cmsIsMatrixShaper(profile)) {
            return false;
        }
        return std::none_of(std::begin(kTables), std::end(kTables),
            [profile](cmsTagSignature tag) { return cmsIsTag(profile, tag) != 0; });
    }

    // Columns R, G, B: the colorants of a matrix profile in the connection space.
    bool ColorantMatrix(cmsHPROFILE profile, double matrix[3][3])
    {
        static const cmsTagSignature kColorants[] = {
            cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        // Each colorant's XYZ fills one column, so multiplying linear R, G, B by this matrix gives
        // XYZ in the connection space.
        for (int k = 0; k < 3; ++k) {
            const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(profile, kColorants[k]));
            if (!xyz) {
                return false;
            }
            matrix[0][k] = xyz->X;
            matrix[1][k] = xyz->Y;
            matrix[2][k] = xyz->Z;
        }
        return true;
    }

    bool Inverted(const double m[3][3], double inverse[3][3])
    {
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
            - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
            + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        // Written as a negation so that a NaN determinant is refused as well as a near-zero one.
        if (!(std::fabs(det) > 1e-9)) {
            return false;
        }
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The cofactor of (c, r), divided by the determinant.
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                // The cyclic indices give each 2 × 2 minor its cofactor sign without a separate
                // sign factor; reading (c, r) rather than (r, c) transposes, giving the adjugate.
                inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        }
        return true;
    }

    // The integer conversion of a matrix profile: its tone curves, then its colorants against
    // sRGB's.
    std::unique_ptr<CSrgbMatrix> MatrixConversion(cmsHPROFILE source, cmsHPROFILE srgb)
    {
        double sourceColorants[3][3], srgbColorants[3][3], fromXyz[3][3], toSrgb[3][3];
        // Both sets of colorants are read in the same connection space, so source RGB to XYZ
        // followed by the inverse of sRGB's colorants takes source linear RGB to linear sRGB.
        if (!ColorantMatrix(source, sourceColorants) || !ColorantMatrix(srgb, srgbColorants)
            || !Inverted(srgbColorants, fromXyz)) {
            return nullptr;
        }
        // toSrgb = fromXyz × sourceColorants, the two steps folded into one matrix.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                toSrgb[r][c] = fromXyz[r][0] * sourceColorants[0][c]
                    + fromXyz[r][1] * sourceColorants[1][c] + fromXyz[r][2] * sourceColorants[2][c];
            }
        }
        static const cmsTagSignature kCurves[] = {
            cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        double linear[3][256];
        for (int c = 0; c < 3; ++c) {
            const auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(source, kCurves[c]));
            if (!curve) {
                return nullptr;
            }
            // Each curve is sampled at the 256 levels: v = 128 is evaluated at 128 / 255 ≈ 0.502.
            for (int v = 0; v < 256; ++v) {
                linear[c][v] =
                    cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v / 255.0));
            }
        }
        return CSrgbMatrix::Create(linear, toSrgb);
    }

} // namespace

CSrgbTransform::CSrgbTransform(std::unique_ptr<Parts> parts)
    : m_parts(std::move(parts))
{ }

CSrgbTransform::~CSrgbTransform() = default;

namespace {

    // The outcomes of the last few profiles, newest first. At most kCachedTransforms transforms
    // are held, each a few tables (a print profile's grid of CMYK to sRGB, up to about a MiB).
    constexpr std::size_t kCachedTransforms = 4;

    // Failures are cached too, as a null transform with their problem, and so is a null transform
    // with an empty problem, so a repeated profile is not opened again.
    struct CachedTransform
    {
        std::vector<std::uint8_t> profile;
        ColorModel model;
        PixelLayout layout;
        std::shared_ptr<const CSrgbTransform> transform;
        std::string problem;
    };

    std::mutex g_cacheMutex;
    // Shared by every thread and touched only under g_cacheMutex; the newest entry is at the
    // front.
    std::deque<CachedTransform> g_cache;

} // namespace

std::shared_ptr<const CSrgbTransform> CSrgbTransform::FromIcc(const std::uint8_t *profile,
    std::size_t size, ColorModel model, PixelLayout layout, std::string &problem)
{
    // The sizes are compared before std::equal, so it never reads beyond `size` bytes of
    // `profile`.
    const auto same = [&](const CachedTransform &entry) {
        return entry.model == model && entry.layout == layout && entry.profile.size() == size
            && std::equal(entry.profile.begin(), entry.profile.end(), profile);
    };
    try {
        {
            std::lock_guard<std::mutex> lock(g_cacheMutex);
            const auto found = std::find_if(g_cache.begin(), g_cache.end(), same);
            if (found != g_cache.end()) {
                // A hit moves to the front so that eviction removes the least recently used entry;
                // the problem and transform come from this copy.
                CachedTransform entry = std::move(*found);
                g_cache.erase(found);
                g_cache.push_front(entry);
                problem = entry.problem;
                return entry.transform;
            }
        }
        // Made outside the lock: another thread's photo need not wait for it.
        std::shared_ptr<const CSrgbTransform> transform =
            Make(profile, size, model, layout, problem);
        CachedTransform entry{
            std::vector<std::uint8_t>(profile, profile + size), model, layout, transform, problem};
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        // Two threads may make the same profile at once; only the first inserts it, the second
        // still returns its own transform.
        if (std::find_if(g_cache.begin(), g_cache.end(), same) == g_cache.end()) {
            g_cache.push_front(std::move(entry));
            if (g_cache.size() > kCachedTransforms) {
                g_cache.pop_back();
            }
        }
        return transform;
    } catch (const std::bad_alloc &) {
        problem = "not enough memory";
        return nullptr;
    }
}

std::shared_ptr<const CSrgbTransform> CSrgbTransform::Make(const std::uint8_t *profile,
    std::size_t size, ColorModel model, PixelLayout layout, std::string &problem)
{
    problem.clear();
    auto parts = std::make_unique<Parts>();
    // The user data is firstError's address, which OnLcmsError writes to.
    parts->context = cmsCreateContext(nullptr, &parts->firstError);
    if (!parts->context) {
        problem = "not enough memory";
        return nullptr;
    }
    cmsSetLogErrorHandlerTHR(parts->context, &OnLcmsError);
    // Appends the library's first message when there is one: "it is damaged: " followed by that
    // message.
    const auto failed = [&](const std::string &why) -> std::shared_ptr<const CSrgbTransform> {
        problem = parts->firstError.empty() ? why : why + ": " + parts->firstError;
        return nullptr;
    };

    ProfilePtr source(
        cmsOpenProfileFromMemTHR(parts->context, profile, static_cast<cmsUInt32Number>(size)));
    if (!source) {
        return failed("it is damaged");
    }
    // Only these four profile classes convert a device's or a colour space's values; abstract,
    // link and named-colour profiles are refused.
    switch (cmsGetDeviceClass(source.get())) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        break;
    default:
        return failed("it is not a profile of a device or a colour space");
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space != SpaceOf(model)) {
        return failed(std::string("it describes ") + ModelName(space) + " values, the photo holds "
            + ModelName(SpaceOf(model)) + " values");
    }
    // A grey profile of the right model gives no transform and an empty problem.
    if (model == ColorModel::Grey) {
        return nullptr;
    }

    const bool rgb = model == ColorModel::Rgb;
    parts->pixelBytes = layout == PixelLayout::Bgrx ? 4 : 3;
    ProfilePtr srgb(cmsCreate_sRGBProfileTHR(parts->context));
    if (!srgb) {
        return failed("not enough memory");
    }
    const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
    // The float transform serves only as the reference the probe is measured against.
    if (rgb) {
        // Held against the exact conversion: an sRGB profile needs none, and a matrix profile's
        // integer conversion is used only where it agrees.
        const TransformPtr exact(cmsCreateTransformTHR(parts->context, source.get(), TYPE_BGR_8,
            srgb.get(), TYPE_BGR_FLT, INTENT_RELATIVE_COLORIMETRIC, flags));
        if (!exact) {
            return failed("it cannot convert to sRGB");
        }
        const std::vector<std::uint8_t> probe = ProbeColors();
        const std::vector<float> converted = ExactlyConverted(exact.get(), probe);
        // Every probe value lands within one level of itself, so the profile acts as sRGB: no
        // transform and an empty problem.
        if (WithinOneLevel(probe, converted)) {
            return nullptr;
        }
        if (IsMatrixProfile(source.get())) {
            std::unique_ptr<CSrgbMatrix> matrix = MatrixConversion(source.get(), srgb.get());
            if (matrix) {
                std::vector<std::uint8_t> integer(probe.size());
                matrix->ConvertScalar(
                    probe.data(), integer.data(), static_cast<int>(probe.size() / 3), 3);
                // The integer path is kept only when each of the 3720 probe values is within one
                // level of the exact conversion; otherwise the LittleCMS transform below is made.
                if (WithinOneLevel(integer, converted)) {
                    parts->matrix = std::move(matrix);
                    return std::shared_ptr<const CSrgbTransform>(
                        new CSrgbTransform(std::move(parts)));
                }
            }
        }
    }
    // Output matches the layout; RGB input has the same format as the output, while CMYK input has
    // four bytes per pixel, byte-reversed for the inverted model.
    const cmsUInt32Number output = parts->pixelBytes == 4 ? TYPE_BGRA_8 : TYPE_BGR_8;
    const cmsUInt32Number input = rgb       ? output
        : model == ColorModel::CmykInverted ? TYPE_CMYK_8_REV
                                            : TYPE_CMYK_8;
    // The one-pixel cache only pays for flat areas, and costs a comparison for every pixel.
    parts->transform = cmsCreateTransformTHR(parts->context, source.get(), input, srgb.get(),
        output, INTENT_RELATIVE_COLORIMETRIC, flags);
    if (!parts->transform) {
        return failed("it cannot convert to sRGB");
    }
    return std::shared_ptr<const CSrgbTransform>(new CSrgbTransform(std::move(parts)));
}

std::shared_ptr<const CSrgbTransform> CSrgbTransform::FromDescription(
    const ColorDescription &description, PixelLayout layout, std::string &problem)
{
    // Any transfer code outside the switch is refused by name; a described space is always treated
    // as RGB.
    problem.clear();
    // ICC parametric curves, type 4 (Y = (aX + b)^g above d, cX below) or a pure power.
    static const double kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    static const double kBt709Curve[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    double gamma = 0;
    const double *curve = nullptr;
    switch (description.transfer) {
    case 2:
    case 13:
        curve = kSrgbCurve;
        break;
    case 1:
    case 6:
    case 14:
    case 15:
        curve = kBt709Curve;
        break;
    case 4:
        gamma = 2.2;
        break;
    case 5:
        gamma = 2.8;
        break;
    case 8:
        gamma = 1.0;
        break;
    default:
        problem = "its colour description uses transfer characteristics "
            + std::to_string(description.transfer) + ", which cannot convert to sRGB";
        return nullptr;
    }
    std::vector<std::uint8_t> bytes;
    try {
        // Parts serves here only to delete the context on every exit, a throw included; its
        // transform stays null.
        Parts made; // only for its context
        made.context = cmsCreateContext(nullptr, nullptr);
        // A null context leads to a null curve, which is thrown as bad_alloc like a failed
        // allocation.
        const std::unique_ptr<cmsToneCurve, void (*)(cmsToneCurve *)> tone(made.context
                ? (curve ? cmsBuildParametricToneCurve(made.context, 4, curve)
                         : cmsBuildGamma(made.context, gamma))
                : nullptr,
            &cmsFreeToneCurve);
        if (!tone) {
            throw std::bad_alloc();
        }
        // White point and primaries are given as chromaticities with Y = 1.
        const cmsCIExyY white = {description.white[0], description.white[1], 1.0};
        const cmsCIExyYTRIPLE primaries = {
            {description.primaries[0][0], description.primaries[0][1], 1.0},
            {description.primaries[1][0], description.primaries[1][1], 1.0},
            {description.primaries[2][0], description.primaries[2][1], 1.0}};
        // The same curve serves all three channels.
        cmsToneCurve *tones[3] = {tone.get(), tone.get(), tone.get()};
        const ProfilePtr profile(cmsCreateRGBProfileTHR(made.context, &white, &primaries, tones));
        cmsUInt32Number size = 0;
        // First call asks for the size, second writes the bytes; a failed or empty save leaves
        // `bytes` empty.
        if (profile && cmsSaveProfileToMem(profile.get(), nullptr, &size) && size > 0) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) {
                bytes.clear();
            }
        }
    } catch (const std::bad_alloc &) {
        problem = "not enough memory";
        return nullptr;
    }
    if (bytes.empty()) {
        problem = "its colour description does not make a colour space";
        return nullptr;
    }
    // Through FromIcc, so the built profile passes the same checks as an embedded one, the sRGB
    // comparison included, and goes into the same cache.
    return FromIcc(bytes.data(), bytes.size(), ColorModel::Rgb, layout, problem);
}

// nullptr when the conversion goes through LittleCMS.
const CSrgbMatrix *CSrgbTransform::Matrix() const
{
    return m_parts->matrix.get();
}

// `count` pixels: for the matrix path of pixelBytes each in both `in` and `out`; for CMYK through
// LittleCMS, four bytes per input pixel.
void CSrgbTransform::Convert(const std::uint8_t *in, std::uint8_t *out, int count) const
{
    if (m_parts->matrix) {
        m_parts->matrix->Convert(in, out, count, static_cast<int>(m_parts->pixelBytes));
    } else {
        cmsDoTransform(m_parts->transform, in, out, static_cast<cmsUInt32Number>(count));
    }
}

} // namespace image
