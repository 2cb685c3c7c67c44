#include "PhotoImage.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/ExifOrientation.h"
#include "image/HeifDecoder.h"
#include "image/IccChunks.h"
#include "image/PendingFile.h"
#include "image/PictureTurn.h"
#include "image/SrgbTransform.h"

namespace image {

// libjpeg-turbo also scales by 3/8, 5/8…; only the four powers of two are offered.
unsigned ScaleDenominator(int denom)
{
    const auto d = static_cast<unsigned>(denom);
    if (d >= 8) {
        return 8;
    }
    if (d >= 4) {
        return 4;
    }
    return d >= 2 ? 2 : 1;
}

namespace {

    // The encoder takes rows in blocks of this many.
    constexpr int kRowsPerWrite = 16;
    // The rows of the ring a picture passes through when it is encoded as it is decoded: room
    // for the block being encoded and the decoder's next rows.
    constexpr int kRingRows = 2 * kRowsPerWrite;

} // namespace

// The rows an encoder reads: a whole picture's, or the ring of rows a picture passes through,
// row y of the picture in row y mod `ring` of the bitmap.
struct PictureRows
{
    const CWorkingBitmap *bitmap = nullptr;
    int height = 0; // of the picture
    int ring = 0; // 0: the bitmap is the whole picture

    static PictureRows Whole(const CWorkingBitmap &bitmap)
    {
        return PictureRows{&bitmap, bitmap.Height(), 0};
    }
    int Width() const { return bitmap->Width(); }
    const std::uint8_t *Row(int y) const { return bitmap->PictureRow(ring ? y % ring : y); }
};

// The rows of a picture being decoded, handed to an encoder as they come: the decoder says how
// many rows from the top are complete. The encoder starts only once the decoder knows the
// picture's size and that its rows come in order. It runs either in a second thread, where it
// waits for the rows it needs and has ended before the picture can be released, or in the
// decoder's own thread, called each time more rows are complete: it then encodes every whole
// block of rows at once, and the picture passes through a ring of kRingRows rows instead of being
// decoded whole.
class CRowFeed
{
public:
    using Encoder = std::function<void(const PictureRows &, CRowFeed &)>;

    // The encoder in a second thread.
    explicit CRowFeed(Encoder encoder)
        : m_encoder(std::move(encoder))
    { }
    // The encoder in the decoder's thread: `start` once the picture's size is known, `rows` with
    // the number of complete rows each time it grows.
    CRowFeed(std::function<void(const PictureRows &)> start, std::function<void(int)> rows)
        : m_start(std::move(start))
        , m_rowsComplete(std::move(rows))
    { }
    ~CRowFeed() { End(); }
    CRowFeed(const CRowFeed &) = delete;
    CRowFeed &operator=(const CRowFeed &) = delete;

    bool Threaded() const { return static_cast<bool>(m_encoder); }

    // Starts the encoder on `rows`; false when no thread could be had, and the photo is then
    // encoded after its decode as usual.
    bool Begin(const PictureRows &rows)
    {
        if (!Threaded()) {
            m_start(rows);
            m_began = true;
            return true;
        }
        try {
            m_thread = std::thread([this, rows] { m_encoder(rows, *this); });
        } catch (const std::system_error &) {
            return false;
        }
        m_began = true;
        return true;
    }
    bool Began() const { return m_began; }

    void Publish(int rows)
    {
        if (!Threaded()) {
            m_rowsComplete(rows);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_rows = rows;
        }
        m_changed.notify_one();
    }

    // The decode is over, well or not: no more rows come. Returns once the encoder has ended.
    void End()
    {
        if (!Threaded()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_one();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // For an encoder in a second thread: waits until rows [0, rows) are complete; false when the
    // decode ended without them (it failed), and the encoder must give up.
    bool WaitFor(int rows)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_rows >= rows || m_ended; });
        return m_rows >= rows;
    }

private:
    Encoder m_encoder;
    std::function<void(const PictureRows &)> m_start;
    std::function<void(int)> m_rowsComplete;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_rows = 0;
    bool m_ended = false;
    bool m_began = false;
    std::thread m_thread;
};

namespace {

    struct FileCloser
    {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    // libjpeg reports fatal errors through error_exit, which must not return. It jumps back to the
    // setjmp of DecodeInto or EncodeFrom; no C++ exception ever crosses the library's C frames.
    struct JpegErrorManager : jpeg_error_mgr
    {
        std::jmp_buf jumpBuffer;
        char message[JMSG_LENGTH_MAX] = {};
        char firstWarning[JMSG_LENGTH_MAX] = {};
    };

    JpegErrorManager &Errors(j_common_ptr info)
    {
        return *static_cast<JpegErrorManager *>(info->err);
    }

    [[noreturn]] void FailWith(j_common_ptr info, const char *text)
    {
        JpegErrorManager &errors = Errors(info);
        std::snprintf(errors.message, sizeof errors.message, "%s", text);
        std::longjmp(errors.jumpBuffer, 1);
    }

    [[noreturn]] void OnFatalError(j_common_ptr info)
    {
        JpegErrorManager &errors = Errors(info);
        if (errors.msg_code == JERR_NO_BACKING_STORE) {
            // The library's words ("Backing store not supported") tell a user nothing.
            std::snprintf(errors.message, sizeof errors.message,
                "needs more than %ld MiB of memory to decode", kMaxDecoderMemory / (1024 * 1024));
        } else {
            errors.format_message(info, errors.message);
        }
        std::longjmp(errors.jumpBuffer, 1);
    }

    // Warnings (damaged data the library works around) are kept for the caller instead of going to
    // stderr, where they would lack the file's name. Trace messages are dropped.
    void OnMessage(j_common_ptr info, int level)
    {
        JpegErrorManager &errors = Errors(info);
        if (level >= 0) {
            return;
        }
        if (errors.num_warnings == 0) {
            errors.format_message(info, errors.firstWarning);
        }
        ++errors.num_warnings;
    }

