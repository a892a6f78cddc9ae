// PNG encoding speed and size: our encoder beside libpng on the same pictures, and a bare
// deflate of the unfiltered rows as the floor. Counters: bytes (output size) and MB/s of
// picture data.
//
//   PngEncode/vitrane/<image>/none      no filter, zlib's default level (the program's save)
//   PngEncode/libpng/<image>/none       the same settings in libpng
//   PngEncode/zlib/<image>/none         deflate of the filter-0 rows alone
//   PngEncode/vitrane/<image>/adaptive  gpfJust
//   PngEncode/libpng/<image>/adaptive   libpng's own choice among all five filters
//
// Our encoder deflates large pictures on several threads, so Time is wall-clock time and CPU
// counts every thread of the process.
//
// Pictures are generated with a fixed seed; $VITRANE_BENCH_DATA may name a folder holding
// photo.png, photo_rgba.png, sprites.png, palette.png and photo_interlaced.png to use instead.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Palette.h"
#include "ZudPngWriteStream.h"

namespace {

// One benchmark picture, built once and shared by every benchmark of the same name. The bitmap and
// mask feed our encoder. PngRows, PngColorType, Channels and Palette are derived from them by
// PrepareLibpngRows and feed libpng and the bare deflate.
struct TBenchImage {
    TBitmap Bitmap;                 // pf24bit, pf32bit or pf8bit with palette
    std::unique_ptr<TBitmap> Mask;  // alpha as 255 - alpha, for the RGBA picture
    // Set from the picture's name alone, in Image, and never from a loaded file's header. It
    // selects Adam7 in both encoders.
    bool Interlaced = false;
    // libpng's input: RGB, RGBA or palette indices, rows without padding.
    std::vector<std::uint8_t> PngRows;
    // PngColorType and Channels always move together: RGB with 3, RGB_ALPHA with 4, PALETTE with
    // 1. LibpngEncode and Zlib use Channels as the byte count per pixel when stepping through
    // PngRows.
    int PngColorType = PNG_COLOR_TYPE_RGB;
    int Channels = 3;
    // Filled only for pf8bit pictures. LibpngEncode writes a PLTE chunk exactly when this is
    // non-empty.
    std::vector<png_color> Palette;
};

// Smooth detail (sums of waves at several scales) plus sensor-like noise, like a photograph.
void MakePhoto(TBenchImage& img, int w, int h, bool alpha) {
    // A fixed seed keeps the noise the same on every run. The generator is drawn once per channel
    // per pixel in row order, so reordering the loops changes the picture and its compressed size.
    std::mt19937 rng(20240611);
    img.Bitmap.SetPixelFormat(alpha ? pf32bit : pf24bit);
    img.Bitmap.SetSize(w, h);
    // Per-channel wave tables, separable in x and y, so each pixel is 128 plus one column term
    // plus one row term. Each channel gets slightly different frequencies.
    std::vector<float> sx(static_cast<std::size_t>(w) * 3), sy(static_cast<std::size_t>(h) * 3);
    for (int c = 0; c < 3; ++c) {
        const float fx = 0.002f + 0.003f * static_cast<float>(c),
                    fy = 0.0035f - 0.001f * static_cast<float>(c);
        for (int x = 0; x < w; ++x)
            sx[static_cast<std::size_t>(x * 3 + c)] =
                60.f * std::sin(static_cast<float>(x) * fx) +
                20.f * std::sin(static_cast<float>(x) * fx * 7.3f);
        for (int y = 0; y < h; ++y)
            sy[static_cast<std::size_t>(y * 3 + c)] =
                60.f * std::cos(static_cast<float>(y) * fy) +
                15.f * std::sin(static_cast<float>(y) * fy * 11.1f);
    }
    std::uniform_int_distribution<int> noise(-6, 6);
    if (alpha) {
        img.Mask = std::make_unique<TBitmap>();
        img.Mask->SetPixelFormat(pf8bit);
        img.Mask->SetSize(w, h);
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.Bitmap.ScanLine(y);
        const int step = alpha ? 4 : 3;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Example at x=0, y=0: sx is 0 and sy is 60·cos0 + 15·sin0 = 60, so v is 188 plus
                // noise in [-6, 6]. The clamp only matters near the wave extremes, where 128 ± 160
                // leaves the byte range.
                const float v = 128.f + sx[static_cast<std::size_t>(x * 3 + c)] +
                                sy[static_cast<std::size_t>(y * 3 + c)] +
                                static_cast<float>(noise(rng));
                // Bytes are written blue first. PrepareLibpngRows reverses the first three bytes
                // of each pixel to get RGB.
                row[x * step + c] = static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f));
            }
            if (alpha) {
                // Soft-edged blobs: opaque inside, transparent outside, a ramp between.
                const float dx = static_cast<float>(x % 1500) - 750.f,
                            dy = static_cast<float>(y % 1000) - 500.f;
                // The blobs repeat every 1500×1000 pixels, centred at (750, 500) in each tile.
                const float d = std::sqrt(dx * dx + dy * dy);
                // Opacity is 255 for d ≤ 392.5 and 0 for d ≥ 520, with a linear ramp between. For
                // example, d = 456.25 gives a = 127.5, which truncates to 127.
                const float a = std::clamp((520.f - d) * 2.f, 0.f, 255.f);
                // The mask holds the inverse of alpha, so opaque pixels store 0. PrepareLibpngRows
                // and LoadWithLibpng apply the same 255 - x mapping in the other direction.
                img.Mask->ScanLine(y)[x] = static_cast<std::uint8_t>(255 - static_cast<int>(a));
            }
        }
    }
}

