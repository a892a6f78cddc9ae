// PNG decoding speed: our decoder (with its default inflater, and with zlib's where that is not
// the default, and on one thread), libpng producing the same layout, and zlib and ISA-L alone
// inflating the file's image data (the floors), each over the same file already in memory.
//
// Images come from $VITRANE_BENCH_DATA (photo.png, photo_rgba.png, sprites.png, palette.png,
// rgb16.png, adam7.png) or are generated once and written by libpng at its defaults.
// Layout for the peer: 24-bit BGR for truecolour (alpha kept as a fourth byte where the file has
// it, which we split into the alpha bitmap), 8-bit indices for the palette image, rows padded to
// 4 bytes, zero-filled like a fresh bitmap.
//
// A new bitmap's pages are mapped in by a helper thread, so Time is wall-clock time and CPU
// counts every thread of the process.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ThreadBudget.h"
#include "ZlibInflate.h"
#include "ZudPng.h"

#if VITRANE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {
using TBytes = std::vector<std::uint8_t>;

// A 64-bit linear congruential generator with a fixed seed, so every generated image is identical
// from run to run; Next returns the top 31 bits of the state.
struct TRandom {
    std::uint64_t State = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next() {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(State >> 33);
    }
};

// libpng write callback: appends each block to the TBytes passed as the io pointer.
void WriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<TBytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// There is nothing to flush, since the output goes to memory.
void FlushFn(png_structp) {}