    void InstallErrorHandlers(JpegErrorManager &errors)
    {
        errors.error_exit = &OnFatalError;
        errors.emit_message = &OnMessage;
    }

    // libjpeg's stdio source and destination move 4 KB at a time, a system call each; these move
    // kFileBlock bytes at a time straight between the file and their buffer, and otherwise behave
    // as those do (a file that ends early gets an end marker and a warning).
    constexpr std::size_t kFileBlock = 256 * 1024;

    struct FileSource : jpeg_source_mgr
    {
        std::FILE *file = nullptr;
        bool startOfFile = true;
        std::unique_ptr<JOCTET[]> buffer;
    };

    FileSource &SourceOf(j_decompress_ptr info)
    {
        return *static_cast<FileSource *>(info->src);
    }

    void StartSource(j_decompress_ptr info)
    {
        SourceOf(info).startOfFile = true;
    }

    boolean FillSource(j_decompress_ptr info)
    {
        FileSource &source = SourceOf(info);
        std::size_t got = std::fread(source.buffer.get(), 1, kFileBlock, source.file);
        if (got == 0) {
            if (source.startOfFile) {
                ERREXIT(info, JERR_INPUT_EMPTY);
            }
            WARNMS(info, JWRN_JPEG_EOF);
            source.buffer[0] = 0xFF;
            source.buffer[1] = JPEG_EOI;
            got = 2;
        }
        source.next_input_byte = source.buffer.get();
        source.bytes_in_buffer = got;
        source.startOfFile = false;
        return TRUE;
    }

    void SkipSource(j_decompress_ptr info, long count)
    {
        FileSource &source = SourceOf(info);
        if (count <= 0) {
            return;
        }
        while (static_cast<std::size_t>(count) > source.bytes_in_buffer) {
            count -= static_cast<long>(source.bytes_in_buffer);
            FillSource(info);
        }
        source.next_input_byte += count;
        source.bytes_in_buffer -= static_cast<std::size_t>(count);
    }

    void EndSource(j_decompress_ptr)
    { }

    void ReadFrom(j_decompress_ptr info, FileSource &source, std::FILE *file)
    {
        if (!source.buffer) {
            source.buffer.reset(new (std::nothrow) JOCTET[kFileBlock]);
            if (!source.buffer) {
                FailWith(reinterpret_cast<j_common_ptr>(info), "not enough memory");
            }
        }
        source.file = file;
        source.init_source = &StartSource;
        source.fill_input_buffer = &FillSource;
        source.skip_input_data = &SkipSource;
        source.resync_to_restart = &jpeg_resync_to_restart;
        source.term_source = &EndSource;
        source.bytes_in_buffer = 0;
        source.next_input_byte = nullptr;
        info->src = &source;
    }

    struct FileDestination : jpeg_destination_mgr
    {
        std::FILE *file = nullptr;
        std::unique_ptr<JOCTET[]> buffer;
    };

    FileDestination &DestinationOf(j_compress_ptr info)
    {
        return *static_cast<FileDestination *>(info->dest);
    }

    void StartDestination(j_compress_ptr info)
    {
        FileDestination &destination = DestinationOf(info);
        destination.next_output_byte = destination.buffer.get();
        destination.free_in_buffer = kFileBlock;
    }

    boolean EmptyDestination(j_compress_ptr info)
    {
        FileDestination &destination = DestinationOf(info);
        if (std::fwrite(destination.buffer.get(), 1, kFileBlock, destination.file) != kFileBlock) {
            ERREXIT(info, JERR_FILE_WRITE);
        }
        StartDestination(info);
        return TRUE;
    }

    void EndDestination(j_compress_ptr info)
    {
        FileDestination &destination = DestinationOf(info);
        const std::size_t count = kFileBlock - destination.free_in_buffer;
        if (count > 0
            && std::fwrite(destination.buffer.get(), 1, count, destination.file) != count) {
            ERREXIT(info, JERR_FILE_WRITE);
        }
        std::fflush(destination.file);
        if (std::ferror(destination.file)) {
            ERREXIT(info, JERR_FILE_WRITE);
        }
    }

    void WriteTo(j_compress_ptr info, FileDestination &destination, std::FILE *file)
    {
        if (!destination.buffer) {
            destination.buffer.reset(new (std::nothrow) JOCTET[kFileBlock]);
            if (!destination.buffer) {
                FailWith(reinterpret_cast<j_common_ptr>(info), "not enough memory");
            }
        }
        destination.file = file;
        destination.init_destination = &StartDestination;
        destination.empty_output_buffer = &EmptyDestination;
        destination.term_destination = &EndDestination;
        info->dest = &destination;
    }

    void OnProgress(j_common_ptr info)
    {
        if (!info->is_decompressor) {
            return;
        }
        const auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
        const auto scans = static_cast<unsigned long long>(decompress->input_scan_number);
        const unsigned long long pixels =
            static_cast<unsigned long long>(decompress->image_width) * decompress->image_height;
        if (scans > kMaxProgressiveScans || scans * pixels > kMaxScanPixels) {
            FailWith(info, "too many progressive scans");
        }
    }

    boolean OnApp1(j_decompress_ptr info);
    boolean OnApp2(j_decompress_ptr info);

    // What a decode does with the ICC profile chunks of APP2 segments.
    enum class ProfileChunks
    {
        Skip,
        Count, // their sizes only, for a memory estimate
        Keep
    };

