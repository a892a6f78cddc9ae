#include "JpegCodec.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace {

// The held stream goes to the codec in blocks of this size.
constexpr std::size_t kJpegBlockSize = 4096;
constexpr std::size_t kInitialOutputSize = std::size_t{64} << 10;
// Room left in an 8-bit palette for the system's reserved colours.
constexpr int kQuantizedColors = 236;
// The codec's whole-picture buffers (coefficients of multi-scan files, the two-pass quantizer's
// picture) may take what four full-resolution components and a quantized copy need, plus a
// margin for the small buffers, and never more than the ceiling: with the bitmap itself that
// bounds a decode near 2 GiB however small the file. Streams that need more fail with the
// codec's own memory error before it takes the memory.
constexpr long kJpegMemoryMargin = 32L << 20;
constexpr long kJpegMemoryPerPixel = 12;
constexpr long kJpegMemoryCeiling = 1L << 30;

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// The codec's whole-picture coefficient buffer (multi-scan and pass-by-pass pictures) may hold
// what a 24-bit bitmap at the size cap holds: a 4:2:0 colour picture at the cap, or a 4:4:4 one
// of half the cap's pixels. Together with the bitmap a decode then stays within twice that.
constexpr std::int64_t kJpegCoefficientCap = kMaxBitmapPixels * 3;
constexpr std::int64_t kJpegBytesPerBlock = DCTSIZE2 * sizeof(JCOEF);
// Every scan visits each block of its components, and each pass-by-pass output every block of
// the picture. The common ten-scan progression costs 1.3e7 visits for a 100-megapixel 4:2:0
// camera picture and 3.4e7 for a 4:2:0 picture at the size cap; the budget is twice that.
// Streams that need more (a few hundred scans of a huge picture, each nearly empty) are refused
// rather than decoded for minutes.
constexpr std::int64_t kJpegBlockVisitBudget = std::int64_t{1} << 26;

enum class TJpegFailure : std::uint8_t { None, Codec, TooManyScans, TooLarge, TooMuchWork };

// libjpeg reaches this through cinfo->err, so pub must stay the first member.
struct TJpegErrorMgr {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    TJpegFailure failure = TJpegFailure::None;
    int code = 0;
    // The picture's sides, for the size text; the scans read, for the work text.
    std::int64_t width = 0, height = 0;
    int scans = 0;
};

TJpegErrorMgr& ErrorOf(j_common_ptr cinfo) {
    return *reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    TJpegErrorMgr& err = ErrorOf(cinfo);
    err.failure = TJpegFailure::Codec;
    err.code = err.pub.msg_code;
    // Sides over the codec's own limit (65500) get the same text as sides over our cap.
    if (err.code == JERR_IMAGE_TOO_BIG) {
        err.failure = TJpegFailure::TooLarge;
        if (cinfo->is_decompressor) {
            const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
            err.width = d->image_width;
            err.height = d->image_height;
        } else {
            const auto* c = reinterpret_cast<j_compress_ptr>(cinfo);
            err.width = c->image_width;
            err.height = c->image_height;
        }
    }
    std::longjmp(err.jump, 1);
}

// Warnings (damaged data the codec works around) are not reported.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

jpeg_error_mgr* InitErrorMgr(TJpegErrorMgr& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    return &err.pub;
}

using TJpegStep = void (*)(void* context);

// The only place that catches the codec's long jump. Nothing here has a destructor, and every
// step run through it (and every callback the codec makes from a step) must keep to the same
// rule, so the jump back skips no cleanup. The caller turns false into an exception.
bool RunGuarded(TJpegErrorMgr& err, TJpegStep step, void* context) {
    if (setjmp(err.jump) != 0) return false;
    step(context);
    return true;
}

