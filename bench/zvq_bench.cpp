// ZVQ encoder against libjpeg-turbo on the screen corpus, in one process.
//
// Per image: an absolute frame (fresh configure, one encode) in frame formats
// 140 and 142 at quality 2, block size 8; an idle pass (the same image
// again, with the codec's 10 ms nothing-changed sleep replaced by a no-op so
// that only the work is timed); TurboJPEG at quality 75 in 4:4:4 and 4:2:0
// on the same B8G8R8A8 pixels; and memcmp of the image against a copy, the
// floor of any pass that must read the picture. Then the relative frames of
// the scroll sequence, and of two scenes where little changes (a window
// dragged across the desktop, the taskbar clock). Every time is the median
// of repeated runs; the ratios are against the reference measured in the
// same run.
//
//   zvq_bench [--time SECONDS] [--kernels NAME [--jpeg-own-simd]] [corpus-name ...]
//
// --time sets the least time spent per measurement (default 0.25 s);
// --kernels runs the codec on another of its kernel tables (scalar, sse2,
// ssse3, avx2; default the widest the processor has, or the level that the
// environment variable ZVQ_KERNELS names), and holds TurboJPEG to the SIMD
// that the same processor would give it: none for scalar, SSE2 for sse2 and
// ssse3; --jpeg-own-simd leaves TurboJPEG its own choice instead.
// Build in Release (bench/run.sh does). Without TurboJPEG (the Windows build)
// the JPEG columns are left out. The last line, "summary ...", carries the
// corpus medians for bench/run.sh to compare builds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/zvq.h"
#include "codec/zvq_platform.h"
#include "codec/zvq_simd.h"
#include "test_env.h"
#include "test_paths.h"

#ifdef ORV_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double g_min_time = 0.25;
constexpr int kMinRuns = 5;
constexpr int kMaxRuns = 200;
constexpr int kQuality = 2;
constexpr int kMatrix = 8;
constexpr int kJpegQuality = 75;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One timed piece of work; setup runs untimed before each run.
struct Task {
  std::function<void()> setup;
  std::function<void()> fn;
  double* median;
};

// Median seconds of each task over repeated runs. The tasks take turns, so
// a change in the machine's load between runs hits all of them alike and
// the ratios between them stay fair.
void MeasureTogether(const std::vector<Task>& tasks) {
  std::vector<std::vector<double>> times(tasks.size());
  double total = 0;
  for (const Task& t : tasks) {  // warm-up
    t.setup();
    t.fn();
  }
  int runs = 0;
  while (runs < kMinRuns || (total < g_min_time * (double)tasks.size() && runs < kMaxRuns)) {
    for (size_t i = 0; i < tasks.size(); ++i) {
      tasks[i].setup();
      const auto t0 = Clock::now();
      tasks[i].fn();
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      times[i].push_back(t);
      total += t;
    }
    ++runs;
  }
  for (size_t i = 0; i < tasks.size(); ++i) *tasks[i].median = Median(times[i]);
}

void NoSleep(void*, uint32_t) {}

// One configured handle with the application's settings: block size 8,
// B8G8R8A8 images, the multi-core flag cleared.
class Encoder {
 public:
  Encoder(int width, int height) : width_(width), height_(height), handle_(ZVQCreate()) {}
  ~Encoder() {
    ZVQStop(handle_);
    ZVQDestroy(handle_);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool Configure() {
    if (ZVQConfig(handle_, kMatrix, width_, height_, ZVQ_IMAGE_B8G8R8A8) != 0) return false;
    ZVQClearFlags(handle_, ZVQ_FLAG_MULTI_CORE);
    out_.resize(ZVQMaxFrameSize(handle_));
    return true;
  }
  int Encode(const uint8_t* image, unsigned frame_format) {
    const int n = ZVQEncodeFrame(handle_, image, out_.data(), kQuality, frame_format);
    if (n < 0) {
      std::fprintf(stderr, "encode failed: %d\n", n);
      std::exit(1);
    }
    return n;
  }

 private:
  int width_, height_;
  ZVQHandle handle_;
  std::vector<uint8_t> out_;
};

#ifdef ORV_HAVE_TURBOJPEG
class Jpeg {
 public:
  Jpeg(int width, int height)
      : width_(width),
        height_(height),
        handle_(tjInitCompress()),
        buffer_(tjBufSize(width, height, TJSAMP_444)) {}
  ~Jpeg() { tjDestroy(handle_); }
  Jpeg(const Jpeg&) = delete;
  Jpeg& operator=(const Jpeg&) = delete;