    // Owns a decompressor and everything a decode allocates, so that one destructor releases it all
    // exactly once, however the decode ended.
    class CJpegDecompressor
    {
    public:
        explicit CJpegDecompressor(ProfileChunks chunks)
            : m_icc(chunks == ProfileChunks::Keep)
        {
            m_info.err = jpeg_std_error(&m_errors);
            jpeg_create_decompress(&m_info); // fails only on a header/library mismatch: let it exit
            InstallErrorHandlers(m_errors);
            m_info.mem->max_memory_to_use = kMaxDecoderMemory;
            m_progress.progress_monitor = &OnProgress;
            m_info.progress = &m_progress;
            m_info.client_data = this;
            jpeg_set_marker_processor(&m_info, JPEG_APP0 + 1, &OnApp1);
            if (chunks != ProfileChunks::Skip) {
                jpeg_set_marker_processor(&m_info, JPEG_APP0 + 2, &OnApp2);
            }
        }
        ~CJpegDecompressor() { jpeg_destroy_decompress(&m_info); }
        CJpegDecompressor(const CJpegDecompressor &) = delete;
        CJpegDecompressor &operator=(const CJpegDecompressor &) = delete;

        // jpeg_read_header, after which the Orientation is settled: a segment that follows the
        // first scan describes nothing the picture's geometry may depend on.
        void ReadHeader()
        {
            jpeg_read_header(&m_info, TRUE);
            m_headerRead = true;
        }

        jpeg_decompress_struct m_info{};
        JpegErrorManager m_errors;
        FileSource m_source;
        jpeg_progress_mgr m_progress{};
        std::vector<JSAMPROW> m_rows;
        std::vector<JSAMPLE> m_cmykRow;
        std::unique_ptr<JSAMPLE[]> m_strip;
        std::unique_ptr<std::uint8_t[]> m_exifSegment;
        std::unique_ptr<CWorkingBitmap> m_bitmap;
        std::unique_ptr<CWorkingBitmap> m_spare; // memory the bitmap may take
        CIccChunks m_icc;
        std::shared_ptr<const CSrgbTransform> m_toSrgb; // null: the values are written as decoded
        std::string m_profileProblem; // why the embedded profile could not be used
        bool m_headerRead = false;
        bool m_streamed = false; // the picture passed through a ring of rows to an encoder
        bool m_exifSeen = false;
        int m_orientation = 0;
    };

    CJpegDecompressor &Decompressor(j_decompress_ptr info)
    {
        return *static_cast<CJpegDecompressor *>(info->client_data);
    }

    // Makes at least one byte of the file available at src->next_input_byte.
    void NeedInput(j_decompress_ptr info)
    {
        jpeg_source_mgr *src = info->src;
        // The stdio source never suspends (at the end of the file it supplies an end marker and
        // warns); a source that did could not be resumed in the middle of a segment.
        if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(info)) {
            FailWith(reinterpret_cast<j_common_ptr>(info), "the file could not be read");
        }
    }

    void ReadBytes(j_decompress_ptr info, std::uint8_t *out, std::size_t count)
    {
        jpeg_source_mgr *src = info->src;
        while (count > 0) {
            NeedInput(info);
            const std::size_t take = std::min(count, src->bytes_in_buffer);
            std::memcpy(out, src->next_input_byte, take);
            src->next_input_byte += take;
            src->bytes_in_buffer -= take;
            out += take;
            count -= take;
        }
    }

    // Every APP1 segment comes here. jpeg_save_markers would keep them all in a list that
    // libjpeg-turbo before 3.0.4 walks from its start for each new one, so a file of 100,000
    // empty segments would take seconds; instead the first Exif segment before the first scan is
    // read into a buffer of its own, and everything else skipped as the library skips segments
    // it is not asked to keep.
    boolean OnApp1(j_decompress_ptr info)
    {
        CJpegDecompressor &jpeg = Decompressor(info);
        std::uint8_t lengthBytes[2];
        ReadBytes(info, lengthBytes, 2);
        long remaining = (lengthBytes[0] << 8 | lengthBytes[1]) - 2L;
        static const std::uint8_t kSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (!jpeg.m_exifSeen && !jpeg.m_headerRead
            && remaining >= static_cast<long>(sizeof kSignature)) {
            const auto size = static_cast<std::size_t>(remaining);
            if (!jpeg.m_exifSegment) {
                jpeg.m_exifSegment.reset(new (std::nothrow) std::uint8_t[0xFFFF]);
                if (!jpeg.m_exifSegment) {
                    FailWith(reinterpret_cast<j_common_ptr>(info), "not enough memory");
                }
            }
            std::uint8_t *segment = jpeg.m_exifSegment.get();
            ReadBytes(info, segment, sizeof kSignature);
            remaining -= static_cast<long>(sizeof kSignature);
            if (std::memcmp(segment, kSignature, sizeof kSignature) == 0) {
                ReadBytes(info, segment + sizeof kSignature, size - sizeof kSignature);
                remaining = 0;
                jpeg.m_exifSeen = true;
                jpeg.m_orientation = ReadExifOrientation(segment, size);
            }
        }
        if (remaining > 0) {
            info->src->skip_input_data(info, remaining);
        }
        return TRUE;
    }

    // Every APP2 segment comes here, for the same reason as APP1 segments to OnApp1: the chunks of
    // an ICC profile before the first scan are handed to the collector, which checks them as they
    // come and skips what it does not want; other segments are skipped.
    boolean OnApp2(j_decompress_ptr info)
    {
        CJpegDecompressor &jpeg = Decompressor(info);
        std::uint8_t lengthBytes[2];
        ReadBytes(info, lengthBytes, 2);
        long remaining = (lengthBytes[0] << 8 | lengthBytes[1]) - 2L;
        if (!jpeg.m_headerRead && remaining >= static_cast<long>(kIccChunkHeader)) {
            std::uint8_t head[kIccChunkHeader];
            ReadBytes(info, head, sizeof head);
            remaining -= static_cast<long>(sizeof head);
            if (std::memcmp(head, kIccSignature, sizeof kIccSignature) == 0) {
                std::uint8_t *chunk = jpeg.m_icc.ChunkBuffer(head[sizeof kIccSignature],
                    head[sizeof kIccSignature + 1], static_cast<std::size_t>(remaining));
                if (chunk) {
                    ReadBytes(info, chunk, static_cast<std::size_t>(remaining));
                    remaining = 0;
                }
            }
        }
        if (remaining > 0) {
            info->src->skip_input_data(info, remaining);
        }
        return TRUE;
    }

