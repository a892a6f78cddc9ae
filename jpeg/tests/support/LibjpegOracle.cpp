/*
 * Drives libjpeg directly to make reference files and reference decodes for the adapter's tests,
 * and parses the marker layout of JPEG bytes. Both codec wrappers install FailHard as the error
 * exit, so a libjpeg error aborts the test process with the library's message instead of
 * returning. Encoding writes into a memory buffer managed by libjpeg, which is copied into a
 * vector and then freed; decoding reads straight from the caller's vector. The generators build
 * TRaster pictures in the interleaved, top-row-first layout that both wrappers hand to libjpeg one
 * scanline at a time.
 */
#include "support/LibjpegOracle.h"

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace {
// Fixtures are valid by construction; a codec error here is a broken test, so it stops hard.
void FailHard(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::fprintf(stderr, "libjpeg oracle failed: %s\n", text);
    std::abort();
}
}  // namespace

std::vector<std::uint8_t> EncodeWithLibjpeg(const TRaster& raster, const TEncodeOptions& options) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    // Replaces the standard handler, which would end the process through exit, so that errors go
    // through FailHard's message and abort.
    err.error_exit = FailHard;
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // libjpeg allocates and grows the output buffer itself and reports its final size in outSize
    // after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(raster.Width);
    cinfo.image_height = static_cast<JDIMENSION>(raster.Height);
    cinfo.input_components = raster.Components;
    // Any component count other than 1 or 4 is encoded as RGB.
    cinfo.in_color_space = raster.Components == 1   ? JCS_GRAYSCALE
                           : raster.Components == 4 ? JCS_CMYK
                                                    : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set before this call.
    // Every setting after it overrides one of the defaults.
    jpeg_set_defaults(&cinfo);
    // The TRUE forces baseline-compatible quantization values, so each table entry fits in 8 bits.
    if (!options.DefaultQuality) jpeg_set_quality(&cinfo, options.Quality, TRUE);
    if (options.FullChroma)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (options.Progressive) jpeg_simple_progression(&cinfo);
    // 0 writes no restart markers.
    cinfo.restart_in_rows = options.RestartRows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The row pointer type is not const, so the cast is needed to pass the raster's rows.
        JSAMPROW row = const_cast<JSAMPROW>(raster.Pixel(0, static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    // The buffer came from libjpeg's allocation, so it is released with free after its bytes have
    // been copied.
    std::free(out);
    return bytes;
}

TOracleDecode DecodeWithLibjpeg(const std::vector<std::uint8_t>& bytes,
                                const TDecodeOptions& options) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = FailHard;
    // Silences warnings and trace output, which would otherwise go to stderr.
    err.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.do_block_smoothing = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    // Colour sources are converted to RGB on output, and grayscale stays one component.
    if (cinfo.jpeg_color_space != JCS_GRAYSCALE) cinfo.out_color_space = JCS_RGB;
    if (options.Quantize) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
    }
    jpeg_start_decompress(&cinfo);
    TOracleDecode result;
    result.Raster.Width = static_cast<int>(cinfo.output_width);
    result.Raster.Height = static_cast<int>(cinfo.output_height);
    // A quantized decode writes one palette index per pixel, whatever the colour count of the
    // source.
    result.Raster.Components = options.Quantize ? 1 : cinfo.output_components;
    result.Raster.Samples.resize(static_cast<std::size_t>(result.Raster.Width) *
                                 result.Raster.Height * result.Raster.Components);
    // The colormap only exists after jpeg_start_decompress. Each component row holds
    // actual_number_of_colors entries.
    if (options.Quantize)
        for (int c = 0; c < cinfo.out_color_components; ++c)
            result.Colormap.emplace_back(cinfo.colormap[c],
                                         cinfo.colormap[c] + cinfo.actual_number_of_colors);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.Raster.Pixel(0, static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return result;
}

std::vector<TSegment> SegmentsUpToFirstScan(const std::vector<std::uint8_t>& bytes) {
    std::vector<TSegment> segments;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        throw std::runtime_error("no SOI");
    std::size_t at = 2;
    // Each step needs the two marker bytes and the two length bytes. The length counts its own two
    // bytes, so FF DB 00 43 gives a length of 67, a payload of 65 bytes and a next segment 69
    // bytes further on.
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) throw std::runtime_error("marker expected");
        TSegment s;
        s.Marker = bytes[at + 1];
        s.Offset = at;
        const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size())
            throw std::runtime_error("bad segment length");
        s.Payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        segments.push_back(s);
        // Stops at SOS, because the entropy-coded data that follows has no length field to step
        // over.
        if (s.Marker == 0xDA) return segments;
        at += 2 + length;
    }
    // Reached when the bytes end before an SOS is found.
    throw std::runtime_error("no SOS");
}

std::vector<std::size_t> ScanOffsets(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::size_t> offsets;
    // Checks every byte pair. Inside scan data a 0xFF byte is followed by 0x00 or a restart
    // marker, so 0xFF 0xDA there marks a real scan header.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) offsets.push_back(i);
    return offsets;
}

TRaster Quadrants(int width, int height) {
    TRaster r{width, height, 3, {}};
    r.Samples.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The right and bottom halves begin at width / 2 and height / 2, so an odd side of 37
            // gives the left part 18 columns and the right part 19.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            std::uint8_t* p = r.Pixel(x, y);
            p[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
            p[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
            p[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
        }
    return r;
}

TRaster Noise(int width, int height, int components, unsigned seed) {
    TRaster r{width, height, components, {}};
    r.Samples.resize(static_cast<std::size_t>(width) * height * components);
    std::mt19937 random(seed);
    // Each sample keeps only the low 8 bits of a generator output. The same seed yields the same
    // picture and therefore the same reference bytes.
    for (auto& s : r.Samples) s = static_cast<std::uint8_t>(random());
    return r;
}

TRaster GrayRamp(int width, int height) {
    TRaster r{width, height, 1, {}};
    r.Samples.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *r.Pixel(x, y) = static_cast<std::uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
    return r;
}