  unsigned long Compress(const uint8_t* bgra, int subsampling) {
    unsigned char* out = buffer_.data();
    unsigned long size = buffer_.size();
    if (tjCompress2(handle_, bgra, width_, 0, height_, TJPF_BGRX, &out, &size, subsampling, kJpegQuality,
                    TJFLAG_NOREALLOC) != 0) {
      std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(handle_));
      std::exit(1);
    }
    return size;
  }

 private:
  int width_, height_;
  tjhandle handle_;
  std::vector<unsigned char> buffer_;
};
#endif

struct ImageFigures {
  std::string name;
  double abs140 = 0, abs142 = 0, idle = 0, memcmp = 0, jpeg444 = 0, jpeg420 = 0;
  int bytes140 = 0, bytes142 = 0;
  unsigned long jbytes444 = 0, jbytes420 = 0;
};

ImageFigures MeasureImage(const std::string& name, const orv_test::CorpusImage& img) {
  ImageFigures f;
  f.name = name;
  const uint8_t* px = img.bgra.data();
  Encoder enc(img.width, img.height);
  auto configure = [&] {
    if (!enc.Configure()) {
      std::fprintf(stderr, "configure failed for %s\n", name.c_str());
      std::exit(1);
    }
  };
  auto nothing = [] {};
  std::vector<uint8_t> copy(img.bgra);
  volatile int sink = 0;
#ifdef ORV_HAVE_TURBOJPEG
  Jpeg jpeg(img.width, img.height);
#endif
  // Absolute frames against TurboJPEG, taking turns.
  MeasureTogether({
      {configure, [&] { f.bytes140 = enc.Encode(px, ZVQ_FRAME_444); }, &f.abs140},
      {configure, [&] { f.bytes142 = enc.Encode(px, ZVQ_FRAME_420_MEAN); }, &f.abs142},
#ifdef ORV_HAVE_TURBOJPEG
      {nothing, [&] { f.jbytes444 = jpeg.Compress(px, TJSAMP_444); }, &f.jpeg444},
      {nothing, [&] { f.jbytes420 = jpeg.Compress(px, TJSAMP_420); }, &f.jpeg420},
#endif
  });

  // The idle pass of the application's normal mode (the same image after a
  // 140 frame) against memcmp of the image and a copy.
  configure();
  enc.Encode(px, ZVQ_FRAME_444);
  MeasureTogether({
      {nothing,
       [&] {
         if (enc.Encode(px, ZVQ_FRAME_444) != 0) {
           std::fprintf(stderr, "idle pass produced a frame\n");
           std::exit(1);
         }
       },
       &f.idle},
      {nothing, [&] { sink = sink + std::memcmp(px, copy.data(), copy.size()); }, &f.memcmp},
  });
  return f;
}

struct ScrollFigures {
  std::vector<double> rel140, rel142;  // per frame 1..7
  std::vector<int> bytes140, bytes142;
};

// The scroll sequence: frame 0 as the absolute frame of a fresh configure,
// then frames 1 to 7 as relative frames, each timed, the whole sequence
// repeated; per_frame[0] is the absolute frame, measured in the same turns.
void MeasureScroll(const std::vector<orv_test::CorpusImage>& frames, unsigned frame_format,
                   std::vector<double>* per_frame, std::vector<int>* bytes) {
  const size_t n = frames.size();
  std::vector<std::vector<double>> times(n);
  bytes->assign(n, 0);
  Encoder enc(frames[0].width, frames[0].height);
  double total = 0;
  int runs = 0;
  while (runs < kMinRuns || (total < g_min_time * (double)(n - 1) && runs < kMaxRuns)) {
    if (!enc.Configure()) std::exit(1);
    for (size_t k = 0; k < n; ++k) {
      const auto t0 = Clock::now();
      (*bytes)[k] = enc.Encode(frames[k].bgra.data(), frame_format);
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      times[k].push_back(t);
      total += t;
    }
    ++runs;
  }
  per_frame->assign(n, 0);
  for (size_t k = 0; k < n; ++k) (*per_frame)[k] = Median(times[k]);
}