    // The conversion of the decoded values to sRGB that the profile collected with the header
    // asks for, if any; a profile that cannot be used leaves the values as they are and says why.
    // Throws nothing: it runs between libjpeg calls, under their setjmp.
    void PrepareSrgbTransform(CJpegDecompressor &jpeg, PixelLayout layout)
    {
        const j_decompress_ptr info = &jpeg.m_info;
        const ColorModel model =
            info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK
            ? (info->saw_Adobe_marker ? ColorModel::CmykInverted : ColorModel::Cmyk)
            : info->jpeg_color_space == JCS_GRAYSCALE ? ColorModel::Grey
                                                      : ColorModel::Rgb;
        try {
            std::string problem;
            const std::vector<std::uint8_t> profile = jpeg.m_icc.Assemble(problem);
            jpeg.m_icc = CIccChunks(false); // the chunks are copied: their memory goes
            if (problem.empty()) {
                jpeg.m_toSrgb =
                    CSrgbTransform::FromIcc(profile.data(), profile.size(), model, layout, problem);
            }
            jpeg.m_profileProblem = problem;
        } catch (const std::bad_alloc &) {
            jpeg.m_toSrgb.reset();
            jpeg.m_profileProblem = "not enough memory";
        }
    }

    // A CMYK row through the profile's conversion; a fourth byte per pixel (in a strip) is set as
    // the decoder sets it, so that nothing reads memory never written.
    void CmykRowToSrgb(const CSrgbTransform &toSrgb, const JSAMPLE *cmyk, std::uint8_t *bgr,
        JDIMENSION width, std::size_t pixelBytes)
    {
        toSrgb.Convert(cmyk, bgr, static_cast<int>(width));
        if (pixelBytes == 4) {
            for (JDIMENSION x = 0; x < width; ++x) {
                bgr[x * 4 + 3] = 0xFF;
            }
        }
    }

    class CJpegCompressor
    {
    public:
        CJpegCompressor()
        {
            m_info.err = jpeg_std_error(&m_errors);
            jpeg_create_compress(&m_info); // fails only on a header/library mismatch: let it exit
            InstallErrorHandlers(m_errors);
        }
        ~CJpegCompressor() { jpeg_destroy_compress(&m_info); }
        CJpegCompressor(const CJpegCompressor &) = delete;
        CJpegCompressor &operator=(const CJpegCompressor &) = delete;

        jpeg_compress_struct m_info{};
        JpegErrorManager m_errors;
        FileDestination m_destination;
    };