[[noreturn]] void ThrowFailure(const TJpegErrorMgr& err) {
    switch (err.failure) {
        case TJpegFailure::TooManyScans:
            throw EJPEG(FormatJpegText(SJPEGTooManyScans, {kMaxJpegScans}));
        case TJpegFailure::TooMuchWork:
            // The scans this picture could have had within the budget.
            throw EJPEG(FormatJpegText(SJPEGTooManyScans, {std::max(err.scans - 1, 1)}));
        case TJpegFailure::TooLarge:
            throw EJPEG(FormatJpegText(SJPEGImageTooLarge, {err.width, err.height}));
        default:
            throw EJPEG(JpegErrorText(err.code));
    }
}

// --- Source: the held stream in blocks, then an end-of-image marker for ever.

struct TJpegSource {
    jpeg_source_mgr pub{};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

TJpegSource& SourceOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<TJpegSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    TJpegSource& src = SourceOf(cinfo);
    if (src.pos >= src.size) {
        if (src.size == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A cut file: let the codec finish the picture with what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src.pub.next_input_byte = kEndOfImage;
        src.pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    const std::size_t count = std::min(kJpegBlockSize, src.size - src.pos);
    src.pub.next_input_byte = src.data + src.pos;
    src.pub.bytes_in_buffer = count;
    src.pos += count;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    TJpegSource& src = SourceOf(cinfo);
    const auto skip = static_cast<std::size_t>(count);
    if (skip <= src.pub.bytes_in_buffer) {
        src.pub.next_input_byte += skip;
        src.pub.bytes_in_buffer -= skip;
        return;
    }
    const std::size_t beyond = skip - src.pub.bytes_in_buffer;
    src.pub.bytes_in_buffer = 0;
    // Past the end the next fill hands over the end marker.
    src.pos = beyond <= src.size - src.pos ? src.pos + beyond : src.size;
}

void TermSource(j_decompress_ptr) {}

// --- Scan limits: the codec reports progress before each row of blocks it reads, with the
// current scan's components set up.

// libjpeg reaches this through cinfo->progress, so pub must stay the first member.
struct TJpegProgress {
    jpeg_progress_mgr pub{};
    int countedScan = 0;
    std::int64_t visits = 0;  // blocks visited by the scans and output passes so far
};

std::int64_t BlocksOf(const jpeg_component_info* c) {
    return std::int64_t{c->width_in_blocks} * c->height_in_blocks;
}

[[noreturn]] void Refuse(j_decompress_ptr cinfo, TJpegFailure failure) {
    TJpegErrorMgr& err = ErrorOf(reinterpret_cast<j_common_ptr>(cinfo));
    err.failure = failure;
    err.scans = cinfo->input_scan_number;
    std::longjmp(err.jump, 1);
}

// Adds visits and refuses the stream once they pass the budget.
void ChargeVisits(j_decompress_ptr cinfo, std::int64_t visits) {
    auto& progress = *reinterpret_cast<TJpegProgress*>(cinfo->progress);
    progress.visits += visits;
    if (progress.visits > kJpegBlockVisitBudget) Refuse(cinfo, TJpegFailure::TooMuchWork);
}

void CheckScans(j_common_ptr common) {
    if (!common->is_decompressor) return;
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > kMaxJpegScans) Refuse(cinfo, TJpegFailure::TooManyScans);
    auto& progress = *reinterpret_cast<TJpegProgress*>(cinfo->progress);
    if (cinfo->input_scan_number == progress.countedScan || cinfo->comps_in_scan <= 0) return;
    progress.countedScan = cinfo->input_scan_number;
    std::int64_t blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (cinfo->cur_comp_info[i]) blocks += BlocksOf(cinfo->cur_comp_info[i]);
    ChargeVisits(cinfo, blocks);
}

// The coefficient buffer of a multi-scan picture: every component's blocks, rounded up to
// whole MCUs, as the codec allocates them.
std::int64_t CoefficientBytes(j_decompress_ptr cinfo) {
    std::int64_t bytes = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info* c = &cinfo->comp_info[i];
        const std::int64_t h = std::max(c->h_samp_factor, 1), v = std::max(c->v_samp_factor, 1);
        bytes += (std::int64_t{c->width_in_blocks} + h - 1) / h * h *
                 ((std::int64_t{c->height_in_blocks} + v - 1) / v * v) * kJpegBytesPerBlock;
    }
    return bytes;
}

