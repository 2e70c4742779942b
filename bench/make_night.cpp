// Writes a test night for the end-to-end benchmarks: the tests' noisy sky (320 x 240 unless a size
// is given) with a meteor every `every` frames, each crossing a quarter of the view in 12 frames.
//
//   make_night PATH FRAMES EVERY [WIDTH HEIGHT]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/e2e/night.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: make_night PATH FRAMES EVERY [WIDTH HEIGHT]\n");
    return 2;
  }
  const int frames = std::atoi(argv[2]);
  const int every = std::atoi(argv[3]);
  const int width = argc == 6 ? std::atoi(argv[4]) : skyvane::e2e::kNightWidth;
  const int height = argc == 6 ? std::atoi(argv[5]) : skyvane::e2e::kNightHeight;
  if (frames <= 0 || every <= 0) {
    std::fprintf(stderr, "make_night: FRAMES and EVERY must be positive\n");
    return 2;
  }
  if (width < 160 || height < 120 || width % 2 != 0 || height % 2 != 0) {
    std::fprintf(stderr, "make_night: WIDTH and HEIGHT must be even, at least 160 x 120\n");
    return 2;
  }
  // The same streak at every size, in the same part of the view.
  const int sx = width / 160, sy = height / 120;
  std::vector<skyvane::e2e::Meteor> meteors;
  for (int first = every; first + 12 < frames; first += every)
    meteors.push_back({first, 12, 30 * sx, 25 * sy, 70 * sx, 45 * sy});
  skyvane::e2e::WriteNight(argv[1], frames, meteors, 7, width, height);
  return 0;
}
