// merewyn-soundgen OUT_DIR: synthesises the demo world's sounds and writes them as AIFF files
// (an IFF "FORM" of type "AIFF" with "COMM" and "SSND"; signed 8-bit mono at 11025 samples per
// second) to OUT_DIR: chime.aiff (the ESP chime), door.aiff and footstep.aiff. Everything is
// computed here from fixed numbers and a fixed noise seed, so a run always writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 11025;
constexpr double PI = 3.14159265358979323846;

// Seconds to samples, rounded up to an even count: an even "SSND" size needs no pad byte.
size_t samplesFor(double seconds) {
  size_t n = size_t(std::lround(seconds * RATE));
  return n + (n & 1);
}

// A fixed pseudo-random sequence in [-1, 1).
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  double next() {
    state_ = state_ * 1664525u + 1013904223u;
    return double(state_ >> 8) / double(1u << 23) - 1.0;
  }

 private:
  uint32_t state_;
};

// A struck bell-like partial set at frequency f starting at t0 (seconds).
double bell(double t, double t0, double f) {
  if (t < t0) return 0.0;
  const double u = t - t0;
  const double attack = std::min(1.0, u / 0.004);
  return attack * (0.60 * std::exp(-u * 4.0) * std::sin(2 * PI * f * u) +
                   0.25 * std::exp(-u * 7.0) * std::sin(2 * PI * f * 2.76 * u) +
                   0.15 * std::exp(-u * 12.0) * std::sin(2 * PI * f * 5.40 * u));
}

std::vector<double> chime() {
  std::vector<double> out(samplesFor(0.9));
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    out[i] = 0.75 * bell(t, 0.0, 1318.5) + 0.65 * bell(t, 0.18, 987.8);
  }
  return out;
}

std::vector<double> door() {
  std::vector<double> out(samplesFor(0.75));
  Noise noise(0x5EED0D00u);
  // The creak: a hinge that sticks and slips, each slip ringing the wood briefly; the slips come
  // faster as the door swings.
  const double creakEnd = 0.45;
  double nextSlip = 0.0, slipAt = -1.0;
  double low = 0.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    double v = 0.0;
    if (t < creakEnd) {
      if (t >= nextSlip) {
        slipAt = t;
        const double rate = 55.0 + 70.0 * (t / creakEnd);
        nextSlip = t + 1.0 / rate;
      }
      const double u = t - slipAt;
      const double swell = std::sin(PI * t / creakEnd);
      v += 0.45 * swell * std::exp(-u * 180.0) * std::sin(2 * PI * 640.0 * u);
    }
    // The shut: a low knock and a short burst of rumble.
    if (t >= creakEnd) {
      const double u = t - creakEnd;
      low += 0.08 * (noise.next() - low);
      v += 0.75 * std::exp(-u * 22.0) * std::sin(2 * PI * 72.0 * u) + 1.6 * std::exp(-u * 35.0) * low;
    }
    out[i] = v;
  }
  return out;
}

std::vector<double> footstep() {
  std::vector<double> out(samplesFor(0.22));
  Noise noise(0xF007F007u);
  double low = 0.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    low += 0.25 * (noise.next() - low);
    // Heel, then the sole a moment later.
    double v = 0.9 * std::exp(-t * 45.0) * (0.6 * low + 0.5 * std::sin(2 * PI * 110.0 * t));
    if (t >= 0.055) {
      const double u = t - 0.055;
      v += 0.5 * std::exp(-u * 60.0) * low;
    }
    out[i] = v;
  }
  return out;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
void putId(std::vector<uint8_t>& out, const char* id) {
  out.insert(out.end(), id, id + 4);
}

// The 80-bit extended float of a whole positive number, as "COMM" stores the sample rate.
void putExtended(std::vector<uint8_t>& out, uint32_t value) {
  int exponent = 31;
  while (!(value & 0x80000000u)) {
    value <<= 1;
    --exponent;
  }
  put16(out, uint32_t(16383 + exponent));
  put32(out, value);
  put32(out, 0);
}

std::vector<uint8_t> aiff(const std::vector<double>& wave) {
  std::vector<uint8_t> samples;
  samples.reserve(wave.size());
  for (double v : wave) samples.push_back(uint8_t(int8_t(std::clamp<long>(std::lround(v * 127.0), -127, 127))));
  std::vector<uint8_t> out;
  putId(out, "FORM");
  put32(out, uint32_t(4 + (8 + 18) + (8 + 8 + samples.size())));
  putId(out, "AIFF");
  putId(out, "COMM");
  put32(out, 18);
  put16(out, 1);                        // channels
  put32(out, uint32_t(samples.size()));  // sample frames
  put16(out, 8);                        // bits per sample
  putExtended(out, RATE);
  putId(out, "SSND");
  put32(out, uint32_t(8 + samples.size()));
  put32(out, 0);  // offset
  put32(out, 0);  // block size
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

struct Sound {
  const char* file;
  std::function<std::vector<double>()> make;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: merewyn-soundgen OUT_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  const Sound sounds[] = {{"chime.aiff", chime}, {"door.aiff", door}, {"footstep.aiff", footstep}};
  for (const Sound& s : sounds) {
    const std::vector<uint8_t> bytes = aiff(s.make());
    std::ofstream f(dir / s.file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) {
      std::fprintf(stderr, "merewyn-soundgen: cannot write %s\n", (dir / s.file).string().c_str());
      return 1;
    }
  }
  return 0;
}
