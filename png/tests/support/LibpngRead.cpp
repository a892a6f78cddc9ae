/*
 * Feeds a PNG held in memory to libpng, copies out the rows it decodes, and finds the conformance
 * suite through environment variables. LibpngReadRows makes LibpngKeepMessage the error handler,
 * with a std::string as the error pointer, and LibpngReadFromMemory the reader over a TLibpngInput
 * cursor. Any libpng error stores its text and longjmps back to the caller's setjmp, which frees
 * the structs and returns only the message. LibpngReadFile loads a file's bytes and hands them on.
 */
#include "LibpngRead.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

void LibpngReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<TLibpngInput*>(png_get_io_ptr(png));
    // Read never passes size(), so the subtraction cannot wrap. For 10 bytes with Read at 8, a
    // request for 4 exceeds the 2 left, and png_error jumps away before the memcpy.
    if (length > in->Bytes->size() - in->Read) png_error(png, "read past the end");
    std::memcpy(out, in->Bytes->data() + in->Read, length);
    in->Read += length;
}

void LibpngKeepMessage(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // The handler must not return, because libpng cannot continue after an error. Passing 1 makes
    // the caller's setjmp return non-zero and take its failure branch.
    png_longjmp(png, 1);
}

TLibpngRows LibpngReadRows(const std::vector<std::uint8_t>& file, int transforms) {
    TLibpngRows out;
    std::string message = "libpng failed";
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, LibpngKeepMessage, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        out.Error = "libpng: no memory";
        return out;
    }
    TLibpngInput input{&file};
    // The failure branch returns a fresh result, so a refused file carries only Error and leaves
    // every other field at its default.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        TLibpngRows failed;
        failed.Error = message;
        return failed;
    }
    png_set_read_fn(png, &input, LibpngReadFromMemory);
    png_read_png(png, info, transforms, nullptr);
    out.Width = static_cast<int>(png_get_image_width(png, info));
    out.Height = static_cast<int>(png_get_image_height(png, info));
    out.Channels = png_get_channels(png, info);
    out.BitDepth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    // Rows are copied because the row memory belongs to info and is freed with it on the next
    // line.
    for (int y = 0; y < out.Height; ++y) out.Rows.emplace_back(rows[y], rows[y] + rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

TLibpngRows LibpngReadFile(const std::filesystem::path& path, int transforms) {
    // An unreadable path yields no bytes. libpng then fails reading the signature with "read past
    // the end".
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return LibpngReadRows(bytes, transforms);
}

std::filesystem::path PngSuiteDir() {
    // An empty variable counts as unset.
    if (const char* env = std::getenv("VITRANE_PNGSUITE"); env && *env) return env;
    return VITRANE_DEFAULT_PNGSUITE;
}

bool PngSuiteRequired() {
    const char* env = std::getenv("VITRANE_REQUIRE_TESTDATA");
    // Only the exact text "1" counts. Values such as "true" do not.
    return env && std::string(env) == "1";
}
