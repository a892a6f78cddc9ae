/*
 * Uses libpng as the reference decoder and encoder for the codec tests. LibpngDecode turns a file
 * into 8-bit RGBA rows, and FromZudpng puts a TZUDPNG bitmap and optional alpha bitmap into the
 * same layout so the two compare byte for byte. LibpngMeta reads header and ancillary chunk
 * values, and LibpngEncode writes a PNG from packed rows. Each libpng session runs in its own
 * helper with LibpngKeepMessage and a std::string error pointer. An error jumps back to that
 * helper's setjmp, which destroys the structs and returns false, and the public wrapper turns that
 * into an Error string or an empty result.
 */
#include "Oracle.h"

#include "LibpngRead.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace {
// Warnings are dropped, so they neither print nor stop the read.
void WarnFn(png_structp, png_const_charp) {}

// Kept apart so the longjmp crosses only trivial locals.
bool Run(const std::vector<std::uint8_t>& file, bool ignoreCrc, TRgbaImage& out, std::string& err,
         std::vector<std::uint8_t>& pixels) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, LibpngKeepMessage, WarnFn);
    png_infop info = png_create_info_struct(png);
    TLibpngInput reader{&file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // With QUIET_USE for both critical and ancillary chunks, a checksum mismatch is neither
    // reported nor rejected, and the chunk data is used as read.
    if (ignoreCrc) png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_read_fn(png, &reader, LibpngReadFromMemory);
    png_read_info(png, info);
    // These values come from the file's header, read before any transform is requested.
    const int ct = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    png_set_strip_16(png);
    if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Gray at 1, 2 or 4 bits is scaled up to 8 bits so later steps see whole bytes.
    if (ct == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    const bool paletteAlpha =
        ct == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS);
    // Gray, RGB and palette files gain a 0xFF fourth byte. A palette file with tRNS gets none, so
    // its fourth byte must come from the palette expansion; otherwise the layout check below
    // refuses it.
    if (!(ct & PNG_COLOR_MASK_ALPHA) && !paletteAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Adam7 passes are merged, so png_read_image fills whole rows even for interlaced files.
    png_set_interlace_handling(png);
    // Updating info makes the width and rowbytes below describe the transformed output rather than
    // the file.
    png_read_update_info(png, info);
    out.Width = static_cast<int>(png_get_image_width(png, info));
    out.Height = static_cast<int>(png_get_image_height(png, info));
    // Any combination the transforms above do not bring to 4 bytes a pixel is raised as the error
    // "layout". For example, width 3 must give 12 row bytes, which stops the read from writing
    // rows of the wrong size.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(out.Width) * 4)
        png_error(png, "layout");
    pixels.assign(static_cast<std::size_t>(out.Width) * static_cast<std::size_t>(out.Height) * 4,
                  0);
    std::vector<png_bytep> rows(static_cast<std::size_t>(out.Height));
    // Row y starts at y * Width * 4 in the single buffer. At width 3, row 2 starts at byte 24.
    for (int y = 0; y < out.Height; ++y)
        rows[static_cast<std::size_t>(y)] =
            pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.Width) * 4;
    png_read_image(png, rows.data());
    // Reading to the end means a fault in the chunks after the image data also fails the decode.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
}  // namespace

TRgbaImage LibpngDecode(const std::vector<std::uint8_t>& file, bool ignoreCrc) {
    TRgbaImage out;
    std::string err;
    std::vector<std::uint8_t> pixels;
    // Pixels stay in a separate vector and are moved in only on success, so a failed result has
    // empty Pixels and a set Error.
    if (!Run(file, ignoreCrc, out, err, pixels)) {
        out.Error = err.empty() ? "libpng error" : err;
        return out;
    }
    out.Pixels = std::move(pixels);
    return out;
}

