#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace image {

class CSrgbMatrix;

// The values a decoder delivers, which an embedded profile must describe. CMYK as Adobe writes it
// is stored inverted (0 = full ink).
enum class ColorModel
{
    Rgb,
    Grey,
    Cmyk,
    CmykInverted
};

// How pixels lie in memory: B, G, R, or B, G, R and a fourth byte that a conversion leaves as it
// is.
enum class PixelLayout
{
    Bgr,
    Bgrx
};

// An RGB colour space as a HEIF colour description (nclx) gives it: chromaticities of its
// primaries and white, and an ITU-T H.273 transfer characteristic. The defaults are sRGB.
struct ColorDescription
{
    double primaries[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    double white[2] = {0.3127, 0.3290};
    int transfer = 13;
};

// A conversion of decoded values to sRGB through LittleCMS, relative colorimetric with black-point
// compensation: colours that sRGB holds keep their exact appearance (the white maps to sRGB's
// white), those it does not are clipped, and the darkest black of a print profile becomes sRGB's
// black so that shadows do not lift to grey. Matrix profiles (Adobe RGB, Display P3) carry no
// perceptual tables, so another intent would change nothing for them. A transform may be used by
// several threads at once.
class CSrgbTransform
{
public:
    ~CSrgbTransform();
    CSrgbTransform(const CSrgbTransform &) = delete;
    CSrgbTransform &operator=(const CSrgbTransform &) = delete;

    // For values of `model` described by the ICC profile of `size` bytes at `profile`: the
    // transform into sRGB pixels of `layout`. nullptr with `problem` empty when none is needed:
    // the profile describes sRGB (its conversion moves no colour of a probe set by more than one
    // level), or grey values, which stay as they are. nullptr with `problem` set, in words for a
    // user, when the profile cannot be used: damaged, of another colour model than the values, or
    // of a kind that cannot convert to sRGB (a device link, an abstract or a named-colour profile).
    // The last few outcomes are kept by profile, so that the photos of one camera or phone pay for
    // theirs once: making a transform takes milliseconds. Throws nothing.
    static std::shared_ptr<const CSrgbTransform> FromIcc(const std::uint8_t *profile,
        std::size_t size, ColorModel model, PixelLayout layout, std::string &problem);

    // The same for RGB values of `description`, through a profile made of it. Transfer
    // characteristics 13 (sRGB) and 2 (unspecified) are sRGB's curve; 1, 6, 14 and 15 the BT.709
    // curve; 4 and 5 gamma 2.2 and 2.8; 8 linear. Others (the HDR curves PQ and HLG, logarithmic
    // ones) cannot convert to sRGB: `problem` says so.
    static std::shared_ptr<const CSrgbTransform> FromDescription(
        const ColorDescription &description, PixelLayout layout, std::string &problem);

    // Converts `count` pixels from `in` to sRGB at `out`, in `layout`. `in` holds pixels of the
    // same layout for Rgb (and may be `out`), four bytes C, M, Y, K each for Cmyk.
    void Convert(const std::uint8_t *in, std::uint8_t *out, int count) const;

    // The integer conversion that Convert runs for a matrix profile (one that agrees with
    // LittleCMS's exact conversion within a level on every colour of the probe set), else
    // nullptr: LittleCMS converts.
    const CSrgbMatrix *Matrix() const;

private:
    struct Parts;
    explicit CSrgbTransform(std::unique_ptr<Parts> parts);
    static std::shared_ptr<const CSrgbTransform> Make(const std::uint8_t *profile, std::size_t size,
        ColorModel model, PixelLayout layout, std::string &problem);
    std::unique_ptr<Parts> m_parts;
};

} // namespace image
