// Test support shared by every suite that checks PNG files against libpng: the rows libpng
// reads from a file, and where the public conformance suite lives.
#pragma once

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

// The conformance suite: $VITRANE_PNGSUITE, else the folder beside the project.
std::filesystem::path PngSuiteDir();
// CI sets VITRANE_REQUIRE_TESTDATA=1 so that a missing suite fails instead of skipping.
bool PngSuiteRequired();
