#include "platform/dshow/filters/sources/synthetic/synthetic_sky.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/com/wintypes.h"

namespace sources {

namespace {

constexpr std::int64_t kHnsPerMs = 10'000;
constexpr int kMaxDimension = 8192;
constexpr int kMaxStars = 10000;
constexpr int kMaxNoise = 50;
constexpr double kMaxSeconds = 1e6;
// Stars vary by up to this many percent from frame to frame.
constexpr int kTwinklePercent = 6;
// The sky brightens towards the horizon by this many luma steps.
constexpr int kHorizonGlow = 6;
// Meteors leave a train at this fraction of the head's brightness for two frames.
constexpr double kTrainFraction = 0.45;
constexpr int kTrainSteps = 2;

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint64_t Hash(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0) {
  return Mix(seed ^ Mix(a ^ Mix(b + 0x632BE59BD9B4E019ull)));
}

// A uniform value in [0, 1) from a hash.
double Unit(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

bool ParseIntIn(std::string_view text, long long low, long long high, long long* out) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

bool ParseDecimal(std::string_view text, double* out) {
  // from_chars for double accepts "inf" and exponents; a time or rate is digits with one point.
  if (text.empty() || text.size() > 32) return false;
  bool point = false, digit = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseFrameInterval(std::string_view text, std::int64_t* hns) {
  double fps = 0;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    long long num = 0, den = 0;
    if (!ParseIntIn(text.substr(0, slash), 1, 1'000'000, &num) || !ParseIntIn(text.substr(slash + 1), 1, 1'000'000, &den))
      return false;
    fps = static_cast<double>(num) / static_cast<double>(den);
  } else if (!ParseDecimal(text, &fps)) {
    return false;
  }
  if (fps < 1.0 || fps > 240.0) return false;
  *hns = std::llround(static_cast<double>(kReferenceTimeUnitsPerSecond) / fps);
  return true;
}

bool ParseSize(std::string_view text, int* width, int* height) {
  const std::size_t x = text.find('x');
  long long w = 0, h = 0;
  if (x == std::string_view::npos || !ParseIntIn(text.substr(0, x), 2, kMaxDimension, &w) ||
      !ParseIntIn(text.substr(x + 1), 2, kMaxDimension, &h) || !SkyOptions::UsableSize(w, h))
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

bool SkyOptions::UsableSize(long long width, long long height) {
  return width >= 2 && width <= kMaxDimension && height >= 2 && height <= kMaxDimension && width % 2 == 0 &&
         height % 2 == 0;
}

bool ParseDurationHns(std::string_view text, std::int64_t* hns) {
  struct Unit {
    std::string_view suffix;
    double hnsPerUnit;
  };
  // Longest suffixes first, so that "ms" is not read as "s".
  constexpr Unit kUnits[] = {{"min", 60.0 * kReferenceTimeUnitsPerSecond},
                             {"ms", kHnsPerMs},
                             {"s", kReferenceTimeUnitsPerSecond},
                             {"", kReferenceTimeUnitsPerSecond}};
  for (const Unit& u : kUnits) {
    if (text.size() < u.suffix.size() || text.substr(text.size() - u.suffix.size()) != u.suffix) continue;
    double value = 0;
    if (!ParseDecimal(text.substr(0, text.size() - u.suffix.size()), &value)) return false;
    if (value * u.hnsPerUnit > kMaxSeconds * kReferenceTimeUnitsPerSecond) return false;
    *hns = std::llround(value * u.hnsPerUnit);
    return true;
  }
  return false;
}

bool SkyOptions::Parse(const std::vector<std::pair<std::string, std::string>>& options, SkyOptions* out,
                       std::string* error) {
  SkyOptions o;
  for (const auto& [name, value] : options) {
    auto bad = [&, &n = name, &v = value](const char* expected) {
      if (error) *error = "option " + n + (v.empty() ? std::string() : "=" + v) + ": expected " + expected;
      return false;
    };
    long long n = 0;
    if (name == "seed") {
      if (!ParseIntIn(value, 0, 0x7FFFFFFFFFFFFFFFll, &n)) return bad("a number");
      o.seed = static_cast<std::uint64_t>(n);
    } else if (name == "size") {
      if (!ParseSize(value, &o.width, &o.height)) return bad("WxH, both even, 2..8192");
      o.sizeGiven = true;
    } else if (name == "fps") {
      if (!ParseFrameInterval(value, &o.frameIntervalHns)) return bad("a rate from 1 to 240, as 29.97 or 30000/1001");
    } else if (name == "subtype") {
      auto s = SubtypeFromName(value);
      if (!s) return bad("YUY2, UYVY, I420, IYUV or YV12");
      o.subtype = *s;
    } else if (name == "sky") {
      if (!ParseIntIn(value, 1, 200, &n)) return bad("a luma from 1 to 200");
      o.skyLuma = static_cast<int>(n);
    } else if (name == "stars") {
      if (!ParseIntIn(value, 0, kMaxStars, &n)) return bad("a count from 0 to 10000");
      o.stars = static_cast<int>(n);
    } else if (name == "noise") {
      if (!ParseIntIn(value, 0, kMaxNoise, &n)) return bad("a luma from 0 to 50");
      o.noise = static_cast<int>(n);
    } else if (name == "meteor-every") {
      if (!ParseDurationHns(value, &o.meteorEveryHns) || o.meteorEveryHns <= 0) return bad("a time above 0, as 8s");
    } else if (name == "meteor-at") {
      std::string_view list(value);
      for (;;) {
        const std::size_t sep = list.find(';');
        std::int64_t t = 0;
        if (!ParseDurationHns(list.substr(0, sep), &t)) return bad("times separated by ';', as 3s;10s");
        o.meteorAtHns.push_back(t);
        if (sep == std::string_view::npos) break;
        list.remove_prefix(sep + 1);
      }
      std::sort(o.meteorAtHns.begin(), o.meteorAtHns.end());
    } else if (name == "meteor-duration") {
      if (!ParseDurationHns(value, &o.meteorDurationHns) || o.meteorDurationHns <= 0) return bad("a time above 0, as 300ms");
    } else if (name == "meteor-brightness") {
      if (!ParseIntIn(value, 1, 255, &n)) return bad("a luma from 1 to 255");
      o.meteorBrightness = static_cast<int>(n);
    } else if (name == "length") {
      if (!ParseDurationHns(value, &o.lengthHns) || o.lengthHns <= 0) return bad("a time above 0, as 60s");
    } else {
      if (error) *error = "unknown option " + name;
      return false;
    }
  }
  *out = o;
  return true;
}

SyntheticSky::SyntheticSky(const SkyOptions& options) : options_(options) {
  const int w = options_.width, h = options_.height;
  meteorFrames_ = std::max<int>(2, static_cast<int>((options_.meteorDurationHns + options_.frameIntervalHns - 1) /
                                                    options_.frameIntervalHns));
  skyRows_.resize(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) skyRows_[y] = static_cast<std::uint8_t>(std::min(255, options_.skyLuma + kHorizonGlow * y / h));
  const std::uint64_t seed = options_.seed;
  stars_.reserve(options_.stars);
  for (int i = 0; i < options_.stars; ++i) {
    const std::uint64_t k = static_cast<std::uint64_t>(i);
    Star s;
    s.x = static_cast<int>(Unit(Hash(seed, 1, k)) * w);
    s.y = static_cast<int>(Unit(Hash(seed, 2, k)) * h);
    // Most stars are faint; a few are bright and show a small disc.
    const double u = Unit(Hash(seed, 3, k));
    s.luma = 20 + static_cast<int>(180 * u * u * u);
    s.large = s.luma > 120;
    stars_.push_back(s);
  }
  hotX_ = static_cast<int>(Unit(Hash(seed, 4)) * w);
  hotY_ = static_cast<int>(Unit(Hash(seed, 5)) * h);
  luma_.resize(static_cast<std::size_t>(w) * h);
  noise_.resize((luma_.size() + 7) / 8 * 8);  // whole mixes of eight bytes
  grey_.assign(static_cast<std::size_t>(w / 2), 128);
}

std::uint64_t SyntheticSky::FrameCount() const {
  if (options_.lengthHns <= 0) return 0;
  return static_cast<std::uint64_t>((options_.lengthHns + options_.frameIntervalHns - 1) / options_.frameIntervalHns);
}

std::vector<std::uint64_t> SyntheticSky::MeteorStartFrames(std::uint64_t first, std::uint64_t last) const {
  const auto period = static_cast<std::uint64_t>(options_.frameIntervalHns);
  std::vector<std::uint64_t> starts;
  for (std::int64_t t : options_.meteorAtHns) {
    const auto frame = static_cast<std::uint64_t>(t) / period;
    if (frame >= first && frame <= last) starts.push_back(frame);
  }
  if (options_.meteorEveryHns > 0) {
    const auto every = static_cast<std::uint64_t>(options_.meteorEveryHns);
    // Meteor k starts in frame k * every / period: begin at the first k that reaches `first`.
    for (std::uint64_t k = std::max<std::uint64_t>(1, (first * period + every - 1) / every);; ++k) {
      const std::uint64_t frame = k * every / period;
      if (frame > last) break;
      starts.push_back(frame);
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

void SyntheticSky::DrawMeteor(std::uint64_t meteor, int step) {
  const int w = options_.width, h = options_.height;
  const std::uint64_t seed = options_.seed;
  // The path: a straight line through the middle half of the view, its ends inside the frame.
  const double cx = w * (0.25 + 0.5 * Unit(Hash(seed, 10, meteor)));
  const double cy = h * (0.25 + 0.5 * Unit(Hash(seed, 11, meteor)));
  const double angle = 2 * std::numbers::pi * Unit(Hash(seed, 12, meteor));
  const double length = std::min(w, h) * (0.4 + 0.3 * Unit(Hash(seed, 13, meteor)));
  const double dx = std::cos(angle) * length, dy = std::sin(angle) * length;
  const double x0 = cx - dx / 2, y0 = cy - dy / 2;
  const int radius = std::max(2, h / 120);
  const double frames = meteorFrames_;
  const double glow = 0.7 + 0.3 * std::sin(std::numbers::pi * (step + 0.5) / frames);
  const int sky = options_.skyLuma;
  const int head = sky + static_cast<int>((options_.meteorBrightness - sky) * glow);
  const int train = sky + static_cast<int>((head - sky) * kTrainFraction);

  auto segment = [&](double p0, double p1, int luma) {
    const double pixels = (p1 - p0) * length;
    const int samples = std::max(1, static_cast<int>(pixels * 2));
    for (int i = 0; i <= samples; ++i) {
      const double p = p0 + (p1 - p0) * i / samples;
      const int px = static_cast<int>(std::lround(x0 + dx * p));
      const int py = static_cast<int>(std::lround(y0 + dy * p));
      for (int oy = -radius; oy <= radius; ++oy) {
        for (int ox = -radius; ox <= radius; ++ox) {
          const int x = px + ox, y = py + oy;
          if (x < 0 || y < 0 || x >= w || y >= h || ox * ox + oy * oy > radius * radius) continue;
          std::uint8_t& pixel = luma_[static_cast<std::size_t>(y) * w + x];
          pixel = static_cast<std::uint8_t>(std::max<int>(pixel, luma));
        }
      }
    }
  };
  const double start = step / frames, end = (step + 1) / frames;
  segment(std::max(0.0, start - kTrainSteps / frames), start, train);
  segment(start, end, head);
}

namespace {

#if defined(__x86_64__)
#define SKYVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq")))
// GCC 12's AVX-512 headers start some results from an undefined vector and warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// 32 pixels plus their noise: random bytes scaled into 0..span-1, less low, within 0..255.
SKYVANE_AVX512 inline void AddNoise32(std::uint8_t* at, __m256i random, __m512i span, __m512i low) {
  const __m512i pixels = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  const __m512i scaled = _mm512_srli_epi16(_mm512_mullo_epi16(_mm512_cvtepu8_epi16(random), span), 8);
  const __m512i sum = _mm512_max_epi16(_mm512_sub_epi16(_mm512_add_epi16(pixels, scaled), low), _mm512_setzero_si512());
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm512_cvtusepi16_epi8(sum));
}

// AddNoise's sums 64 pixels at a time, the eight mixes of a vector's worth of random bytes computed
// side by side (64-bit multiplies, which only AVX-512 has). Returns how many pixels it did, a
// multiple of 64.
SKYVANE_AVX512 std::size_t AddNoiseAvx512(std::uint8_t* luma, std::size_t n, std::uint64_t frameSeed, unsigned span,
                                          unsigned low) {
  const __m512i steps = _mm512_set_epi64(56, 48, 40, 32, 24, 16, 8, 0);
  const __m512i golden = _mm512_set1_epi64(static_cast<long long>(0x9E3779B97F4A7C15ull));
  const __m512i first = _mm512_set1_epi64(static_cast<long long>(0xBF58476D1CE4E5B9ull));
  const __m512i second = _mm512_set1_epi64(static_cast<long long>(0x94D049BB133111EBull));
  const __m512i spanLanes = _mm512_set1_epi16(static_cast<short>(span));
  const __m512i lowLanes = _mm512_set1_epi16(static_cast<short>(low));
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    // Mix(frameSeed + i + 8k) in lane k: the bytes of pixels i + 8k to i + 8k + 7.
    __m512i x = _mm512_add_epi64(_mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(frameSeed + i)), steps),
                                 golden);
    x = _mm512_mullo_epi64(_mm512_xor_si512(x, _mm512_srli_epi64(x, 30)), first);
    x = _mm512_mullo_epi64(_mm512_xor_si512(x, _mm512_srli_epi64(x, 27)), second);
    x = _mm512_xor_si512(x, _mm512_srli_epi64(x, 31));
    AddNoise32(luma + i, _mm512_castsi512_si256(x), spanLanes, lowLanes);
    AddNoise32(luma + i + 32, _mm512_extracti64x4_epi64(x, 1), spanLanes, lowLanes);
  }
  return i;
}
#pragma GCC diagnostic pop

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512dq");
  return has;
}
#endif

}  // namespace

void SyntheticSky::AddNoise(std::uint64_t frameSeed) {
  // Random bytes from a splitmix sequence seeded by the frame (eight per mix, the first byte the
  // lowest), each scaled into 0..2 noise and added less noise, saturating: luma + (random * span
  // >> 8) - noise, kept within 0..255.
  const std::size_t n = luma_.size();
  const unsigned span = 2 * static_cast<unsigned>(options_.noise) + 1;
  const unsigned low = static_cast<unsigned>(options_.noise);
  std::uint8_t* __restrict luma = luma_.data();
  std::size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx512()) i = AddNoiseAvx512(luma, n, frameSeed, span, low);
#endif
#if defined(__SSE2__)
  // Sixteen pixels at a time in 16-bit lanes: random * span stays below 2^15, and the pack to
  // bytes saturates at 0 and 255.
  const __m128i zero = _mm_setzero_si128();
  const __m128i spanLanes = _mm_set1_epi16(static_cast<short>(span));
  const __m128i lowLanes = _mm_set1_epi16(static_cast<short>(low));
  auto lanes = [&](__m128i pixels, __m128i random) {
    const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(random, spanLanes), 8);
    return _mm_sub_epi16(_mm_add_epi16(pixels, scaled), lowLanes);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i random = _mm_set_epi64x(static_cast<long long>(Mix(frameSeed + i + 8)),
                                          static_cast<long long>(Mix(frameSeed + i)));
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i));
    const __m128i first = lanes(_mm_unpacklo_epi8(pixels, zero), _mm_unpacklo_epi8(random, zero));
    const __m128i second = lanes(_mm_unpackhi_epi8(pixels, zero), _mm_unpackhi_epi8(random, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + i), _mm_packus_epi16(first, second));
  }
