// Where tests find the shared corpus, the build tree and the converted images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv_test {

// Wine maps the Unix root to drive Z:, so Windows test binaries see the same
// absolute paths with that drive in front.
inline std::string HostPath(const std::string& unix_path) {
#ifdef _WIN32
  return "Z:" + unix_path;
#else
  return unix_path;
#endif
}

inline std::string SharedDir() {
  return HostPath(ORV_SHARED_DIR);
}
inline std::string BuildDir() {
  return HostPath(ORV_BUILD_DIR);
}
inline std::string SourceDir() {
  return HostPath(ORV_SOURCE_DIR);
}

inline bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

struct CorpusImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // width x height x 4, rows top to bottom
};

// name is a corpus stem such as "text-1920x1080"; its size comes from the name.
inline bool LoadCorpus(const std::string& name, CorpusImage* img) {
  size_t dash = name.rfind('-');
  if (dash == std::string::npos) return false;
  if (std::sscanf(name.c_str() + dash + 1, "%dx%d", &img->width, &img->height) != 2) return false;
  if (!ReadFile(BuildDir() + "/corpus/" + name + ".bgra", &img->bgra)) return false;
  return img->bgra.size() == static_cast<size_t>(img->width) * img->height * 4;
}

inline std::vector<std::string> CorpusNames() {
  return {"text-1920x1080",     "desktop-1920x1080",  "joy-1920x1080",      "zlib-1280x800",
          "xterm-1366x768",     "scroll-0-1920x1080", "scroll-1-1920x1080", "scroll-2-1920x1080",
          "scroll-3-1920x1080", "scroll-4-1920x1080", "scroll-5-1920x1080", "scroll-6-1920x1080",
          "scroll-7-1920x1080"};
}

}  // namespace orv_test