// Sprites of gradients and flat colours scattered over a flat key colour.
void MakeSprites(TBenchImage& img) {
    const int w = 2048, h = 2048;
    std::mt19937 rng(77);
    img.Bitmap.SetPixelFormat(pf24bit);
    img.Bitmap.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.Bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // The key colour fills every pixel first. The sprites are then painted over it, with
            // later sprites overwriting earlier ones.
            row[3 * x] = 255;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = 255;
        }
    }
    for (int s = 0; s < 400; ++s) {
        // Sprite sides fall in 16..111. Taking x0 and y0 modulo (w - sw) and (h - sh) keeps every
        // sprite inside the 2048×2048 picture.
        const int sw = 16 + static_cast<int>(rng() % 96), sh = 16 + static_cast<int>(rng() % 96);
        const int x0 = static_cast<int>(rng() % static_cast<unsigned>(w - sw));
        const int y0 = static_cast<int>(rng() % static_cast<unsigned>(h - sh));
        const int r = static_cast<int>(rng() % 256), g = static_cast<int>(rng() % 256),
                  b = static_cast<int>(rng() % 256);
        const bool shaded = rng() % 2 == 0;
        for (int y = 0; y < sh; ++y) {
            std::uint8_t* row = img.Bitmap.ScanLine(y0 + y);
            for (int x = 0; x < sw; ++x) {
                // Elliptic outline, so the key colour shows around each sprite.
                const float ex = (static_cast<float>(x) - sw / 2.f) / (sw / 2.f);
                const float ey = (static_cast<float>(y) - sh / 2.f) / (sh / 2.f);
                // Points outside the inscribed ellipse are skipped, leaving the key colour in the
                // sprite's corners.
                if (ex * ex + ey * ey > 1.f) continue;
                // Shaded sprites get a diagonal ramp of 0..63 added to each channel, capped at
                // 255. Flat sprites keep one colour.
                const int shade = shaded ? (x + y) % 64 : 0;
                row[3 * (x0 + x)] = static_cast<std::uint8_t>(std::min(255, b + shade));
                row[3 * (x0 + x) + 1] = static_cast<std::uint8_t>(std::min(255, g + shade));
                row[3 * (x0 + x) + 2] = static_cast<std::uint8_t>(std::min(255, r + shade));
            }
        }
    }
}