#endif
  for (std::size_t j = i; j < n; j += 8) {
    const std::uint64_t bits = Mix(frameSeed + j);
    std::memcpy(noise_.data() + j, &bits, 8);
  }
  const std::uint8_t* __restrict random = noise_.data();
  for (; i < n; ++i) {
    // luma + (noise in 0..2 low), kept within low..255 + low, less low: a saturating add.
    const unsigned v = std::clamp(luma[i] + ((random[i] * span) >> 8), low, 255 + low);
    luma[i] = static_cast<std::uint8_t>(v - low);
  }
}

void SyntheticSky::Render(std::uint64_t index, VideoSubtype subtype, std::uint8_t* dst) {
  const int w = options_.width, h = options_.height;
  const std::uint64_t seed = options_.seed;
  for (int y = 0; y < h; ++y) std::memset(luma_.data() + static_cast<std::size_t>(y) * w, skyRows_[y], w);

  for (std::size_t i = 0; i < stars_.size(); ++i) {
    const Star& s = stars_[i];
    const int twinkle = static_cast<int>(Hash(seed, 20 + index, i) % (2 * kTwinklePercent + 1)) - kTwinklePercent;
    const int luma = s.luma * (100 + twinkle) / 100;
    auto add = [&](int x, int y, int amount) {
      if (x < 0 || y < 0 || x >= w || y >= h) return;
      std::uint8_t& pixel = luma_[static_cast<std::size_t>(y) * w + x];
      pixel = static_cast<std::uint8_t>(std::min(255, pixel + amount));
    };
    add(s.x, s.y, luma);
    if (s.large) {
      add(s.x - 1, s.y, luma / 3);
      add(s.x + 1, s.y, luma / 3);
      add(s.x, s.y - 1, luma / 3);
      add(s.x, s.y + 1, luma / 3);
    }
  }

  const std::uint64_t first = index + 1 >= static_cast<std::uint64_t>(meteorFrames_) ? index + 1 - meteorFrames_ : 0;
  for (std::uint64_t start : MeteorStartFrames(first, index)) DrawMeteor(start, static_cast<int>(index - start));

  if (options_.noise > 0) AddNoise(Hash(seed, 0x4E015E00, index));
  luma_[static_cast<std::size_t>(hotY_) * w + hotX_] = 255;

  PlanarFrame src;
  src.y = luma_.data();
  src.yStride = w;
  src.u = src.v = grey_.data();
  src.uvStride = 0;
  src.chromaRowsShift = 0;
  PackFrame(src, w, h, subtype, dst);
}

}  // namespace sources
