#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace bench {

struct LibjpegShrinkParams
{
    int denom = 2;
    int quality = 60;
    // What the decoder gives and the encoder takes.
    J_COLOR_SPACE space = JCS_RGB;
    // A JFIF segment in the output (the product writes none after an Exif one).
    bool jfif = true;
    // The whole picture decoded before the encode, as the product must (its working image is a
    // full bitmap); otherwise sixteen rows at a time, as a pipe of djpeg and cjpeg holds them.
    bool buffered = false;
};

// libjpeg alone: `input` decoded at 1/denom with the fast integer DCT and without fancy
// upsampling (the product's decoder, and `djpeg -dct fast -nosmooth`), encoded into `output` with
// the library's defaults at the quality. Both files stay open. libjpeg's default error handler
// exits: acceptable in a benchmark, never in the product.
inline void LibjpegShrink(std::FILE *input, std::FILE *output, const LibjpegShrinkParams &params)
{
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    jpeg_error_mgr dErrors{}, cErrors{};
    d.err = jpeg_std_error(&dErrors);
    c.err = jpeg_std_error(&cErrors);
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);

    jpeg_stdio_src(&d, input);
    jpeg_read_header(&d, TRUE);
    d.scale_num = 1;
    d.scale_denom = static_cast<unsigned>(params.denom);
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = params.space;
    jpeg_start_decompress(&d);

    jpeg_stdio_dest(&c, output);
    c.image_width = d.output_width;
    c.image_height = d.output_height;
    c.input_components = 3;
    c.in_color_space = params.space;
    jpeg_set_defaults(&c);
    c.write_JFIF_header = params.jfif ? TRUE : FALSE;
    jpeg_set_quality(&c, params.quality, TRUE);

    const std::size_t stride = static_cast<std::size_t>(d.output_width) * 3;
    const JDIMENSION height = d.output_height;
    const JDIMENSION band = params.buffered ? height : 16;
    std::vector<JSAMPLE> picture(stride * band);
    std::vector<JSAMPROW> rows(band);
    for (JDIMENSION y = 0; y < band; ++y) {
        rows[y] = picture.data() + y * stride;
    }
    if (params.buffered) {
        while (d.output_scanline < height) {
            jpeg_read_scanlines(&d, rows.data() + d.output_scanline, height - d.output_scanline);
        }
        jpeg_finish_decompress(&d);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < height) {
            jpeg_write_scanlines(&c, rows.data() + c.next_scanline, height - c.next_scanline);
        }
    } else {
        jpeg_start_compress(&c, TRUE);
        while (d.output_scanline < height) {
            JDIMENSION got = 0;
            while (got < band && d.output_scanline < height) {
                got += jpeg_read_scanlines(&d, rows.data() + got, band - got);
            }
            jpeg_write_scanlines(&c, rows.data(), got);
        }
        jpeg_finish_decompress(&d);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
}

} // namespace bench