// An 8-bit palette picture: smooth index fields with dithering noise.
void MakePalette(TBenchImage& img) {
    // Each pixel is an index into a 256-entry palette.
    const int w = 3000, h = 2000;
    std::mt19937 rng(4242);
    img.Bitmap.SetPixelFormat(pf8bit);
    img.Bitmap.SetSize(w, h);
    std::vector<TPaletteEntry> pal(256);
    for (int i = 0; i < 256; ++i)
        pal[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                            static_cast<std::uint8_t>((i * 3) & 255),
                                            static_cast<std::uint8_t>(255 - i), 0};
    img.Bitmap.SetPalette(CreatePalette(pal));
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.Bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // v stays within 128 ± 110, that is 18..238. The noise of -2..2 widens this to
            // 16..240, so the clamp to 0..255 does not trigger for this formula.
            const double v = 128 + 70 * std::sin(x * 0.004) * std::cos(y * 0.006) +
                             40 * std::sin((x + y) * 0.001);
            row[x] = static_cast<std::uint8_t>(
                std::clamp(static_cast<int>(v) + static_cast<int>(rng() % 5) - 2, 0, 255));
        }
    }
}

// libpng's view of a bitmap: rows without padding, RGB order, alpha merged.
void PrepareLibpngRows(TBenchImage& img) {
    // Packs each row to exactly width × Channels bytes with no padding. LibpngEncode and Zlib
    // compute row offsets on that assumption.
    const int w = img.Bitmap.GetWidth(), h = img.Bitmap.GetHeight();
    const TPixelFormat f = img.Bitmap.GetPixelFormat();
    if (f == pf8bit) {
        img.PngColorType = PNG_COLOR_TYPE_PALETTE;
        img.Channels = 1;
        // The bitmap's palette is copied in entry order, so pixel indices keep their meaning in
        // libpng's PLTE.
        for (const auto& e : img.Bitmap.GetPalette()->Entries)
            img.Palette.push_back({e.peRed, e.peGreen, e.peBlue});
    } else {
        img.PngColorType = img.Mask ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        img.Channels = img.Mask ? 4 : 3;
    }
    img.PngRows.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                       static_cast<std::size_t>(img.Channels));
    std::uint8_t* out = img.PngRows.data();
    // For pf32bit the fourth byte of each bitmap pixel is skipped. Alpha comes only from the mask.
    const int step = f == pf32bit ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = img.Bitmap.ScanLine(y);
        if (f == pf8bit) {
            std::memcpy(out, row, static_cast<std::size_t>(w));
            out += w;
            continue;
        }
        for (int x = 0; x < w; ++x) {
            *out++ = row[x * step + 2];
            *out++ = row[x * step + 1];
            *out++ = row[x * step];
            // Undoes the mask's inversion. A mask byte of 0 becomes alpha 255.
            if (img.Mask) *out++ = static_cast<std::uint8_t>(255 - img.Mask->ScanLine(y)[x]);
        }
    }
}

// Loads a PNG with libpng into the bitmap (and mask); false when the file is not there.
bool LoadWithLibpng(const std::string& path, TBenchImage& img) {
    // The file is opened only to test that it exists; the bytes are read through the ifstream. A
    // missing file or a failed read returns false, and Image then generates the picture instead.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::fclose(f);
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool palette = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    // Palette files without alpha keep their indices and colour map, 3 bytes per entry. Palette
    // files with alpha fall through to the BGRA path and become 32-bit pictures with a mask.
    if (palette && !alpha) {
        image.format = PNG_FORMAT_RGB_COLORMAP;
        std::vector<std::uint8_t> idx(PNG_IMAGE_SIZE(image));
        std::vector<std::uint8_t> cmap(PNG_IMAGE_COLORMAP_SIZE(image));
        // A row stride of 0 asks libpng for tightly packed rows. The copy loops below index the
        // buffers as w bytes, or w × step bytes, per row.
        if (!png_image_finish_read(&image, nullptr, idx.data(), 0, cmap.data())) return false;
        img.Bitmap.SetPixelFormat(pf8bit);
        img.Bitmap.SetSize(w, h);
        std::vector<TPaletteEntry> pal;
        for (unsigned i = 0; i < image.colormap_entries; ++i)
            pal.push_back({cmap[3 * i], cmap[3 * i + 1], cmap[3 * i + 2], 0});
        img.Bitmap.SetPalette(CreatePalette(pal));
        for (int y = 0; y < h; ++y)
            std::memcpy(img.Bitmap.ScanLine(y),
                        &idx[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)],
                        static_cast<std::size_t>(w));
        return true;
    }
    // BGR and BGRA match the bitmap's blue-first byte order, so each row can be copied with a
    // single memcpy.
    image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return false;
    img.Bitmap.SetPixelFormat(alpha ? pf32bit : pf24bit);
    img.Bitmap.SetSize(w, h);
    const int step = alpha ? 4 : 3;
    if (alpha) {
        img.Mask = std::make_unique<TBitmap>();
        img.Mask->SetPixelFormat(pf8bit);
        img.Mask->SetSize(w, h);
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = &px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) *
                                     static_cast<std::size_t>(step)];
        std::memcpy(img.Bitmap.ScanLine(y), in,
                    static_cast<std::size_t>(w) * static_cast<std::size_t>(step));
        if (alpha)
            for (int x = 0; x < w; ++x)
                img.Mask->ScanLine(y)[x] = static_cast<std::uint8_t>(255 - in[4 * x + 3]);
    }
    return true;
}

