// DV frames for tests: flat ones built here, and real ones encoded by ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skyvane::test {

// One DV frame of the 525-line system (120000 bytes) or of the 625-line system (144000 bytes)
// whose every pixel is (y, cb, cr): each transform block holds only its DC coefficient.
std::vector<std::uint8_t> FlatDvFrame(bool system625, std::uint8_t y, std::uint8_t cb, std::uint8_t cr);

// The raw DV frames ffmpeg encodes from a lavfi source ("testsrc=size=720x480:rate=30000/1001"),
// `frames` of them, with extra encoder options before the output (such as "-flags", "+ildct").
// Empty when ffmpeg is missing or fails.
std::vector<std::uint8_t> EncodeDvWithFfmpeg(const std::string& lavfiSource, int frames, bool system625,
                                             const std::vector<std::string>& encoderOptions = {});

// ffmpeg's own decoding of raw DV frames into planar YUV (4:1:1 for 525, 4:2:0 for 625), frame after
// frame. Empty when ffmpeg is missing or fails.
std::vector<std::uint8_t> DecodeDvWithFfmpeg(const std::vector<std::uint8_t>& frames, bool system625);

// Whether ffmpeg can be run.
bool HaveFfmpeg();

}  // namespace skyvane::test
