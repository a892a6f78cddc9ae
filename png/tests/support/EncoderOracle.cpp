/*
 * Looks at encoded PNG bytes using only zlib, libpng and the external pngcheck tool. The bytes are
 * split into length/type/data/CRC records after the signature, with each CRC recomputed by zlib.
 * The IDAT payloads are joined and inflated back into filtered rows. Separately, libpng decodes
 * the whole file into 8-bit RGBA, which is compared with the layout ExpectedRgba builds from a
 * bitmap and mask. Errors raised inside libpng longjmp back to Decode, which returns false, while
 * zlib and signature problems fail the running test through ADD_FAILURE.
 */
#include "EncoderOracle.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace oracle {

// Copies the whole content from offset 0, whatever the stream's current position.
std::vector<std::uint8_t> BytesOf(TMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.GetSize()};
}

namespace {
// PNG stores chunk lengths and CRCs big-endian.
std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
}  // namespace

std::vector<TChunk> SplitChunks(const std::vector<std::uint8_t>& file) {
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<TChunk> chunks;
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t pos = 8;
    // Each chunk has 12 bytes of overhead: a 4-byte length, a 4-byte type and a 4-byte CRC. The
    // loop runs while at least an empty chunk still fits.
    while (pos + 12 <= file.size()) {
        const std::uint32_t length = BE32(&file[pos]);
        // A chunk whose declared data runs past the end stops the split without failing the test.
        if (pos + 12 + length > file.size()) break;
        TChunk c;
        c.Type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        c.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
        // The CRC covers the type and the data but not the length. For an empty IEND it covers
        // just the 4 type bytes.
        const uLong crc = crc32(0, &file[pos + 4], 4 + length);
        c.CrcOk = crc == BE32(&file[pos + 8 + length]);
        chunks.push_back(std::move(c));
        pos += 12 + length;
    }
    return chunks;
}

std::vector<std::string> ChunkTypes(const std::vector<TChunk>& chunks) {
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.Type);
    return types;
}

const TChunk* FindChunk(const std::vector<TChunk>& chunks, const std::string& type) {
    for (const auto& c : chunks)
        if (c.Type == type) return &c;
    return nullptr;
}

std::vector<std::uint8_t> InflateStream(const std::vector<std::uint8_t>& z) {
    std::vector<std::uint8_t> out;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return out;
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    std::uint8_t buf[16384];
    int r = Z_OK;
    // Output is collected 16 KiB at a time until inflate returns anything other than Z_OK.
    // Z_STREAM_END is success, and a truncated stream ends the loop with an error code instead.
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (r == Z_OK);
    // The leftover input count is read before inflateEnd, so trailing bytes after the stream end
    // can be reported.
    const uInt left = s.avail_in;
    inflateEnd(&s);
    if (r != Z_STREAM_END)
        ADD_FAILURE() << "the zlib stream does not inflate to its end: " << r;
    else if (left != 0)
        ADD_FAILURE() << left << " bytes after the end of the zlib stream";
    return out;
}

std::vector<std::uint8_t> InflateImageData(const std::vector<TChunk>& chunks) {
    std::vector<std::uint8_t> z;
    // Only IDAT payloads are joined, in file order. Chunks between them are skipped, so the zlib
    // stream is checked as one piece.
    for (const auto& c : chunks)
        if (c.Type == "IDAT") z.insert(z.end(), c.Data.begin(), c.Data.end());
    return InflateStream(z);
}