// Builds each picture on first request and caches it for the rest of the process. Both encoders
// and the deflate therefore see identical pixels and share the cost of building them once.
// operator[] inserts an empty slot, which the null test detects.
TBenchImage& Image(const std::string& name) {
    static std::map<std::string, std::unique_ptr<TBenchImage>> cache;
    auto& slot = cache[name];
    if (slot) return *slot;
    slot = std::make_unique<TBenchImage>();
    TBenchImage& img = *slot;
    img.Interlaced = name == "photo_interlaced";
    const char* dir = std::getenv("VITRANE_BENCH_DATA");
    // A file from VITRANE_BENCH_DATA takes priority. Without the variable, or when loading fails,
    // the generator for the name runs. "photo_interlaced" then gets the same pixels as "photo" and
    // differs only in the Interlaced flag.
    if (!(dir && LoadWithLibpng(std::string(dir) + "/" + name + ".png", img))) {
        if (name == "photo" || name == "photo_interlaced") MakePhoto(img, 6000, 4000, false);
        if (name == "photo_rgba") MakePhoto(img, 6000, 4000, true);
        if (name == "sprites") MakeSprites(img);
        if (name == "palette") MakePalette(img);
    }
    // Runs for loaded and generated pictures alike, so the libpng and zlib inputs always match the
    // bitmap.
    PrepareLibpngRows(img);
    return img;
}

void Report(benchmark::State& state, const TBenchImage& img, std::size_t bytes) {
    // Output size from the last iteration. Every iteration encodes the same input with the same
    // settings.
    state.counters["bytes"] = static_cast<double>(bytes);
    const double pixels = static_cast<double>(img.Bitmap.GetWidth()) * img.Bitmap.GetHeight();
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides by the
    // time. Example: 24 megapixels (6000×4000) at 0.5 s per iteration reports 48 MPix/s.
    state.counters["MPix/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Vitrane(benchmark::State& state, const std::string& name, bool adaptive) {
    TBenchImage& img = Image(name);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new encoder and output stream are built on every iteration, so their setup is part of
        // the timed work.
        TZUDPNGWriteStream e;
        e.FilterType = adaptive ? TZUDPNGFilterType::gpfJust : TZUDPNGFilterType::gpfNone;
        e.InterlaceType =
            img.Interlaced ? TZUDPNGInterlaceType::gptAdam7 : TZUDPNGInterlaceType::gptNone;
        // Null for pictures without a mask.
        e.AlphaMask = img.Mask.get();
        TMemoryStream out;
        e.SaveToStream(img.Bitmap, out);
        bytes = static_cast<std::size_t>(out.GetSize());
        // Keeps the encoded buffer observable so the encode cannot be optimised away.
        benchmark::DoNotOptimize(out.Memory());
    }
    Report(state, img, bytes);
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the vector passed to png_set_write_fn, so all chunks are appended to one
    // growing buffer.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// There is nothing to flush when writing into memory.
void FlushNothing(png_structp) {}

std::size_t LibpngEncode(const TBenchImage& img, bool adaptive) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The structures are freed and 0 is returned,
    // which Libpng turns into a skipped benchmark.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    const auto w = static_cast<png_uint_32>(img.Bitmap.GetWidth()),
               h = static_cast<png_uint_32>(img.Bitmap.GetHeight());
    png_set_IHDR(png, info, w, h, 8, img.PngColorType,
                 img.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!img.Palette.empty())
        png_set_PLTE(png, info, img.Palette.data(), static_cast<int>(img.Palette.size()));
    // PNG_ALL_FILTERS lets libpng choose among the five filters for each row. PNG_FILTER_NONE
    // matches our encoder's gpfNone run.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, adaptive ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
    // Uses zlib's default level, the same level as the Zlib floor.
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
    png_write_info(png, info);
    std::vector<png_bytep> rows(h);
    const std::size_t stride = w * static_cast<std::size_t>(img.Channels);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = const_cast<png_bytep>(img.PngRows.data() + y * stride);
    // When the header asks for Adam7, png_write_image runs the interlace passes itself over these
    // full rows.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void Libpng(benchmark::State& state, const std::string& name, bool adaptive) {
    TBenchImage& img = Image(name);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = LibpngEncode(img, adaptive);
    // Only the last iteration's result is checked. Since every iteration encodes the same input,
    // one failure means they all fail.
    if (bytes == 0) state.SkipWithError("libpng failed");
    Report(state, img, bytes);
}