std::int64_t FrameBlocks(j_decompress_ptr cinfo) {
    std::int64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) blocks += BlocksOf(&cinfo->comp_info[i]);
    return blocks;
}

// Owns one decompressor over bytes that outlive it. Not movable: the codec holds pointers to
// the members.
class TJpegDecompressor {
  public:
    explicit TJpegDecompressor(std::span<const std::uint8_t> data) {
        FInfo.err = InitErrorMgr(FError);
        if (!RunGuarded(
                FError, [](void* p) { jpeg_create_decompress(static_cast<j_decompress_ptr>(p)); },
                &FInfo)) {
            jpeg_destroy_decompress(&FInfo);
            ThrowFailure(FError);
        }
        FSource.data = data.data();
        FSource.size = data.size();
        FSource.pub.init_source = InitSource;
        FSource.pub.fill_input_buffer = FillInputBuffer;
        FSource.pub.skip_input_data = SkipInputData;
        FSource.pub.resync_to_restart = jpeg_resync_to_restart;
        FSource.pub.term_source = TermSource;
        FInfo.src = &FSource.pub;
        FProgress.pub.progress_monitor = CheckScans;
        FInfo.progress = &FProgress.pub;
    }
    ~TJpegDecompressor() { jpeg_destroy_decompress(&FInfo); }
    TJpegDecompressor(const TJpegDecompressor&) = delete;
    TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

    j_decompress_ptr Info() { return &FInfo; }
    // Runs a step on the decompressor; a fatal codec error leaves as EJPEG.
    void Run(TJpegStep step) {
        if (!RunGuarded(FError, step, &FInfo)) ThrowFailure(FError);
    }
    void Run(TJpegStep step, void* context) {
        if (!RunGuarded(FError, step, context)) ThrowFailure(FError);
    }
    // How much of the held stream the codec has taken, in percent.
    int PercentRead() const {
        return FSource.size == 0 ? 100 : static_cast<int>(FSource.pos * 100 / FSource.size);
    }

  private:
    TJpegErrorMgr FError;
    jpeg_decompress_struct FInfo{};
    TJpegSource FSource;
    TJpegProgress FProgress;
};

j_decompress_ptr Dinfo(void* p) {
    return static_cast<j_decompress_ptr>(p);
}

void ReadHeaderStep(void* p) {
    jpeg_read_header(Dinfo(p), TRUE);
}

// Inverted (Adobe) CMYK stores 255 for no ink, plain CMYK 0.
TPaletteEntry CmykToRgb(const JSAMPLE* cmyk, bool inverted) {
    auto ink = [&](int i) { return inverted ? 255 - cmyk[i] : static_cast<int>(cmyk[i]); };
    const int k = 255 - ink(3);
    auto channel = [&](int i) { return static_cast<std::uint8_t>((255 - ink(i)) * k / 255); };
    return {channel(0), channel(1), channel(2), 0};
}

// Reads the rows of one output pass into the bitmap's rows.
struct TRowJob {
    j_decompress_ptr cinfo;
    std::uint8_t* const* rows;
    JSAMPLE* scratch;  // a CMYK row, converted into rows[y]; null when rows take output directly
};

void ReadRowsStep(void* p) {
    const auto* job = static_cast<const TRowJob*>(p);
    j_decompress_ptr cinfo = job->cinfo;
    const bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION y = cinfo->output_scanline;
        JSAMPROW row = job->scratch ? job->scratch : job->rows[y];
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return;
        if (job->scratch) {
            std::uint8_t* out = job->rows[y];
            for (JDIMENSION x = 0; x < cinfo->output_width; ++x) {
                const TPaletteEntry c = CmykToRgb(job->scratch + 4 * x, inverted);
                out[3 * x] = c.peBlue;
                out[3 * x + 1] = c.peGreen;
                out[3 * x + 2] = c.peRed;
            }
        }
    }
}