    // CMYK as Adobe writes it is stored inverted (0 = full ink); plain CMYK is not.
    // `pixelBytes` apart: 3 in the bitmap, 4 in a strip (whose fourth byte is set as the decoder
    // sets it, so that nothing reads memory never written).
    void CmykRowToBgr(const JSAMPLE *cmyk, std::uint8_t *bgr, JDIMENSION width,
        std::size_t pixelBytes, bool inverted)
    {
        for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += pixelBytes) {
            int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
            if (!inverted) {
                c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            }
            bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
            bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
            if (pixelBytes == 4) {
                bgr[3] = 0xFF;
            }
        }
    }

    // Only trivially destructible locals here: a longjmp that skips a destructor is undefined.
    bool DecodeInto(CJpegDecompressor &jpeg, std::FILE *file, int denom, Orientation orientation,
        CRowFeed *feed)
    {
        j_decompress_ptr info = &jpeg.m_info;
        if (setjmp(jpeg.m_errors.jumpBuffer)) {
            return false;
        }
        ReadFrom(info, jpeg.m_source, file);
        jpeg.ReadHeader();
        if (static_cast<unsigned long long>(info->image_width) * info->image_height
            > kMaxSourcePixels) {
            FailWith(reinterpret_cast<j_common_ptr>(info), "picture too large");
        }
        info->scale_num = 1;
        info->scale_denom = ScaleDenominator(denom);
        info->dct_method = JDCT_IFAST;
        info->do_fancy_upsampling = FALSE;
        const Turn turn =
            orientation == Orientation::Upright ? TurnFor(jpeg.m_orientation) : Turn{};
        // Rows that only change places go straight there; mirrored or transposed ones pass
        // through a strip of four-byte pixels, which are moved four at a time.
        const bool throughStrip = turn.mirror || turn.transpose;
        // The decoder writes B,G,R straight into the bitmap's rows: the same values as its RGB
        // output in the order the bitmap keeps them. Grey pictures come out as B,G,R too.
        const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
        info->out_color_space = cmyk ? JCS_CMYK : throughStrip ? JCS_EXT_BGRX : JCS_EXT_BGR;
        if (jpeg.m_icc.Found()) {
            PrepareSrgbTransform(jpeg, throughStrip ? PixelLayout::Bgrx : PixelLayout::Bgr);
        }
        const CSrgbTransform *toSrgb = jpeg.m_toSrgb.get();
        jpeg_start_decompress(info);

        const JDIMENSION width = info->output_width;
        const JDIMENSION height = info->output_height;
        // Only rows that come in order from the top can be encoded as they come; the rows of a
        // file of several scans come only after the whole file has been read. An encoder in this
        // thread takes them while they are still in the processor's cache, and the picture then
        // needs no more than a ring of rows.
        const bool inOrder = !throughStrip && !turn.flip && !jpeg_has_multiple_scans(info);
        const bool streaming = inOrder && feed && !feed->Threaded();
        const JDIMENSION bitmapHeight =
            streaming ? std::min<JDIMENSION>(height, kRingRows) : height;
        jpeg.m_bitmap = turn.transpose ? CWorkingBitmap::Reuse(std::move(jpeg.m_spare),
                            static_cast<int>(height), static_cast<int>(width))
                                       : CWorkingBitmap::Reuse(std::move(jpeg.m_spare),
                                           static_cast<int>(width), static_cast<int>(bitmapHeight));
        if (!jpeg.m_bitmap) {
            FailWith(reinterpret_cast<j_common_ptr>(info), "not enough memory for the picture");
        }
        CWorkingBitmap &bitmap = *jpeg.m_bitmap;
        if (cmyk) {
            jpeg.m_cmykRow.resize(static_cast<std::size_t>(width) * 4);
        }
        JSAMPROW cmykRow = jpeg.m_cmykRow.data();
        const bool inverted = info->saw_Adobe_marker;

        if (!throughStrip) {
            const JDIMENSION ring = streaming ? bitmapHeight : 0;
            if (!cmyk) {
                // Through a ring, any run of up to `ring` rows from any row on is consecutive
                // here.
                const JDIMENSION pointers = streaming ? 2 * ring : height;
                jpeg.m_rows.resize(pointers);
                for (JDIMENSION k = 0; k < pointers; ++k) {
                    jpeg.m_rows[k] = bitmap.PictureRow(static_cast<int>(streaming ? k % ring
                            : turn.flip                                           ? height - 1 - k
                                                                                  : k));
                }
            }
            const bool feeding = inOrder && feed
                && feed->Begin(streaming
                        ? PictureRows{&bitmap, static_cast<int>(height), static_cast<int>(ring)}
                        : PictureRows::Whole(bitmap));
            jpeg.m_streamed = streaming;
            while (info->output_scanline < height) {
                const JDIMENSION first = info->output_scanline;
                // Into the ring no further than the rows of the block the encoder has not taken.
                const JDIMENSION slot = streaming ? first % ring : first;
                const JDIMENSION room = streaming
                    ? std::min<JDIMENSION>(height - first, ring - first % kRowsPerWrite)
                    : height - first;
                const JDIMENSION got = cmyk
                    ? jpeg_read_scanlines(info, &cmykRow, 1)
                    : jpeg_read_scanlines(info, jpeg.m_rows.data() + slot, room);
                if (got == 0) {
                    FailWith(reinterpret_cast<j_common_ptr>(info), "the decoder delivered no rows");
                }
                if (cmyk) {
                    std::uint8_t *row = bitmap.PictureRow(static_cast<int>(streaming ? slot
                            : turn.flip ? height - 1 - first
                                        : first));
                    if (toSrgb) {
                        CmykRowToSrgb(*toSrgb, cmykRow, row, width, 3);
                    } else {
                        CmykRowToBgr(cmykRow, row, width, 3, inverted);
                    }
                } else if (toSrgb) {
                    // Before the rows are published: the encoder must see converted values.
                    for (JDIMENSION k = slot; k < slot + got; ++k) {
                        toSrgb->Convert(jpeg.m_rows[k], jpeg.m_rows[k], static_cast<int>(width));
                    }
                }
                if (feeding) {
                    feed->Publish(static_cast<int>(info->output_scanline));
                }
            }
        } else {
            const std::size_t stripStride = static_cast<std::size_t>(width) * kStripPixelBytes;
            // Not cleared: the decoder fills every row before it is read.
            jpeg.m_strip.reset(new (std::nothrow) JSAMPLE[stripStride * kStripRows]);
            if (!jpeg.m_strip) {
                FailWith(reinterpret_cast<j_common_ptr>(info), "not enough memory for the picture");
            }
            jpeg.m_rows.resize(kStripRows);
            for (int k = 0; k < kStripRows; ++k) {
                jpeg.m_rows[k] = jpeg.m_strip.get() + k * stripStride;
            }
            while (info->output_scanline < height) {
                const JDIMENSION first = info->output_scanline;
                JDIMENSION count = 0;
                while (
                    count < static_cast<JDIMENSION>(kStripRows) && info->output_scanline < height) {
                    const JDIMENSION got = cmyk
                        ? jpeg_read_scanlines(info, &cmykRow, 1)
                        : jpeg_read_scanlines(info, jpeg.m_rows.data() + count,
                            static_cast<JDIMENSION>(kStripRows) - count);
                    if (got == 0) {
                        FailWith(
                            reinterpret_cast<j_common_ptr>(info), "the decoder delivered no rows");
                    }
                    if (cmyk && toSrgb) {
                        CmykRowToSrgb(
                            *toSrgb, cmykRow, jpeg.m_rows[count], width, kStripPixelBytes);
                    } else if (cmyk) {
                        CmykRowToBgr(
                            cmykRow, jpeg.m_rows[count], width, kStripPixelBytes, inverted);
                    } else if (toSrgb) {
                        for (JDIMENSION k = count; k < count + got; ++k) {
                            toSrgb->Convert(
                                jpeg.m_rows[k], jpeg.m_rows[k], static_cast<int>(width));
                        }
                    }
                    count += got;
                }
                WriteTurnedStrip(jpeg.m_strip.get(), stripStride, static_cast<int>(count),
                    static_cast<int>(first), static_cast<int>(width), static_cast<int>(height),
                    turn, bitmap);
            }
        }
        jpeg_finish_decompress(info);
        return true;
    }

    // The encode of a picture into a pending file, in steps as its rows become complete: Start,
    // Write as often as rows come, Finish. It touches nothing of a CPhotoImage, so that it can go
    // on between a decode's reads or beside them in a second thread. A step that fails says why
    // in Result and Error, and every later step fails at once.
    class CSteppedEncoder
    {
    public:
        // Where the encoder's memory comes from: the colour step for a shift, and its rows, at
        // least as many bytes as asked (nullptr when memory is short).
        struct Memory
        {
            std::function<const CColorAdjuster &(const ColorShift &)> adjuster;
            std::function<std::uint8_t *(std::size_t)> rows;
        };

        CSteppedEncoder(std::optional<CPendingFile> &output, std::string path, int quality,
            const ColorShift &shift, Memory memory)
            : m_output(output)
            , m_path(std::move(path))
            , m_quality(quality)
            , m_shift(shift)
            , m_memory(std::move(memory))
        { }

        bool Start(const PictureRows &rows, bool writeJfif)
        {
            m_rows = rows;
            if (m_shift.enabled) {
                m_adjuster = &m_memory.adjuster(m_shift);
                m_rgbRows =
                    m_memory.rows(static_cast<std::size_t>(rows.Width()) * 3 * kRowsPerWrite);
                if (!m_rgbRows) {
                    return Fail(kSaveNoMemory, "not enough memory");
                }
            }
            m_output.emplace(m_path);
            if (!m_output->File()) {
                return Fail(
                    kSaveCannotOpen, "cannot create " + m_path + ": " + std::strerror(errno));
            }
            return StartCompress(writeJfif) || Fail(kSaveWriteFailed, m_jpeg.m_errors.message);
        }

        // Encodes the rows below `complete` in blocks of 16 from the top; the picture's last
        // block may be shorter.
        bool Write(int complete)
        {
            if (m_result != kSaved) {
                return false;
            }
            return WriteRows(static_cast<JDIMENSION>(std::max(complete, 0)))
                || Fail(kSaveWriteFailed, m_jpeg.m_errors.message);
        }

        // The rows up to which the next block needs the picture.
        int NextBlockEnd() const
        {
            return static_cast<int>(std::min<JDIMENSION>(
                m_jpeg.m_info.next_scanline + kRowsPerWrite, m_jpeg.m_info.image_height));
        }
        bool Done() const { return m_jpeg.m_info.next_scanline >= m_jpeg.m_info.image_height; }

        // Encodes what is left (every row must be complete) and ends the file.
        bool Finish()
        {
            if (!Write(m_rows.height)) {
                return false;
            }
            return FinishCompress() || Fail(kSaveWriteFailed, m_jpeg.m_errors.message);
        }

        bool Fail(int result, std::string error)
        {
            if (m_result == kSaved) {
                m_result = result;
                m_error = std::move(error);
            }
            return false;
        }
        int Result() const { return m_result; }
        const std::string &Error() const { return m_error; }

    private:
        // Only trivially destructible locals in these three: a longjmp that skips a destructor is
        // undefined.
        bool StartCompress(bool writeJfif)
        {
            j_compress_ptr info = &m_jpeg.m_info;
            if (setjmp(m_jpeg.m_errors.jumpBuffer)) {
                return false;
            }
            WriteTo(info, m_jpeg.m_destination, m_output->File());
            info->image_width = static_cast<JDIMENSION>(m_rows.Width());
            info->image_height = static_cast<JDIMENSION>(m_rows.height);
            info->input_components = 3;
            // Unadjusted pixels go to the encoder straight from the bitmap as B,G,R, which it
            // converts exactly as the same pixels given as R,G,B.
            info->in_color_space = m_adjuster ? JCS_RGB : JCS_EXT_BGR;
            jpeg_set_defaults(info);
            info->write_JFIF_header = writeJfif ? TRUE : FALSE;
            jpeg_set_quality(info, m_quality, TRUE);
            jpeg_start_compress(info, TRUE);
            return true;
        }

        bool WriteRows(JDIMENSION complete)
        {
            j_compress_ptr info = &m_jpeg.m_info;
            if (setjmp(m_jpeg.m_errors.jumpBuffer)) {
                return false;
            }
            const JDIMENSION height = info->image_height;
            const std::size_t rgbStride = static_cast<std::size_t>(m_rows.Width()) * 3;
            JSAMPROW rows[kRowsPerWrite];
            while (info->next_scanline < height) {
                const JDIMENSION first = info->next_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(kRowsPerWrite, height - first);
                if (first + count > complete) {
                    break;
                }
                for (JDIMENSION k = 0; k < count; ++k) {
                    const std::uint8_t *source = m_rows.Row(static_cast<int>(first + k));
                    if (m_adjuster) {
                        rows[k] = m_rgbRows + k * rgbStride;
                        m_adjuster->ConvertBgrRowToRgb(source, rows[k], m_rows.Width());
                    } else {
                        rows[k] = const_cast<JSAMPROW>(source);
                    }
                }
                jpeg_write_scanlines(info, rows, count);
            }
            return true;
        }

        bool FinishCompress()
        {
            if (setjmp(m_jpeg.m_errors.jumpBuffer)) {
                return false;
            }
            jpeg_finish_compress(&m_jpeg.m_info);
            return true;
        }

        std::optional<CPendingFile> &m_output;
        std::string m_path;
        int m_quality;
        ColorShift m_shift;
        Memory m_memory;
        PictureRows m_rows;
        const CColorAdjuster *m_adjuster = nullptr;
        std::uint8_t *m_rgbRows = nullptr;
        CJpegCompressor m_jpeg;
        int m_result = kSaved;
        std::string m_error;
    };

    // Opens a regular file for reading without blocking on a FIFO or a device; errno on failure.
    FilePtr OpenRegularFile(const std::string &path, std::string &error)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        struct stat status;
        if (fstat(fd, &status) != 0) {
            error = std::strerror(errno);
            close(fd);
            return nullptr;
        }
        if (!S_ISREG(status.st_mode)) {
            error = S_ISDIR(status.st_mode) ? "is a folder" : "not a regular file";
            close(fd);
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        FilePtr file(fdopen(fd, "rb"));
        if (!file) {
            error = std::strerror(errno);
            close(fd);
        }
        return file;
    }

} // namespace

