// zvqtool: check ZVQ frames by hand.
//
//   zvqtool encode -s WxH [-f FORMAT] [-q QUALITY] [-m MATRIX] -o PREFIX PICTURE.bgra...
//       encodes the pictures (raw B8G8R8A8, rows top to bottom) as one stream;
//       writes PREFIX-NNNN.zvq for every frame (an unchanged picture writes none).
//   zvqtool resend -s WxH [-f FORMAT] [-q QUALITY] [-m MATRIX] -o FILE PICTURE.bgra...
//       encodes the pictures, then writes the absolute re-send of the last one.
//   zvqtool decode [-n] [-i IMAGE_FORMAT] -o PREFIX FRAME.zvq...
//       decodes the frames in order on one handle; writes PREFIX-NNNN.raw after
//       each (the picture in the image format, 44 = B8G8R8A8); -n: no block-edge filter.
//   zvqtool dump FRAME.zvq...
//       prints each frame's header.
//
// PNG pictures: convert FILE.png -depth 8 BGRA:FILE.bgra (ImageMagick), and back
// with convert -size WxH -depth 8 BGRA:FILE.raw FILE.png.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/zvq.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadAll(const char* path, Bytes* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

std::string Numbered(const std::string& prefix, int i, const char* ext) {
  char buf[32];
  snprintf(buf, sizeof buf, "-%04d.%s", i, ext);
  return prefix + buf;
}

int Usage() {
  fprintf(stderr,
          "usage: zvqtool encode -s WxH [-f FORMAT] [-q QUALITY] [-m MATRIX] -o PREFIX PICTURE...\n"
          "       zvqtool resend -s WxH [-f FORMAT] [-q QUALITY] [-m MATRIX] -o FILE PICTURE...\n"
          "       zvqtool decode [-n] [-i IMAGE_FORMAT] -o PREFIX FRAME...\n"
          "       zvqtool dump FRAME...\n");
  return 2;
}

struct Options {
  int width = 0, height = 0, matrix = 8, quality = 2;
  unsigned frame_format = ZVQ_FRAME_444, image_format = ZVQ_IMAGE_B8G8R8A8;
  bool deblock = true;
  std::string out;
  std::vector<const char*> inputs;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](void) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "-s") {
      if (!(v = value()) || sscanf(v, "%dx%d", &o->width, &o->height) != 2) return false;
    } else if (a == "-f") {
      if (!(v = value())) return false;
      o->frame_format = (unsigned)strtoul(v, nullptr, 10);
    } else if (a == "-q") {
      if (!(v = value())) return false;
      o->quality = atoi(v);
    } else if (a == "-m") {
      if (!(v = value())) return false;
      o->matrix = atoi(v);
    } else if (a == "-i") {
      if (!(v = value())) return false;
      o->image_format = (unsigned)strtoul(v, nullptr, 10);
    } else if (a == "-o") {
      if (!(v = value())) return false;
      o->out = v;
    } else if (a == "-n") {
      o->deblock = false;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      o->inputs.push_back(argv[i]);
    }
  }
  return true;
}

int Encode(const Options& o, bool resend) {
  if (o.width <= 0 || o.height <= 0 || o.out.empty() || o.inputs.empty()) return Usage();
  ZVQHandle h = ZVQCreate();
  if (!h) return 1;
  int rc = 0;
  if (ZVQConfig(h, o.matrix, o.width, o.height, ZVQ_IMAGE_B8G8R8A8) != 0) {
    fprintf(stderr, "zvqtool: cannot configure %dx%d at block size %d\n", o.width, o.height, o.matrix);
    ZVQDestroy(h);
    return 1;
  }
  ZVQClearFlags(h, ZVQ_FLAG_MULTI_CORE);
  Bytes frame(ZVQMaxFrameSize(h));
  const size_t picture_bytes = (size_t)o.width * (size_t)o.height * 4;
  int written = 0;
  for (size_t i = 0; i < o.inputs.size() && rc == 0; ++i) {
    Bytes picture;
    if (!ReadAll(o.inputs[i], &picture) || picture.size() != picture_bytes) {
      fprintf(stderr, "zvqtool: %s is not a %dx%d B8G8R8A8 picture\n", o.inputs[i], o.width, o.height);
      rc = 1;
      break;
    }
    int n =
        ZVQEncodeFrameEx(h, picture.data(), frame.data(), (uint32_t)frame.size(), o.quality, o.frame_format);
    if (n < 0) {
      fprintf(stderr, "zvqtool: %s: encode failed (%d)\n", o.inputs[i], n);
      rc = 1;
    } else if (n == 0) {
      printf("%s: unchanged\n", o.inputs[i]);
    } else if (!resend) {
      std::string path = Numbered(o.out, written++, "zvq");
      if (!WriteAll(path, frame.data(), (size_t)n)) rc = 1;
      printf("%s: %d bytes -> %s\n", o.inputs[i], n, path.c_str());
    }
  }
  if (rc == 0 && resend) {
    int n = ZVQEncodeAbsoluteFrameEx(h, frame.data(), (uint32_t)frame.size());
    if (n <= 0 || !WriteAll(o.out, frame.data(), (size_t)n)) {
      fprintf(stderr, "zvqtool: re-send failed (%d)\n", n);
      rc = 1;
    } else {
      printf("re-send: %d bytes -> %s\n", n, o.out.c_str());
    }
  }
  ZVQDestroy(h);
  return rc;
}