HPALETTE PaletteOf(j_decompress_ptr cinfo) {
    std::vector<TPaletteEntry> entries;
    const JSAMPARRAY map = cinfo->colormap;
    for (int i = 0; map && i < cinfo->actual_number_of_colors; ++i) {
        switch (cinfo->out_color_components) {
            case 1:
                entries.push_back({map[0][i], map[0][i], map[0][i], 0});
                break;
            case 4: {
                const JSAMPLE cmyk[4] = {map[0][i], map[1][i], map[2][i], map[3][i]};
                entries.push_back(CmykToRgb(cmyk, cinfo->saw_Adobe_marker));
                break;
            }
            default:
                entries.push_back({map[0][i], map[1][i], map[2][i], 0});
                break;
        }
    }
    return CreatePalette(entries);
}

struct TOutputChoice {
    bool Cmyk;      // the codec gives CMYK rows or colour-map entries, which we convert
    bool Quantize;  // 8-bit output through the codec's colour quantizer
};

// Sets the decoder's scale, transform, colour space and quantization from the settings.
TOutputChoice ChooseOutput(j_decompress_ptr cinfo, const TJPEGSettings& settings, bool buffered) {
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1u << static_cast<unsigned>(settings.Scale);
    cinfo->do_block_smoothing = settings.Smoothing;
    const bool fast = settings.Performance == TJPEGPerformance::jpBestSpeed;
    cinfo->dct_method = fast ? JDCT_IFAST : JDCT_ISLOW;

    bool cmyk = false;
    if (settings.Grayscale) {
        cinfo->out_color_space = JCS_GRAYSCALE;
    } else if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
        cinfo->out_color_space = JCS_CMYK;
        cmyk = true;
    } else if (cinfo->jpeg_color_space != JCS_GRAYSCALE) {
        // Streams of unknown colours fail at the start with the codec's conversion error.
        cinfo->out_color_space = JCS_RGB;
    }
    const bool quantize =
        settings.PixelFormat == TJPEGPixelFormat::jf8Bit || cinfo->out_color_space == JCS_GRAYSCALE;
    if (quantize) {
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = kQuantizedColors;
        // A two-pass colour map would be chosen from the first, coarse pass and then kept for
        // every later one, so pass-by-pass display uses the fixed colour cube.
        cinfo->two_pass_quantize = !fast && !buffered;
        cinfo->dither_mode = fast ? JDITHER_ORDERED : JDITHER_FS;
    } else if (!cmyk) {
        // Our rows are blue, green, red; the codec writes that order directly.
        cinfo->out_color_space = JCS_EXT_BGR;
    }
    cinfo->buffered_image = buffered;
    return {cmyk, quantize};
}

// --- Destination: a block we grow with realloc, so a long jump out of the codec leaves
// nothing that a destructor would have to run; the compressor frees it.

struct TJpegDestination {
    jpeg_destination_mgr pub{};
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

TJpegDestination& DestinationOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<TJpegDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo) {
    TJpegDestination& dest = DestinationOf(cinfo);
    if (!dest.buffer) {
        dest.buffer = static_cast<std::uint8_t*>(std::malloc(kInitialOutputSize));
        if (!dest.buffer) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        dest.capacity = kInitialOutputSize;
    }
    dest.pub.next_output_byte = dest.buffer;
    dest.pub.free_in_buffer = dest.capacity;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    TJpegDestination& dest = DestinationOf(cinfo);
    const std::size_t grown = dest.capacity * 2;
    auto* buffer = static_cast<std::uint8_t*>(std::realloc(dest.buffer, grown));
    if (!buffer) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    // The codec calls this only with the buffer full.
    dest.pub.next_output_byte = buffer + dest.capacity;
    dest.pub.free_in_buffer = grown - dest.capacity;
    dest.buffer = buffer;
    dest.capacity = grown;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    TJpegDestination& dest = DestinationOf(cinfo);
    dest.used = dest.capacity - dest.pub.free_in_buffer;
}

