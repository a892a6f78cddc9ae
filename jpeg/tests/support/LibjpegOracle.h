// Fixtures and reference results made by libjpeg itself, independent of the adapter: encoding
// generated pictures, decoding with chosen options, and walking the marker segments of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interleaved samples, top row first, no padding.
struct TRaster {
    int Width = 0;
    int Height = 0;
    int Components = 3;  // 1 gray, 3 red/green/blue, 4 CMYK
    std::vector<std::uint8_t> Samples;
    std::uint8_t* Pixel(int x, int y) {
        return Samples.data() + (static_cast<std::size_t>(y) * Width + x) * Components;
    }
    const std::uint8_t* Pixel(int x, int y) const {
        return Samples.data() + (static_cast<std::size_t>(y) * Width + x) * Components;
    }
};

struct TEncodeOptions {
    int Quality = 90;
    bool Progressive = false;
    int RestartRows = 0;          // restart marker every this many MCU rows
    bool FullChroma = false;      // 4:4:4 instead of the library's 4:2:0
    bool DefaultQuality = false;  // keep jpeg_set_defaults' quality (75) instead of Quality
};

std::vector<std::uint8_t> EncodeWithLibjpeg(const TRaster& raster,
                                            const TEncodeOptions& options = {});

struct TDecodeOptions {
    bool Quantize = false;  // 236 colours, Floyd-Steinberg, two-pass for colour
};

struct TOracleDecode {
    TRaster Raster;  // red/green/blue or gray; indices when quantized
    std::vector<std::vector<std::uint8_t>> Colormap;  // [component][index]
};

// Decodes at full size with block smoothing and the accurate integer transform.
TOracleDecode DecodeWithLibjpeg(const std::vector<std::uint8_t>& bytes,
                                const TDecodeOptions& options = {});

struct TSegment {
    std::uint8_t Marker = 0;            // the byte after 0xFF
    std::size_t Offset = 0;             // of the 0xFF
    std::vector<std::uint8_t> Payload;  // after the length field
};

// The marker segments from SOI up to and including the first SOS (whose Payload is the scan
// header only).
std::vector<TSegment> SegmentsUpToFirstScan(const std::vector<std::uint8_t>& bytes);
// Every SOS offset in the file (scan data may contain stuffed 0xFF00 and restart markers).
std::vector<std::size_t> ScanOffsets(const std::vector<std::uint8_t>& bytes);

// Pictures that show colour order and position: four solid quadrants, red (top left), green
// (top right), blue (bottom left), white (bottom right).
TRaster Quadrants(int width, int height);
// Reproducible noise, so compressed data spans many input blocks.
TRaster Noise(int width, int height, int components, unsigned seed);
// A horizontal ramp 0..255 in one gray component.
TRaster GrayRamp(int width, int height);