double Ms(double s) {
  return s * 1e3;
}

// Copies a w x h rectangle of `from` at (fx, fy) into `to` at (tx, ty).
void Paste(const orv_test::CorpusImage& from, int fx, int fy, int w, int h, orv_test::CorpusImage* to, int tx,
           int ty) {
  for (int y = 0; y < h; ++y)
    std::memcpy(&to->bgra[((size_t)(ty + y) * to->width + tx) * 4],
                &from.bgra[((size_t)(fy + y) * from.width + fx) * 4], (size_t)w * 4);
}

// Scenes of a desktop where little changes, eight frames each: a 480 x 360
// window (a piece of the text page) dragged 8 pixels right and down a frame,
// and the taskbar clock (a 64 x 24 corner cell whose text changes).
std::vector<orv_test::CorpusImage> PartialScene(const orv_test::CorpusImage& desktop,
                                                const orv_test::CorpusImage& text, bool clock) {
  std::vector<orv_test::CorpusImage> frames;
  for (int k = 0; k < 8; ++k) {
    orv_test::CorpusImage f = desktop;
    if (clock)
      Paste(text, 100 + 24 * k, 200, 64, 24, &f, f.width - 80, f.height - 28);
    else
      Paste(text, 300, 200, 480, 360, &f, 400 + 8 * k, 240 + 8 * k);
    frames.push_back(std::move(f));
  }
  return frames;
}

// Median of the relative frames of a sequence against its absolute frame.
double RelativeRatio(const std::vector<double>& per_frame) {
  std::vector<double> rel(per_frame.begin() + 1, per_frame.end());
  return Median(rel) / per_frame[0];
}

}  // namespace

// A processor without AVX2 limits libjpeg-turbo as much as it limits us:
// --kernels caps TurboJPEG's own SIMD choice to what that processor would
// give it (it has SSE2 and AVX2 code on x86, nothing for SSSE3), through
// the environment variables it reads once, at its first compression.
// Returns the variable to set, or null for no cap.
const char* JpegSimdCap(const char* kernels) {
  if (!std::strcmp(kernels, "scalar")) return "JSIMD_FORCENONE";
  if (!std::strcmp(kernels, "sse2") || !std::strcmp(kernels, "ssse3")) return "JSIMD_FORCESSE2";
  return nullptr;
}

int main(int argc, char** argv) {
  std::vector<std::string> names;
  [[maybe_unused]] const char* jpeg_cap = nullptr;  // read only where TurboJPEG is built in
  [[maybe_unused]] bool jpeg_own_simd = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--time") && i + 1 < argc) {
      g_min_time = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--kernels") && i + 1 < argc) {
      // The same way a user forces a level: through the environment.
      const char* want = argv[++i];
      orv_test::SetEnv("ZVQ_KERNELS", want);
      ZVQUseKernels(nullptr);
      if (std::strcmp(ZVQSimdName(), want) != 0) {
        std::fprintf(stderr, "no kernel table %s on this processor\n", want);
        return 1;
      }
      jpeg_cap = JpegSimdCap(want);
    } else if (!std::strcmp(argv[i], "--jpeg-own-simd")) {
      jpeg_own_simd = true;
    } else {
      names.push_back(argv[i]);
    }
  }
  const bool all = names.empty();
  if (all) names = orv_test::CorpusNames();

  // Time the work of a nothing-changed pass, not its sleep.
  ZVQPlatformSetClock(nullptr, NoSleep, nullptr);

  std::printf("ZVQ quality %d, block size %d, one thread; kernels: %s\n", kQuality, kMatrix, ZVQSimdName());