class TJpegCompressor {
  public:
    TJpegCompressor() {
        FInfo.err = InitErrorMgr(FError);
        if (!RunGuarded(
                FError, [](void* p) { jpeg_create_compress(static_cast<j_compress_ptr>(p)); },
                &FInfo)) {
            jpeg_destroy_compress(&FInfo);
            ThrowFailure(FError);
        }
        FDestination.pub.init_destination = InitDestination;
        FDestination.pub.empty_output_buffer = EmptyOutputBuffer;
        FDestination.pub.term_destination = TermDestination;
        FInfo.dest = &FDestination.pub;
    }
    ~TJpegCompressor() {
        jpeg_destroy_compress(&FInfo);
        std::free(FDestination.buffer);
    }
    TJpegCompressor(const TJpegCompressor&) = delete;
    TJpegCompressor& operator=(const TJpegCompressor&) = delete;

    j_compress_ptr Info() { return &FInfo; }
    void Run(TJpegStep step, void* context) {
        if (!RunGuarded(FError, step, context)) ThrowFailure(FError);
    }
    std::vector<std::uint8_t> Output() const {
        return {FDestination.buffer, FDestination.buffer + FDestination.used};
    }

  private:
    TJpegErrorMgr FError;
    jpeg_compress_struct FInfo{};
    TJpegDestination FDestination;
};

struct TEncodeJob {
    j_compress_ptr cinfo;
    JDIMENSION width;
    JDIMENSION height;
    int quality;
    bool grayscale;
    bool progressive;
    std::uint8_t* const* rows;
};

void StartCompressStep(void* p) {
    const auto* job = static_cast<const TEncodeJob*>(p);
    j_compress_ptr cinfo = job->cinfo;
    cinfo->image_width = job->width;
    cinfo->image_height = job->height;
    // Our rows are blue, green, red; the codec takes that order directly and encodes the same
    // red, green, blue picture.
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    if (job->grayscale) jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
    if (job->progressive) jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
}

void WriteRowsStep(void* p) {
    const auto* job = static_cast<const TEncodeJob*>(p);
    j_compress_ptr cinfo = job->cinfo;
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = job->rows[cinfo->next_scanline];
        if (jpeg_write_scanlines(cinfo, &row, 1) != 1) return;
    }
    jpeg_finish_compress(cinfo);
}

}  // namespace

std::string FormatJpegText(const char* text, std::initializer_list<std::int64_t> values) {
    std::string out(text);
    std::size_t at = 0;
    for (const std::int64_t value : values) {
        at = out.find("%d", at);
        if (at == std::string::npos) break;
        const std::string digits = std::to_string(value);
        out.replace(at, 2, digits);
        at += digits.size();
    }
    return out;
}

std::string JpegErrorText(int code) {
    return FormatJpegText(SJPEGError, {code});
}

TJpegHeader ReadJpegHeader(std::span<const std::uint8_t> data) {
    TJpegDecompressor dec(data);
    dec.Run(ReadHeaderStep);
    const j_decompress_ptr cinfo = dec.Info();
    TJpegHeader header;
    // The codec refuses dimensions over 65500, so they fit an int.
    header.Width = static_cast<int>(cinfo->image_width);
    header.Height = static_cast<int>(cinfo->image_height);
    header.Grayscale = cinfo->jpeg_color_space == JCS_GRAYSCALE;
    header.Progressive = cinfo->progressive_mode;
    return header;
}