bool CPhotoImage::LoadJpeg(
    std::string path, int denom, Orientation orientation, ColorProfile profile)
{
    return Load(path, denom, orientation, profile, nullptr);
}

void CPhotoImage::KeepForReuse()
{
    if (!m_spare || (m_bitmap && m_bitmap->Capacity() > m_spare->Capacity())) {
        m_spare = std::move(m_bitmap);
    }
    m_bitmap.reset();
}

std::size_t CPhotoImage::KeptBytes() const
{
    return (m_spare ? m_spare->Capacity() : 0) + m_encoderRowsBytes;
}

void CPhotoImage::ReleaseMemory()
{
    m_bitmap.reset();
    m_spare.reset();
    m_encoderRows.reset();
    m_encoderRowsBytes = 0;
    m_encoderAdjuster.reset();
}

const CColorAdjuster &CPhotoImage::EncoderAdjuster(const ColorShift &shift)
{
    const ColorShift &kept = m_encoderShift;
    if (!m_encoderAdjuster || kept.enabled != shift.enabled || kept.hue != shift.hue
        || kept.saturation != shift.saturation || kept.value != shift.value) {
        m_encoderAdjuster.reset();
        m_encoderAdjuster = std::make_unique<CColorAdjuster>(shift);
        m_encoderShift = shift;
    }
    return *m_encoderAdjuster;
}