// The floor: deflate of filter-0 rows at zlib's default level, no PNG framing.
void Zlib(benchmark::State& state, const std::string& name) {
    TBenchImage& img = Image(name);
    const std::size_t stride =
        static_cast<std::size_t>(img.Bitmap.GetWidth()) * static_cast<std::size_t>(img.Channels);
    // Byte 0 of the row buffer stays 0, the PNG filter-type byte for "none", so the deflated
    // stream matches a filter-0 PNG's data without any chunks. The 64 KiB output buffer is reused
    // each time; only the byte counts are kept.
    std::vector<std::uint8_t> row(stride + 1, 0), out(1 << 16);
    std::size_t bytes = 0;
    for (auto _ : state) {
        z_stream s{};
        deflateInit(&s, Z_DEFAULT_COMPRESSION);
        bytes = 0;
        for (int y = 0; y < img.Bitmap.GetHeight(); ++y) {
            std::memcpy(row.data() + 1, img.PngRows.data() + static_cast<std::size_t>(y) * stride,
                        stride);
            s.next_in = row.data();
            s.avail_in = static_cast<uInt>(row.size());
            // Drains the output until deflate has taken the whole row. With Z_NO_FLUSH, most calls
            // produce little or no output.
            while (s.avail_in > 0) {
                s.next_out = out.data();
                s.avail_out = static_cast<uInt>(out.size());
                deflate(&s, Z_NO_FLUSH);
                bytes += out.size() - s.avail_out;
            }
        }
        int r = Z_OK;
        do {
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            r = deflate(&s, Z_FINISH);
            bytes += out.size() - s.avail_out;
        } while (r == Z_OK);
        deflateEnd(&s);
    }
    Report(state, img, bytes);
}

// Registration runs during static initialisation. Each name is captured by value, because the
// loop's string ends with each iteration while the benchmarks run later.
const bool registered = [] {
    for (const char* name : {"photo", "photo_rgba", "sprites", "palette", "photo_interlaced"}) {
        const std::string n = name;
        for (const bool adaptive : {false, true}) {
            const std::string mode = adaptive ? "adaptive" : "none";
            benchmark::RegisterBenchmark(
                ("PngEncode/vitrane/" + n + "/" + mode).c_str(),
                [n, adaptive](benchmark::State& s) { Vitrane(s, n, adaptive); })
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
            benchmark::RegisterBenchmark(
                ("PngEncode/libpng/" + n + "/" + mode).c_str(),
                [n, adaptive](benchmark::State& s) { Libpng(s, n, adaptive); })
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
        }
        // The floor deflates rows in plain order with no interlacing. For the interlaced picture
        // it would simply repeat the non-interlaced measurement.
        if (n != "photo_interlaced")
            benchmark::RegisterBenchmark(("PngEncode/zlib/" + n + "/none").c_str(),
                                         [n](benchmark::State& s) { Zlib(s, n); })
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
    }
    return true;
}();

}  // namespace