// Encodes tightly packed rows with libpng at its default compression and filters. rows must hold
// exactly h rows of equal length, since the row size is derived as rows.size() / h.
TBytes Encode(int w, int h, int depth, int colorType, bool interlace, const TBytes& rows,
              int paletteSize = 0) {
    TBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by a longjmp to this point; the structures are freed and the error
    // becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    png_set_write_fn(png, &out, WriteFn, FlushFn);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
                 colorType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Synthetic palette: entry i has red i, green (i * 7) & 255 and blue 255 - i, so entry 2 is
    // (2, 14, 253).
    for (int i = 0; i < paletteSize; ++i)
        palette.push_back({static_cast<png_byte>(i), static_cast<png_byte>((i * 7) & 255),
                           static_cast<png_byte>(255 - i)});
    // With paletteSize 0 no PLTE chunk is written, as the truecolour images need none.
    if (paletteSize) png_set_PLTE(png, info, palette.data(), paletteSize);
    png_write_info(png, info);
    const std::size_t rowBytes = rows.size() / static_cast<std::size_t>(h);
    std::vector<png_bytep> ptrs(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        ptrs[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(rows.data() + rowBytes * static_cast<std::size_t>(y));
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A smooth picture with fine noise, which filters and compresses like a photograph.
int PhotoSample(int x, int y, int c, TRandom& rng) {
    // Two slow waves per channel, offset by c, around 128; their amplitudes add up to at most 100,
    // so before noise the value stays within 28 to 228.
    const double v = 128 + 60 * std::sin(x * 0.0031 + c) * std::cos(y * 0.0023 - c) +
                     40 * std::sin((x + y) * 0.011 + 2 * c);
    // Adds noise of -4 to +4 and clamps the result to a byte.
    return std::clamp(static_cast<int>(v) + static_cast<int>(rng.Next() % 9) - 4, 0, 255);
}

TBytes MakePhoto(int w, int h, int channels, bool interlace) {
    TRandom rng;
    TBytes rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                static_cast<std::size_t>(channels));
    std::size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                rows[i++] = static_cast<std::uint8_t>(
                    c == 3 ? ((x / 64 + y / 64) % 3 == 0 ? 128 : 255) : PhotoSample(x, y, c, rng));
    // Bit depth 8; four channels select RGBA, otherwise RGB.
    return Encode(w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, interlace,
                  rows);
}

TBytes MakeSprites() {
    const int w = 2048, h = 2048;
    TRandom rng;
    TBytes rows(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rows.size(); i += 3)
        rows[i] = 255, rows[i + 1] = 0, rows[i + 2] = 255;  // key colour
    for (int s = 0; s < 400; ++s) {
        // Origins stay below 2048 - 64, so each 48 x 48 sprite fits inside the sheet; sprites may
        // overlap.
        const int x0 = static_cast<int>(rng.Next() % (w - 64)),
                  y0 = static_cast<int>(rng.Next() % (h - 64));
        for (int y = y0; y < y0 + 48; ++y)
            for (int x = x0; x < x0 + 48; ++x)
                for (int c = 0; c < 3; ++c)
                    rows[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3 +
                         static_cast<std::size_t>(c)] =
                        static_cast<std::uint8_t>(PhotoSample(x * 8, y * 8, c, rng));
    }
    return Encode(w, h, 8, PNG_COLOR_TYPE_RGB, false, rows);
}

TBytes MakePalette() {
    const int w = 3000, h = 2000;
    TRandom rng;
    TBytes rows(static_cast<std::size_t>(w) * h);
    std::size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[i++] = static_cast<std::uint8_t>(PhotoSample(x, y, 0, rng) & 0xF8);
    return Encode(w, h, 8, PNG_COLOR_TYPE_PALETTE, false, rows, 256);
}

TBytes MakeRgb16() {
    const int w = 3000, h = 2000;
    TRandom rng;
    TBytes rows(static_cast<std::size_t>(w) * h * 6);
    std::size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Multiplying by 257 spreads a byte over 16 bits (255 becomes 65535), and the
                // added 0 to 63 puts noise in the low bits.
                const int v = PhotoSample(x, y, c, rng) * 257 + static_cast<int>(rng.Next() % 64);
                // The high byte goes first, as PNG stores 16-bit samples; min caps the high byte
                // at 255 when the noise pushes v past 65535.
                rows[i++] = static_cast<std::uint8_t>(std::min(v, 65535) >> 8);
                rows[i++] = static_cast<std::uint8_t>(v);
            }
    return Encode(w, h, 16, PNG_COLOR_TYPE_RGB, false, rows);
}

const TBytes& Image(const std::string& name) {
    // Each image is read or generated once per process; std::map keeps the returned references
    // valid as entries are added.
    static std::map<std::string, TBytes> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    TBytes bytes;
    // A file from the data directory is used first; a missing or empty file falls back to
    // generating the image.
    if (const char* dir = std::getenv("VITRANE_BENCH_DATA"); dir && *dir) {
        std::ifstream in(std::string(dir) + "/" + name + ".png", std::ios::binary);
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An unknown name stays empty and is cached that way.
    if (bytes.empty()) {
        if (name == "photo")
            bytes = MakePhoto(6000, 4000, 3, false);
        else if (name == "photo_rgba")
            bytes = MakePhoto(4000, 3000, 4, false);
        else if (name == "sprites")
            bytes = MakeSprites();
        else if (name == "palette")
            bytes = MakePalette();
        else if (name == "rgb16")
            bytes = MakeRgb16();
        else if (name == "adam7")
            bytes = MakePhoto(3000, 2000, 3, true);
    }
    return cache.emplace(name, std::move(bytes)).first->second;
}

// PNG chunk lengths are big-endian.
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

struct TIdatInfo {
    TBytes Compressed;
    std::size_t RawSize = 0;  // inflated size (filter bytes included)
};

const TIdatInfo& Idat(const std::string& name) {
    static std::map<std::string, TIdatInfo> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    const TBytes& f = Image(name);
    TIdatInfo info;
    // Chunks start after the 8-byte signature, and each one is length, type, data and CRC, 12
    // bytes plus its data; all IDAT data are joined into one zlib stream.
    for (std::size_t p = 8; p + 12 <= f.size();) {
        const std::uint32_t len = Be32(&f[p]);
        if (std::memcmp(&f[p + 4], "IDAT", 4) == 0)
            info.Compressed.insert(info.Compressed.end(),
                                   f.begin() + static_cast<std::ptrdiff_t>(p + 8),
                                   f.begin() + static_cast<std::ptrdiff_t>(p + 8 + len));
        p += 12 + len;
    }
    // The buffer starts at 16 times the file size plus 1 MiB and doubles on Z_BUF_ERROR, because
    // uncompress needs room for the whole output at once; any other error aborts.
    TBytes out(f.size() * 16 + (1 << 20));
    uLongf size = 0;
    for (;;) {
        size = static_cast<uLongf>(out.size());
        const int r = uncompress(out.data(), &size, info.Compressed.data(),
                                 static_cast<uLong>(info.Compressed.size()));
        if (r == Z_OK) break;
        if (r != Z_BUF_ERROR) throw std::runtime_error("inflate failed");
        out.resize(out.size() * 2);
    }
    // Example: the generated 6000 x 4000 RGB photo inflates to (1 + 18000) * 4000 = 72,004,000
    // bytes, one filter byte per row.
    info.RawSize = size;
    return cache.emplace(name, std::move(info)).first->second;
}

void Vitrane(benchmark::State& state, const std::string& name, TInflater inflater,
             int threads = 0) {
    const TBytes& file = Image(name);
    // 0: the machine's cores, as the window and a one-file batch run have them.
    std::optional<TThreadBudgetScope> budget;
    // A positive count limits this benchmark's helper threads through a budget scope that lasts to
    // the end of the function.
    if (threads > 0) budget.emplace(threads);
    const TInflater saved = CurrentInflater();
    SelectInflater(inflater);
    // The previous inflater is put back when the function returns or throws, so the other
    // benchmarks see the default.
    struct TRestore {
        TInflater Saved;
        ~TRestore() { SelectInflater(Saved); }
    } restore{saved};
    TMemoryStream stream;
    // The file is copied into the stream once; each iteration rewinds the stream and decodes
    // afresh.
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    for (auto _ : state) {
        stream.SetPosition(0);
        TZUDPNG png;
        png.LoadFromStream(stream);
        // Touching the first row keeps the decode from being optimised away.
        benchmark::DoNotOptimize(png.Bitmap().ScanLine(0));
    }
    // Throughput counts the inflated image data, the same figure for every decoder of this file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Idat(name).RawSize));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

struct TReader {
    const TBytes* Data;
    std::size_t Pos = 0;
};
void ReadFn(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<TReader*>(png_get_io_ptr(png));
    // A read past the end raises a libpng error, which longjmps to the handler in LibpngOnce.
    if (r->Pos + n > r->Data->size()) png_error(png, "eof");
    std::memcpy(out, r->Data->data() + r->Pos, n);
    r->Pos += n;
}

void LibpngOnce(const TBytes& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    TReader reader{&file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng read failed");
    }
    png_set_read_fn(png, &reader, ReadFn);
    png_read_info(png, info);
    // These settings match the decoder's layout: 16-bit samples are cut to 8, colour images are
    // swapped to BGR, and png_read_image merges the Adam7 passes; palette images stay 8-bit
    // indices.
    png_set_strip_16(png);
    if (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Rows are padded to a multiple of 4 bytes like bitmap rows, so a 4001-pixel BGR row of 12003
    // bytes takes 12004.
    const std::size_t rowBytes = (png_get_rowbytes(png, info) + 3) & ~std::size_t{3};
    const png_uint_32 h = png_get_image_height(png, info);
    // Zero-filled, like a fresh bitmap.
    std::vector<std::uint8_t> pixels(rowBytes * h);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
}

void Libpng(benchmark::State& state, const std::string& name) {
    const TBytes& file = Image(name);
    for (auto _ : state) LibpngOnce(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Idat(name).RawSize));
}

// The floors: the image data alone inflated by each library the way the decoder streams it,
// raw after the two header bytes and without a checksum, into one 256 KiB output window used
// over and over.
constexpr std::size_t kWindow = 256 * 1024;

void InflateZlib(benchmark::State& state, const std::string& name) {
    const TIdatInfo& idat = Idat(name);
    TBytes out(kWindow);
    for (auto _ : state) {
        z_stream z{};
        // Negative window bits select raw deflate, so the two zlib header bytes are skipped below
        // and the Adler-32 trailer is never read.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) state.SkipWithError("inflateInit failed");
        z.next_in = const_cast<std::uint8_t*>(idat.Compressed.data()) + 2;
        z.avail_in = static_cast<uInt>(idat.Compressed.size() - 2);
        std::size_t total = 0;
        int r = Z_OK;
        // Each call refills the same 256 KiB window from its start; the loop ends on Z_STREAM_END
        // or on any error.
        while (r == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            r = inflate(&z, Z_NO_FLUSH);
            total += out.size() - z.avail_out;
        }
        inflateEnd(&z);
        // The run counts only if the stream ended and produced exactly the expected raw size.
        if (r != Z_STREAM_END || total != idat.RawSize) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(idat.RawSize));
}

#if VITRANE_HAVE_ISAL
void InflateIsal(benchmark::State& state, const std::string& name) {
    const TIdatInfo& idat = Idat(name);
    TBytes out(kWindow);
    // The state is allocated once and re-initialised in each iteration.
    auto s = std::make_unique<inflate_state>();
    for (auto _ : state) {
        isal_inflate_init(s.get());
        // ISAL_DEFLATE selects raw deflate without header or checksum, the same stream the zlib
        // floor reads.
        s->crc_flag = ISAL_DEFLATE;
        s->next_in = const_cast<std::uint8_t*>(idat.Compressed.data()) + 2;
        s->avail_in = static_cast<std::uint32_t>(idat.Compressed.size() - 2);
        std::size_t total = 0;
        int r = ISAL_DECOMP_OK;
        // isal_inflate returns OK also after the last block, so the loop watches the block state
        // to find the end.
        while (r == ISAL_DECOMP_OK && s->block_state != ISAL_BLOCK_FINISH) {
            s->next_out = out.data();
            s->avail_out = static_cast<std::uint32_t>(out.size());
            r = isal_inflate(s.get());
            total += out.size() - s->avail_out;
        }
        if (r != ISAL_DECOMP_OK || total != idat.RawSize) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(idat.RawSize));
}
#endif

// These must be the names Image knows how to generate.
const char* const kImages[] = {"photo", "photo_rgba", "sprites", "palette", "rgb16", "adam7"};

int RegisterAll() {
    for (const char* name : kImages) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("PngDecode/vitrane/" + n).c_str(),
                                     [n](benchmark::State& s) { Vitrane(s, n, CurrentInflater()); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        // One thread: no inflating ahead and no page-mapping helper, as in a batch run that
        // gives each file one core.
        benchmark::RegisterBenchmark(
            ("PngDecode/vitrane_1thread/" + n).c_str(),
            [n](benchmark::State& s) { Vitrane(s, n, CurrentInflater(), 1); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        // The zlib variant is registered only when zlib is not already the default, where it would
        // repeat the first benchmark.
        if (CurrentInflater() != TInflater::Zlib)
            benchmark::RegisterBenchmark(
                ("PngDecode/vitrane_zlib/" + n).c_str(),
                [n](benchmark::State& s) { Vitrane(s, n, TInflater::Zlib); })
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
        benchmark::RegisterBenchmark(("PngDecode/libpng/" + n).c_str(),
                                     [n](benchmark::State& s) { Libpng(s, n); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Inflate/zlib/" + n).c_str(),
                                     [n](benchmark::State& s) { InflateZlib(s, n); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
#if VITRANE_HAVE_ISAL
        benchmark::RegisterBenchmark(("Inflate/isal/" + n).c_str(),
                                     [n](benchmark::State& s) { InflateIsal(s, n); })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
#endif
    }
    return 0;
}
// Initialising this namespace-scope constant registers every benchmark during static
// initialisation, before the benchmark main runs.
const int kRegistered = RegisterAll();
}  // namespace