std::uint8_t *CPhotoImage::EncoderRows(std::size_t bytes)
{
    if (bytes > m_encoderRowsBytes) {
        m_encoderRows.reset();
        m_encoderRowsBytes = 0;
        m_encoderRows.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (!m_encoderRows) {
            return nullptr;
        }
        m_encoderRowsBytes = bytes;
    }
    return m_encoderRows.get();
}

bool CPhotoImage::Load(const std::string &path, int denom, Orientation orientation,
    ColorProfile profile, CRowFeed *feed)
{
    KeepForReuse();
    m_exif = 0;
    m_orientation = 0;
    m_lastError.clear();
    m_lastWarning.clear();
    m_lastProfileWarning.clear();

    FilePtr file = OpenRegularFile(path, m_lastError);
    if (!file) {
        return false;
    }
    unsigned char head[12];
    const bool wholeHead = std::fread(head, 1, sizeof head, file.get()) == sizeof head;
    // Also after a short read: the decoder must see a short file from its start, not its end.
    std::rewind(file.get());
    static const unsigned char kSoiApp1[] = {0xFF, 0xD8, 0xFF, 0xE1};
    if (wholeHead && std::memcmp(head, kSoiApp1, 4) == 0 && std::memcmp(head + 6, "Exif", 4) == 0) {
        m_exif = 1;
    }
    if (wholeHead && LooksLikeHeif(head, sizeof head)) {
        // HEIF pictures cannot be decoded at a reduced size, nor row by row from the top: no
        // encoder follows the decoder, but the core a second thread would have had decodes tiles.
        // libheif's threads work while this one waits, so two of them take the two cores of the
        // photo. libheif allocates its own picture: nothing kept may stand beside it.
        m_spare.reset();
        HeifDecoded decoded =
            DecodeHeif(file.get(), denom, orientation, profile, feed && feed->Threaded() ? 2 : 0);
        if (!decoded.bitmap) {
            m_lastError = decoded.error;
            return false;
        }
        m_lastWarning = decoded.warning;
        if (!decoded.profileProblem.empty()) {
            m_lastProfileWarning =
                "its colour profile could not be used: " + decoded.profileProblem;
        }
        m_bitmap = std::move(decoded.bitmap);
        m_width = m_bitmap->Width();
        m_height = m_bitmap->Height();
        m_stride = static_cast<int>(m_bitmap->Stride());
        return true;
    }

    CJpegDecompressor jpeg(
        profile == ColorProfile::ConvertToSrgb ? ProfileChunks::Keep : ProfileChunks::Skip);
    // An encoder fed from the decompressor's bitmap ends before the bitmap can be released,
    // also when the decode throws.
    struct FeedEnd
    {
        CRowFeed *feed;
        ~FeedEnd()
        {
            if (feed) {
                feed->End();
            }
        }
    } feedEnd{feed};
    jpeg.m_spare = std::move(m_spare);
    const bool decoded = DecodeInto(jpeg, file.get(), denom, orientation, feed);
    if (feed) {
        feed->End();
    }
    m_orientation = jpeg.m_orientation;
    if (!decoded) {
        // The memory of a failed decode serves the next photo as well.
        m_spare = std::move(jpeg.m_bitmap ? jpeg.m_bitmap : jpeg.m_spare);
        m_lastError = jpeg.m_errors.message;
        return false;
    }
    if (jpeg.m_errors.num_warnings > 0) {
        m_lastWarning = jpeg.m_errors.firstWarning;
    }
    if (!jpeg.m_profileProblem.empty()) {
        m_lastProfileWarning = "its colour profile could not be used: " + jpeg.m_profileProblem;
    }
    if (jpeg.m_streamed) {
        // The rows went to the encoder as they came: no picture is left, only the ring's memory.
        m_spare = std::move(jpeg.m_bitmap);
        m_width = static_cast<int>(jpeg.m_info.output_width);
        m_height = static_cast<int>(jpeg.m_info.output_height);
        m_stride = static_cast<int>(CWorkingBitmap::StrideFor(m_width));
        return true;
    }
    m_bitmap = std::move(jpeg.m_bitmap);
    m_width = m_bitmap->Width();
    m_height = m_bitmap->Height();
    m_stride = static_cast<int>(m_bitmap->Stride());
    return true;
}