TRgbaImage FromZudpng(const TZUDPNG& png, const TBitmap* alpha) {
    const TBitmap& bmp = png.Bitmap();
    TRgbaImage out;
    out.Width = bmp.GetWidth();
    out.Height = bmp.GetHeight();
    out.Pixels.resize(static_cast<std::size_t>(out.Width) * static_cast<std::size_t>(out.Height) *
                      4);
    for (int y = 0; y < out.Height; ++y) {
        for (int x = 0; x < out.Width; ++x) {
            // Colors come through GetPixel, so palette bitmaps are read as their palette colors.
            const TColor c = bmp.GetPixel(x, y);
            std::uint8_t* p =
                &out.Pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(out.Width) +
                             static_cast<std::size_t>(x)) *
                            4];
            p[0] = static_cast<std::uint8_t>(GetRValue(c));
            p[1] = static_cast<std::uint8_t>(GetGValue(c));
            p[2] = static_cast<std::uint8_t>(GetBValue(c));
            // The alpha bitmap holds inverted alpha. A stored 0 becomes 255 (opaque), and a stored
            // 255 becomes 0. With no alpha bitmap, every pixel is opaque.
            p[3] = alpha ? static_cast<std::uint8_t>(255 - alpha->ScanLine(y)[x]) : 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration. A missing file gives
    // an empty vector, with no error.
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

namespace {
bool RunMeta(const std::vector<std::uint8_t>& file, TOracleMeta& m, std::string& err) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, LibpngKeepMessage, WarnFn);
    png_infop info = png_create_info_struct(png);
    // endInfo receives the chunks that follow the image data, such as trailing text.
    png_infop endInfo = png_create_info_struct(png);
    TLibpngInput reader{&file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &endInfo);
        return false;
    }
    png_set_read_fn(png, &reader, LibpngReadFromMemory);
    png_read_info(png, info);
    m.ColorType = png_get_color_type(png, info);
    m.Depth = png_get_bit_depth(png, info);
    m.Interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_fixed_point g = 0;
    // gAMA is stored times 100000, so 50000 becomes 0.5. Without the chunk, Gamma stays 0.
    if (png_get_gAMA_fixed(png, info, &g)) m.Gamma = g / 100000.0;
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &rx, &ry, &unit)) {
        m.HasPhys = true;
        m.ResX = rx;
        m.ResY = ry;
        m.Unit = unit;
    }
    png_color_8p sbit = nullptr;
    if (png_get_sBIT(png, info, &sbit)) {
        m.HasSbit = true;
        m.Sbit[0] = sbit->red;
        m.Sbit[1] = sbit->green;
        m.Sbit[2] = sbit->blue;
        m.Sbit[3] = sbit->alpha;
    }
    png_colorp palette = nullptr;
    int count = 0;
    // Each entry is packed as 0xRRGGBB. The color (1, 2, 3) becomes 0x010203.
    if (png_get_PLTE(png, info, &palette, &count))
        for (int i = 0; i < count; ++i)
            m.Palette.push_back((std::uint32_t{palette[i].red} << 16) |
                                (std::uint32_t{palette[i].green} << 8) | palette[i].blue);
    png_color_16p bkgd = nullptr;
    if (png_get_bKGD(png, info, &bkgd)) {
        m.HasBkgd = true;
        m.BkgdIndex = bkgd->index;
        m.BkgdR = bkgd->red;
        m.BkgdG = bkgd->green;
        m.BkgdB = bkgd->blue;
        m.BkgdGray = bkgd->gray;
    }
    png_bytep trans = nullptr;
    int ntrans = 0;
    png_color_16p tcolor = nullptr;
    // The per-entry alpha array and the single transparent color are each copied only when libpng
    // supplies them.
    if (png_get_tRNS(png, info, &trans, &ntrans, &tcolor)) {
        m.HasTrns = true;
        if (trans) m.TrnsAlpha.assign(trans, trans + ntrans);
        if (tcolor) {
            m.TrnsR = tcolor->red;
            m.TrnsG = tcolor->green;
            m.TrnsB = tcolor->blue;
            m.TrnsGray = tcolor->gray;
        }
    }
    // The first call only sets up interlace handling for the row buffer size. The second call just
    // returns the pass count: 7 for Adam7, 1 otherwise.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    const int passes = png_set_interlace_handling(png);
    // Each pass needs height calls to png_read_row. The rows are discarded, but reading them is
    // what lets png_read_end reach the trailing chunks.
    for (int p = 0; p < passes; ++p)
        for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
            png_read_row(png, row.data(), nullptr);
    png_read_end(png, endInfo);
    // Text before the image data comes first, then text after it.
    for (png_infop i : {info, endInfo}) {
        png_textp text = nullptr;
        int n = 0;
        png_get_text(png, i, &text, &n);
        for (int k = 0; k < n; ++k) {
            // Only uncompressed tEXt entries are kept. Compressed and international text is
            // skipped.
            if (text[k].compression != PNG_TEXT_COMPRESSION_NONE) continue;
            if (!m.Comment.empty()) m.Comment += "\r\n";
            // Each entry is "key\r\ntext\r\n", and entries are separated by one more "\r\n". A=x
            // and B=y give "A\r\nx\r\n\r\nB\r\ny\r\n".
            m.Comment += std::string(text[k].key) + "\r\n" +
                         std::string(text[k].text, text[k].text_length) + "\r\n";
        }
    }
    png_destroy_read_struct(&png, &info, &endInfo);
    return true;
}
}  // namespace