#ifdef ORV_HAVE_TURBOJPEG
  if (jpeg_cap && !jpeg_own_simd) orv_test::SetEnv(jpeg_cap, "1");
  std::printf("TurboJPEG quality %d, default DCT, SIMD %s; times are medians in ms\n\n", kJpegQuality,
              !jpeg_cap || jpeg_own_simd ? "its own choice"
              : !std::strcmp(jpeg_cap, "JSIMD_FORCENONE")
                  ? "off (as with --kernels scalar)"
                  : "capped to SSE2 (as on a processor without AVX2)");
  std::printf("%-20s %8s %8s %6s | %8s %8s %6s | %7s %7s %6s | %8s %8s %8s %8s\n", "image", "zvq140",
              "jpg444", "ratio", "zvq142", "jpg420", "ratio", "idle", "memcmp", "ratio", "B140", "Bj444",
              "B142", "Bj420");
#else
  std::printf("built without TurboJPEG: its columns are left out; times are medians in ms\n\n");
  std::printf("%-20s %8s | %8s | %7s %7s %6s | %8s %8s\n", "image", "zvq140", "zvq142", "idle", "memcmp",
              "ratio", "B140", "B142");
#endif

  std::vector<ImageFigures> figures;
  for (const std::string& name : names) {
    orv_test::CorpusImage img;
    if (!orv_test::LoadCorpus(name, &img)) {
      std::fprintf(stderr, "cannot load corpus image %s (build target orv_corpus first)\n", name.c_str());
      return 1;
    }
    const ImageFigures f = MeasureImage(name, img);
    figures.push_back(f);
#ifdef ORV_HAVE_TURBOJPEG
    std::printf("%-20s %8.2f %8.2f %6.2f | %8.2f %8.2f %6.2f | %7.3f %7.3f %6.2f | %8d %8lu %8d %8lu\n",
                f.name.c_str(), Ms(f.abs140), Ms(f.jpeg444), f.abs140 / f.jpeg444, Ms(f.abs142),
                Ms(f.jpeg420), f.abs142 / f.jpeg420, Ms(f.idle), Ms(f.memcmp), f.idle / f.memcmp, f.bytes140,
                f.jbytes444, f.bytes142, f.jbytes420);
#else
    std::printf("%-20s %8.2f | %8.2f | %7.3f %7.3f %6.2f | %8d %8d\n", f.name.c_str(), Ms(f.abs140),
                Ms(f.abs142), Ms(f.idle), Ms(f.memcmp), f.idle / f.memcmp, f.bytes140, f.bytes142);
#endif
    std::fflush(stdout);
  }

  // The scroll sequence, when the whole corpus (or scroll-0 and more) was asked for.
  std::vector<orv_test::CorpusImage> scroll;
  for (int k = 0; k < 8; ++k) {
    const std::string name = "scroll-" + std::to_string(k) + "-1920x1080";
    if (!all && std::find(names.begin(), names.end(), name) == names.end()) break;
    orv_test::CorpusImage img;
    if (!orv_test::LoadCorpus(name, &img)) break;
    scroll.push_back(std::move(img));
  }
  std::vector<double> rel140, rel142, ratio140, ratio142;
  if (scroll.size() >= 2) {
    std::vector<int> b140, b142;
    MeasureScroll(scroll, ZVQ_FRAME_444, &rel140, &b140);
    MeasureScroll(scroll, ZVQ_FRAME_420_MEAN, &rel142, &b142);
    // Against the absolute frame of scroll-0 timed in the same turns: the
    // frames of the sequence are one page and cost alike as absolute frames.
    const double a140 = rel140[0], a142 = rel142[0];
    std::printf(
        "\nscroll sequence: relative frames against the absolute frame of scroll-0 "
        "(%.2f ms in 140, %.2f ms in 142)\n",
        Ms(a140), Ms(a142));
    std::printf("%-20s %8s %6s | %8s %6s | %8s %8s\n", "scroll frame", "rel140", "ratio", "rel142", "ratio",
                "B140", "B142");
    for (size_t k = 1; k < scroll.size(); ++k) {
      const std::string name = "scroll-" + std::to_string(k) + "-1920x1080";
      ratio140.push_back(rel140[k] / a140);
      ratio142.push_back(rel142[k] / a142);
      std::printf("%-20s %8.2f %6.2f | %8.2f %6.2f | %8d %8d\n", name.c_str(), Ms(rel140[k]),
                  rel140[k] / a140, Ms(rel142[k]), rel142[k] / a142, b140[k], b142[k]);
    }
    rel140.erase(rel140.begin());
    rel142.erase(rel142.begin());
  }

  // A relative frame costs in proportion to what changed: scenes where a
  // window moves or only the clock ticks, against their absolute frame.
  struct Partial {
    const char* name;
    bool clock;
    double ratio140 = 0, ratio142 = 0;
  } partials[] = {{"window 480x360 moved by 8", false}, {"taskbar clock", true}};
  orv_test::CorpusImage desktop, text;
  const bool have_partial = all && orv_test::LoadCorpus("desktop-1920x1080", &desktop) &&
                            orv_test::LoadCorpus("text-1920x1080", &text);
  if (have_partial) {
    std::printf(
        "\npartial changes on desktop-1920x1080: relative frames (median of 7) against the absolute frame\n");
    std::printf("%-28s %8s %8s %6s | %8s %8s %6s | %8s %8s\n", "scene", "abs140", "rel140", "ratio", "abs142",
                "rel142", "ratio", "B140", "B142");
    for (Partial& p : partials) {
      const std::vector<orv_test::CorpusImage> frames = PartialScene(desktop, text, p.clock);
      std::vector<double> t140, t142;
      std::vector<int> b140, b142;
      MeasureScroll(frames, ZVQ_FRAME_444, &t140, &b140);
      MeasureScroll(frames, ZVQ_FRAME_420_MEAN, &t142, &b142);
      p.ratio140 = RelativeRatio(t140);
      p.ratio142 = RelativeRatio(t142);
      std::vector<double> r140(t140.begin() + 1, t140.end()), r142(t142.begin() + 1, t142.end());
      std::printf("%-28s %8.2f %8.3f %6.3f | %8.2f %8.3f %6.3f | %8d %8d\n", p.name, Ms(t140[0]),
                  Ms(Median(r140)), p.ratio140, Ms(t142[0]), Ms(Median(r142)), p.ratio142, b140[1], b142[1]);
    }
  }

  // Corpus medians against the goals.
  std::vector<double> a140, a142, idle, r140, r142, ri;
  for (const ImageFigures& f : figures) {
    a140.push_back(f.abs140);
    a142.push_back(f.abs142);
    idle.push_back(f.idle);
    ri.push_back(f.idle / f.memcmp);
#ifdef ORV_HAVE_TURBOJPEG
    r140.push_back(f.abs140 / f.jpeg444);
    r142.push_back(f.abs142 / f.jpeg420);
#endif
  }
  std::printf("\ncorpus medians (%zu images)\n", figures.size());
#ifdef ORV_HAVE_TURBOJPEG
  std::printf("  absolute 140 / TurboJPEG 4:4:4   %6.2f  (goal <= 1.0)\n", Median(r140));
  std::printf("  absolute 142 / TurboJPEG 4:2:0   %6.2f  (goal <= 1.0)\n", Median(r142));
#endif
  if (!ratio140.empty()) {
    std::printf("  scroll frame / absolute, 140     %6.2f  (goal <= 0.5)\n", Median(ratio140));
    std::printf("  scroll frame / absolute, 142     %6.2f  (goal <= 0.5)\n", Median(ratio142));
  }
  if (have_partial)
    for (const Partial& p : partials)
      std::printf("  %-26s 140 %6.3f  142 %6.3f  (relative / absolute)\n", p.name, p.ratio140, p.ratio142);
  std::printf("  idle pass / memcmp               %6.2f  (goal <= 2.0)\n", Median(ri));
  std::printf("summary abs140=%.4f abs142=%.4f rel140=%.4f rel142=%.4f idle=%.4f\n", Ms(Median(a140)),
              Ms(Median(a142)), Ms(Median(rel140)), Ms(Median(rel142)), Ms(Median(idle)));
  return 0;
}