int Decode(const Options& o) {
  if (o.out.empty() || o.inputs.empty()) return Usage();
  ZVQHandle h = ZVQCreate();
  if (!h) return 1;
  if (ZVQSetDecodeImageFormat(h, o.image_format) != 0) return 1;
  if (!o.deblock) ZVQClearFlags(h, ZVQ_FLAG_DEBLOCK);
  int rc = 0;
  Bytes picture;
  for (size_t i = 0; i < o.inputs.size() && rc == 0; ++i) {
    Bytes frame;
    if (!ReadAll(o.inputs[i], &frame) || frame.size() < ZVQ_HEADER_SIZE) {
      fprintf(stderr, "zvqtool: cannot read a frame from %s\n", o.inputs[i]);
      rc = 1;
      break;
    }
    ZVQFrameHeader hd;
    ZVQHeaderUnchain(frame.data(), reinterpret_cast<uint32_t*>(&hd), ZVQ_HEADER_SIZE);
    // Room for the largest output of the frame's picture: 4 bytes a pixel
    // or the 4:4:4 planes, whichever is more (the decoder checks the size).
    if (hd.width > 0 && hd.height > 0 && hd.width <= ZVQ_MAX_DIMENSION && hd.height <= ZVQ_MAX_DIMENSION &&
        hd.matrix >= 8 && hd.matrix <= 32) {
      size_t pw = ((size_t)hd.width + hd.matrix - 1) / hd.matrix * hd.matrix;
      size_t ph = ((size_t)hd.height + hd.matrix - 1) / hd.matrix * hd.matrix;
      size_t need = (size_t)hd.width * hd.height * 4;
      if (3 * pw * ph > need) need = 3 * pw * ph;
      if (picture.size() != need) picture.assign(need, 0);
    }
    int q = 0;
    int n = ZVQDecodeFrameEx(h, frame.data(), (uint32_t)frame.size(), picture.data(),
                             (uint32_t)picture.size(), &q);
    if (n < 0) {
      fprintf(stderr, "zvqtool: %s: decode failed (%d)\n", o.inputs[i], n);
      rc = 1;
    } else if (n == 0) {
      printf("%s: skipped (out of sequence)\n", o.inputs[i]);
    } else {
      std::string path = Numbered(o.out, (int)i, "raw");
      if (!WriteAll(path, picture.data(), (size_t)n)) rc = 1;
      printf("%s: %dx%d quality %d -> %s (%d bytes)\n", o.inputs[i], hd.width, hd.height, q, path.c_str(), n);
    }
  }
  ZVQDestroy(h);
  return rc;
}

int Dump(const Options& o) {
  if (o.inputs.empty()) return Usage();
  for (const char* path : o.inputs) {
    Bytes frame;
    if (!ReadAll(path, &frame) || frame.size() < ZVQ_HEADER_SIZE) {
      fprintf(stderr, "zvqtool: cannot read a frame from %s\n", path);
      return 1;
    }
    char text[1024];
    ZVQDumpFrameHeader(frame.data(), text);
    ZVQFrameHeader hd;
    ZVQHeaderUnchain(frame.data(), reinterpret_cast<uint32_t*>(&hd), ZVQ_HEADER_SIZE);
    printf("%s (%zu bytes):\n%scheck=%d\n", path, frame.size(), text, ZVQCheckFrameHeader(&hd));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  Options o;
  if (!Parse(argc, argv, &o)) return Usage();
  std::string cmd = argv[1];
  if (cmd == "encode") return Encode(o, false);
  if (cmd == "resend") return Encode(o, true);
  if (cmd == "decode") return Decode(o);
  if (cmd == "dump") return Dump(o);
  return Usage();
}