TOracleMeta LibpngMeta(const std::vector<std::uint8_t>& file) {
    TOracleMeta m;
    std::string err;
    // Fields filled before the error stay in m, alongside Error.
    if (!RunMeta(file, m, err)) m.Error = err.empty() ? "libpng error" : err;
    return m;
}

namespace {
void WriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    // Output accumulates in the vector given as the io pointer. Nothing is buffered, so FlushFn
    // has nothing to do.
    out->insert(out->end(), data, data + n);
}
void FlushFn(png_structp) {}

bool RunEncode(int w, int h, int depth, int colorType, bool interlace, int filters,
               const std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& out,
               std::string& err) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, LibpngKeepMessage, WarnFn);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteFn, FlushFn);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
                 colorType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // The palette has 2^depth entries. Depth 2 gives 4 entries, and entry i is (i*37, 255-i,
        // i*11) cut to a byte, so entry 3 is (111, 252, 33).
        for (int i = 0; i < (1 << depth); ++i)
            palette.push_back({static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i),
                               static_cast<png_byte>(i * 11)});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    // The PNG_FILTER_* mask limits which row filters libpng may choose.
    png_set_filter(png, 0, filters);
    png_write_info(png, info);
    // PNG color types 0 and 3 have one sample, type 2 has three, type 4 has two, and every other
    // value is treated as four.
    const int channels = colorType == 0 || colorType == 3 ? 1
                         : colorType == 2                 ? 3
                         : colorType == 4                 ? 2
                                                          : 4;
    const std::size_t rowBytes =
        (static_cast<std::size_t>(w) * static_cast<std::size_t>(channels * depth) + 7) / 8;
    std::vector<png_bytep> rowPtrs(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        rowPtrs[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(rows.data() + static_cast<std::size_t>(y) * rowBytes);
    // png_write_image takes full rows and writes the Adam7 passes itself when interlace is set.
    png_write_image(png, rowPtrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
}  // namespace

std::vector<std::uint8_t> LibpngEncode(int w, int h, int depth, int colorType, bool interlace,
                                       int filters, const std::vector<std::uint8_t>& rows) {
    std::vector<std::uint8_t> out;
    std::string err;
    // A failure clears any partial output, so the caller sees an empty vector rather than a
    // truncated file.
    if (!RunEncode(w, h, depth, colorType, interlace, filters, rows, out, err)) out.clear();
    return out;
}