namespace {
// Cursor over the file for libpng's read callback, which also holds the last error or warning.
// File is not owned.
struct TReader {
    const std::vector<std::uint8_t>* File;
    std::size_t Pos = 0;
    std::string Message;
};

void ReadData(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<TReader*>(png_get_io_ptr(png));
    // A read past the end goes through png_error to OnError, so a truncated file ends as a false
    // result and nothing is copied from outside the vector.
    if (r->Pos + length > r->File->size()) png_error(png, "read past the end");
    std::memcpy(out, r->File->data() + r->Pos, length);
    r->Pos += length;
}
void OnError(png_structp png, png_const_charp msg) {
    static_cast<TReader*>(png_get_error_ptr(png))->Message = msg;
    // OnError must not return to libpng, so it jumps back to the setjmp in Decode.
    png_longjmp(png, 1);
}
void OnWarning(png_structp png, png_const_charp msg) {
    // Warnings only record their text and decoding goes on. A later warning or error replaces the
    // text.
    static_cast<TReader*>(png_get_error_ptr(png))->Message = std::string("warning: ") + msg;
}

// Everything libpng touches lives here, so the longjmp crosses only trivial frames.
bool Decode(TReader& reader, TDecoded& d) {
    // The reader is registered as the error pointer so that OnError and OnWarning can reach
    // Message.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // setjmp returns non-zero only when OnError jumps here. The structs are freed and false is
    // returned, leaving the fields in d as far as they were filled.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadData);
    png_read_info(png, info);
    d.Width = static_cast<int>(png_get_image_width(png, info));
    d.Height = static_cast<int>(png_get_image_height(png, info));
    d.BitDepth = png_get_bit_depth(png, info);
    d.ColorType = png_get_color_type(png, info);
    d.Interlace = png_get_interlace_type(png, info);
    // Together with the calls below, every color type and depth ends as 8-bit RGBA. A filler of
    // 0xFF is added after the color only where there is no alpha, and interlace handling makes
    // png_read_image run all seven passes into full rows.
    png_set_expand(png);  // palette to RGB, low gray to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The product is taken in size_t. Each row pointer is set width * 4 bytes apart, matching the
    // 4 bytes per pixel the transforms produce.
    d.Rgba.assign(static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height) * 4, 0);
    rows.resize(static_cast<std::size_t>(d.Height));
    for (int y = 0; y < d.Height; ++y)
        rows[static_cast<std::size_t>(y)] =
            d.Rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width) * 4;
    png_read_image(png, rows.data());
    // Reading to the end also checks the chunks after the image data, so a bad CRC or truncation
    // there still makes the decode fail.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}
}  // namespace

TDecoded DecodeWithLibpng(const std::vector<std::uint8_t>& file) {
    TDecoded d;
    TReader reader{&file, 0, {}};
    // Message is copied even when decoding succeeds, so a warning is still visible to the caller.
    d.Ok = Decode(reader, d);
    d.Message = reader.Message;
    return d;
}

std::vector<std::uint8_t> ExpectedRgba(const TBitmap& bitmap, const TBitmap* mask) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x) {
            const TColor c = bitmap.GetPixel(x, y);
            out.push_back(static_cast<std::uint8_t>(GetRValue(c)));
            out.push_back(static_cast<std::uint8_t>(GetGValue(c)));
            out.push_back(static_cast<std::uint8_t>(GetBValue(c)));
            // The mask byte is inverted: a mask of 0 gives alpha 255 and a mask of 255 gives 0. It
            // is read as one byte per pixel from the row.
            out.push_back(mask ? static_cast<std::uint8_t>(255 - mask->ScanLine(y)[x]) : 255);
        }
    return out;
}

TPngCheck RunPngCheck(const std::vector<std::uint8_t>& file) {
    TPngCheck result;
    const char* binary = "/usr/bin/pngcheck";
    if (!std::filesystem::exists(binary)) {
        // If pngcheck is neither at the fixed path nor on PATH, Available stays false and the
        // caller can skip its check.
        if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) return result;
        binary = "pngcheck";
    }
    result.Available = true;
    char name[] = "/tmp/vitrane-encoder-XXXXXX";
    // mkstemp fills in the XXXXXX with a unique name. Its descriptor is closed and the file is
    // written again through ofstream.
    const int fd = mkstemp(name);
    if (fd < 0) return result;
    ::close(fd);
    {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    // The file name is wrapped in single quotes and stderr is merged, so Output holds everything
    // pngcheck printed.
    const std::string command = std::string(binary) + " -v '" + name + "' 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) result.Output += buf;
        // Ok is true only when pclose reports a zero status from the command.
        result.Ok = pclose(pipe) == 0;
    }
    // The temporary file is removed whether or not the pipe opened.
    std::remove(name);
    return result;
}

}  // namespace oracle
