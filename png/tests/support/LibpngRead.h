// Test support shared by every suite that checks PNG files against libpng: the rows libpng
// reads from a file, and where the public conformance suite lives.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A PNG as libpng reads it under the given PNG_TRANSFORM_* bits: rows of Width * Channels
// samples (bytes for 8-bit output). Error is set, and the rest left empty, when libpng refuses
// the file.
struct TLibpngRows {
    int Width = 0;
    int Height = 0;
    int Channels = 0;
    int BitDepth = 0;
    std::vector<std::vector<std::uint8_t>> Rows;
    std::string Error;
};
TLibpngRows LibpngReadRows(const std::vector<std::uint8_t>& file, int transforms);
TLibpngRows LibpngReadFile(const std::filesystem::path& path, int transforms);

// Bytes in memory as libpng's input: png_set_read_fn(png, &input, LibpngReadFromMemory).
struct TLibpngInput {
    const std::vector<std::uint8_t>* Bytes;
    std::size_t Read = 0;
};
void LibpngReadFromMemory(png_structp png, png_bytep out, png_size_t length);
// An error handler that keeps libpng's message in the std::string given as the error pointer
// and jumps back to the caller's setjmp.
void LibpngKeepMessage(png_structp png, png_const_charp message);

// The conformance suite: $VITRANE_PNGSUITE, else the folder beside the project.
std::filesystem::path PngSuiteDir();
// CI sets VITRANE_REQUIRE_TESTDATA=1 so that a missing suite fails instead of skipping.
bool PngSuiteRequired();