int CPhotoImage::SaveJpeg(
    const std::string &path, int quality, const CWorkingBitmap *bitmap, const ColorShift &shift)
{
    m_lastError.clear();
    if (!bitmap || !bitmap->Bits()) {
        m_lastError = "no picture to save";
        return kSaveNoPicture;
    }
    m_width = bitmap->Width();
    m_height = bitmap->Height();
    m_stride = static_cast<int>(bitmap->Stride());

    std::optional<CPendingFile> output;
    CSteppedEncoder encoder(output, path, quality, shift,
        {[this](const ColorShift &s) -> const CColorAdjuster & { return EncoderAdjuster(s); },
            [this](std::size_t bytes) { return EncoderRows(bytes); }});
    if (!encoder.Start(PictureRows::Whole(*bitmap), m_exif != 1) || !encoder.Finish()) {
        m_lastError = encoder.Error();
        return encoder.Result();
    }
    if (!output->Commit()) {
        m_lastError = std::string("cannot write: ") + std::strerror(errno);
        return kSaveWriteFailed;
    }
    return kSaved;
}

int CPhotoImage::ShrinkJpeg(const std::string &source, const std::string &output, int denom,
    Orientation orientation, ColorProfile profile, int quality, const ColorShift &shift,
    bool refuseWarnings, bool overlap)
{
    // The row buffer is the encoder's alone: the decoder does not touch it.
    std::optional<CPendingFile> pending;
    CSteppedEncoder encoder(pending, output, quality, shift,
        {[this](const ColorShift &s) -> const CColorAdjuster & { return EncoderAdjuster(s); },
            [this](std::size_t bytes) { return EncoderRows(bytes); }});
    // m_exif was set before the decode began, and stays as it is until Load returns.
    const auto start = [&](const PictureRows &rows) {
        try {
            return encoder.Start(rows, m_exif != 1);
        } catch (const std::bad_alloc &) {
            return encoder.Fail(kSaveNoMemory, "not enough memory");
        }
    };
    // Either the encoder follows the decoder in a second thread, or it encodes each block of rows
    // between the decoder's reads, while the rows are still in the processor's cache.
    CRowFeed threaded([&](const PictureRows &rows, CRowFeed &feed) {
        if (!start(rows)) {
            return;
        }
        while (!encoder.Done()) {
            const int needed = encoder.NextBlockEnd();
            if (!feed.WaitFor(needed) || !encoder.Write(needed)) {
                return;
            }
        }
    });
    CRowFeed inlined(start, [&](int rows) { encoder.Write(rows); });
    CRowFeed &feed = overlap ? threaded : inlined;
    if (!Load(source, denom, orientation, profile, &feed)) {
        return kShrinkLoadFailed;
    }
    // Only now is the decode's verdict known: a refused or failed photo's pending file goes.
    if (refuseWarnings && (!m_lastWarning.empty() || !m_lastProfileWarning.empty())) {
        return kShrinkDamaged;
    }
    if (!feed.Began()) {
        return SaveJpeg(output, quality, m_bitmap.get(), shift);
    }
    if (!encoder.Finish()) {
        m_lastError = encoder.Error();
        return encoder.Result();
    }
    if (!pending->Commit()) {
        m_lastError = std::string("cannot write: ") + std::strerror(errno);
        return kSaveWriteFailed;
    }
    return kSaved;
}

namespace {

    // Only trivially destructible locals here: a longjmp that skips a destructor is undefined.
    bool MeasureHeader(CJpegDecompressor &jpeg, std::FILE *file, int denom, Orientation orientation,
        std::size_t &need)
    {
        j_decompress_ptr info = &jpeg.m_info;
        if (setjmp(jpeg.m_errors.jumpBuffer)) {
            return false;
        }
        jpeg_stdio_src(info, file);
        jpeg.ReadHeader();
        info->scale_num = 1;
        info->scale_denom = ScaleDenominator(denom);
        jpeg_calc_output_dimensions(info);
        const std::size_t width = info->output_width, height = info->output_height;
        const Turn turn =
            orientation == Orientation::Upright ? TurnFor(jpeg.m_orientation) : Turn{};
        // A transposed bitmap's rows are as long as the picture is high, padded each.
        need = turn.transpose ? CWorkingBitmap::StrideFor(static_cast<int>(height)) * width
                              : CWorkingBitmap::StrideFor(static_cast<int>(width)) * height;
        if (turn.mirror || turn.transpose) {
            need += width * kStripPixelBytes * kStripRows;
        }
        if (jpeg_has_multiple_scans(info)) {
            // The whole picture's coefficients stay in memory until the last scan.
            for (int c = 0; c < info->num_components; ++c) {
                const jpeg_component_info &component = info->comp_info[c];
                need += static_cast<std::size_t>(component.width_in_blocks + 2)
                    * (component.height_in_blocks + 2) * sizeof(JBLOCK);
            }
        }
        return true;
    }

} // namespace

std::size_t CPhotoImage::DecodeMemoryNeed(
    const std::string &path, int denom, Orientation orientation, ColorProfile profile)
{
    constexpr std::size_t kDecoderBase = 1024 * 1024; // row buffers, tables, the stream buffer
    // LittleCMS's tables of a conversion: a print profile's grid of CMYK to sRGB, its curves.
    constexpr std::size_t kTransformTables = 4 * 1024 * 1024;
    std::string error;
    FilePtr file = OpenRegularFile(path, error);
    if (!file) {
        return 0;
    }
    unsigned char head[12];
    if (std::fread(head, 1, sizeof head, file.get()) == sizeof head
        && LooksLikeHeif(head, sizeof head)) {
        const std::size_t heif = HeifMemoryNeed(file.get(), denom);
        return heif == 0 ? 0 : heif + kDecoderBase;
    }
    std::rewind(file.get());
    CJpegDecompressor jpeg(
        profile == ColorProfile::ConvertToSrgb ? ProfileChunks::Count : ProfileChunks::Skip);
    std::size_t need = 0;
    if (!MeasureHeader(jpeg, file.get(), denom, orientation, need)) {
        return 0;
    }
    if (jpeg.m_icc.Found()) {
        // The chunks, the profile assembled from them, and LittleCMS's copy of it.
        need += 3 * jpeg.m_icc.Bytes() + kTransformTables;
    }
    return need + kDecoderBase;
}

} // namespace image