void DecodeJpeg(std::span<const std::uint8_t> data, const TJPEGSettings& settings, TBitmap& bitmap,
                const TJpegPassEvent& onPass) {
    TJpegDecompressor dec(data);
    const j_decompress_ptr cinfo = dec.Info();
    dec.Run(ReadHeaderStep);

    // Before the codec takes any memory for the picture itself.
    const std::int64_t pixels = std::int64_t{cinfo->image_width} * cinfo->image_height;
    if (pixels > kMaxBitmapPixels)
        throw EJPEG(FormatJpegText(SJPEGImageTooLarge, {cinfo->image_width, cinfo->image_height}));
    cinfo->mem->max_memory_to_use = std::min(
        kJpegMemoryCeiling, kJpegMemoryMargin + kJpegMemoryPerPixel * static_cast<long>(pixels));

    // Even queries may raise in the codec, so they run guarded too.
    struct TQuery {
        j_decompress_ptr cinfo;
        bool answer;
    } query{cinfo, false};
    dec.Run(
        [](void* p) {
            auto* q = static_cast<TQuery*>(p);
            q->answer = jpeg_has_multiple_scans(q->cinfo);
        },
        &query);
    const bool buffered = settings.ProgressiveDisplay && query.answer;
    // The codec would take its coefficient buffer in jpeg_start_decompress.
    if ((query.answer || buffered) && CoefficientBytes(cinfo) > kJpegCoefficientCap)
        throw EJPEG(FormatJpegText(SJPEGImageTooLarge, {cinfo->image_width, cinfo->image_height}));
    const TOutputChoice output = ChooseOutput(cinfo, settings, buffered);
    const bool cmyk = output.Cmyk;
    const bool quantize = output.Quantize;

    dec.Run([](void* p) { jpeg_start_decompress(Dinfo(p)); });

    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);
    bitmap.SetPixelFormat(quantize ? pf8bit : pf24bit);
    bitmap.SetSize(width, height);
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = bitmap.ScanLine(y);
    std::vector<JSAMPLE> scratch;
    if (cmyk && !quantize) scratch.resize(static_cast<std::size_t>(width) * 4);
    TRowJob job{cinfo, rows.data(), scratch.empty() ? nullptr : scratch.data()};

    if (!buffered) {
        if (quantize) bitmap.SetPalette(PaletteOf(cinfo));
        dec.Run(ReadRowsStep, &job);
        return;
    }
    int pass = 0;
    do {
        dec.Run([](void* p) {
            // Each output pass redoes the whole picture from its coefficients.
            ChargeVisits(Dinfo(p), FrameBlocks(Dinfo(p)));
            jpeg_start_output(Dinfo(p), Dinfo(p)->input_scan_number);
        });
        if (quantize && pass == 0) bitmap.SetPalette(PaletteOf(cinfo));
        dec.Run(ReadRowsStep, &job);
        dec.Run(
            [](void* p) {
                auto* q = static_cast<TQuery*>(p);
                jpeg_finish_output(q->cinfo);
                q->answer = jpeg_input_complete(q->cinfo);
            },
            &query);
        ++pass;
        if (onPass) onPass(pass, dec.PercentRead());
    } while (!query.answer);
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, const TJPEGSettings& settings) {
    if (bitmap.GetPixelFormat() != pf24bit || bitmap.GetEmpty())
        throw EInvalidGraphicOperation("EncodeJpeg needs a non-empty 24-bit bitmap");
    TJpegCompressor enc;
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(bitmap.GetHeight()));
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<std::uint8_t*>(bitmap.ScanLine(y));
    TEncodeJob job{enc.Info(),
                   static_cast<JDIMENSION>(bitmap.GetWidth()),
                   static_cast<JDIMENSION>(bitmap.GetHeight()),
                   settings.CompressionQuality,
                   settings.Grayscale,
                   settings.ProgressiveEncoding,
                   rows.data()};
    enc.Run(StartCompressStep, &job);
    enc.Run(WriteRowsStep, &job);
    return enc.Output();
}
