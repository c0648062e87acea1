// The BMP snapshot writer and reader: the 58-byte header byte for byte, the
// default path from TMP/TEMP, grey expansion, the reader's checks, and
// ImageMagick reading the written pixels back.
#include "client/bmp.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_env.h"
#include "test_paths.h"

namespace {

using orv_test::SetEnv;

// Saves TMP and TEMP and puts them back.
class TempEnv {
 public:
  TempEnv() {
    for (int i = 0; i < 2; ++i) {
      const char* v = std::getenv(kNames[i]);
      had_[i] = v != nullptr;
      if (v) saved_[i] = v;
    }
  }
  ~TempEnv() {
    for (int i = 0; i < 2; ++i) SetEnv(kNames[i], had_[i] ? saved_[i].c_str() : nullptr);
  }

 private:
  static constexpr const char* kNames[2] = {"TMP", "TEMP"};
  bool had_[2];
  std::string saved_[2];
};

std::string TestDir() {
  std::string dir = orv_test::BuildDir() + "/bmp_test_files";
#ifdef _WIN32
  CreateDirectoryA(dir.c_str(), nullptr);
#else
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return "";
#endif
  return dir;
}

std::string Sep() {
#ifdef _WIN32
  return "\\";
#else
  return "/";
#endif
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> bytes;
  orv_test::ReadFile(path, &bytes);
  return bytes;
}

bool Exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

TEST(BitmapHeader, FullHdCaptureByteForByte) {
  const std::string path = TestDir() + Sep() + "fullhd.bmp";
  std::vector<uint8_t> image(1920 * 1080 * 4);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(WriteBitmapFile(path.c_str(), image.data(), 8294400, 1920, -1080, 32, 0), 0);
  const std::vector<uint8_t> file = Slurp(path);
  ASSERT_EQ(file.size(), 8294458u);
  const uint8_t expected[58] = {
      'B',  'M',                           // signature
      0x3A, 0x90, 0x7E, 0x00,              // file size 8,294,458
      0,    0,    0,    0,                 // reserved
      58,   0,    0,    0,                 // pixel offset
      40,   0,    0,    0,                 // info header size
      0x80, 0x07, 0x00, 0x00,              // width 1920
      0xC8, 0xFB, 0xFF, 0xFF,              // height -1080: rows top-down
      1,    0,                             // planes
      32,   0,                             // bits per pixel
      0,    0,    0,    0,                 // BI_RGB
      0x00, 0x90, 0x7E, 0x00,              // image size 8,294,400
      0,    0,    0,    0,    0, 0, 0, 0,  // resolutions
      8,    0,    0,    0,                 // colours used: 8
      0,    0,    0,    0,                 // important colours
      0,    0,    0,    0,                 // the colour entry
  };
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 58),
            std::vector<uint8_t>(expected, expected + 58));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + 58));
  std::remove(path.c_str());
}

TEST(BitmapHeader, RowsAreNotPadded) {
  // 3 x 2 at 24 bits with a byte count of 0: 18 data bytes written as given.
  const std::string path = TestDir() + Sep() + "rows24.bmp";
  uint8_t rows[18];
  for (int i = 0; i < 18; ++i) rows[i] = static_cast<uint8_t>(100 + i);
  ASSERT_EQ(WriteBitmapFile(path.c_str(), rows, 0, 3, -2, 24, 0), 0);
  const std::vector<uint8_t> file = Slurp(path);
  ASSERT_EQ(file.size(), 76u);
  EXPECT_EQ(file[2], 76);     // file size
  EXPECT_EQ(file[28], 24);    // bits per pixel
  EXPECT_EQ(file[34], 18);    // image size
  EXPECT_EQ(file[22], 0xFE);  // height -2
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 58, file.end()), std::vector<uint8_t>(rows, rows + 18));
  std::remove(path.c_str());
}

TEST(BitmapHeader, GreyExpansion) {
  const std::string path = TestDir() + Sep() + "grey.bmp";
  const uint8_t grey[4] = {10, 20, 30, 40};
  // The byte count is not used with grey expansion.
  ASSERT_EQ(WriteBitmapFile(path.c_str(), grey, 4, 2, 2, 8, 1), 0);
  const std::vector<uint8_t> file = Slurp(path);
  ASSERT_EQ(file.size(), 74u);
  EXPECT_EQ(file[28], 32);
  EXPECT_EQ(file[34], 16);
  const uint8_t data[16] = {10, 10, 10, 0, 20, 20, 20, 0, 30, 30, 30, 0, 40, 40, 40, 0};
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 58, file.end()), std::vector<uint8_t>(data, data + 16));
  std::remove(path.c_str());
}

TEST(WriteBitmapFile, UnusableArguments) {
  const std::string path = TestDir() + Sep() + "bad.bmp";
  uint8_t px[4] = {};
  EXPECT_EQ(WriteBitmapFile(path.c_str(), nullptr, 4, 1, 1, 32, 0), -1);
  EXPECT_EQ(WriteBitmapFile(path.c_str(), px, 0, -1, 1, 32, 0), -1);
  // Sizes whose products do not fit the header's 32-bit fields.
  EXPECT_EQ(WriteBitmapFile(path.c_str(), px, 0, 65536, -65536, 32, 0), -1);
  EXPECT_EQ(WriteBitmapFile(path.c_str(), px, 0, 1, INT32_MIN, 32, 0), -1);
  EXPECT_EQ(WriteBitmapFile(path.c_str(), px, 0, 40000, 40000, 8, 1), -1);
  EXPECT_FALSE(Exists(path));
  // No such folder.
  EXPECT_EQ(
      WriteBitmapFile((TestDir() + Sep() + "no-such-dir" + Sep() + "x.bmp").c_str(), px, 4, 1, 1, 32, 0), -3);
}

TEST(WriteBitmapFile, DefaultPathFromTmpThenTemp) {
  TempEnv restore;
  const std::string dir = TestDir();
  const std::string tmp_dir = dir + Sep() + "tmp";
  const std::string temp_dir = dir + Sep() + "temp";
#ifdef _WIN32
  CreateDirectoryA(tmp_dir.c_str(), nullptr);
  CreateDirectoryA(temp_dir.c_str(), nullptr);
#else
  ASSERT_EQ(std::system(("mkdir -p '" + tmp_dir + "' '" + temp_dir + "'").c_str()), 0);
#endif
  const std::string in_tmp = tmp_dir + Sep() + "Orvicast.bmp";
  const std::string in_temp = temp_dir + Sep() + "Orvicast.bmp";
  std::remove(in_tmp.c_str());
  std::remove(in_temp.c_str());
  uint8_t px[8] = {1, 2, 3, 0, 4, 5, 6, 0};

  SetEnv("TMP", tmp_dir.c_str());
  SetEnv("TEMP", temp_dir.c_str());
  ASSERT_EQ(WriteBitmapFile(nullptr, px, 8, 2, -1, 32, 0), 0);
  EXPECT_EQ(Slurp(in_tmp).size(), 66u);
  EXPECT_FALSE(Exists(in_temp));

  SetEnv("TMP", nullptr);
  ASSERT_EQ(WriteBitmapFile(nullptr, px, 8, 2, -1, 32, 0), 0);
  EXPECT_EQ(Slurp(in_temp).size(), 66u);

  // Neither variable: no path, nothing written anywhere.
  std::remove(in_tmp.c_str());
  std::remove(in_temp.c_str());
  SetEnv("TEMP", nullptr);
  char area[BMP_PATH_MAX];
  EXPECT_EQ(DefaultBitmapPath(area, sizeof area), 0);
  EXPECT_EQ(WriteBitmapFile(nullptr, px, 8, 2, -1, 32, 0), -3);
  EXPECT_FALSE(Exists(in_tmp));
  EXPECT_FALSE(Exists(in_temp));

  // A folder whose path would pass 260 characters is refused the same way.
  const std::string long_dir(260 - 13, 'd');
  SetEnv("TMP", long_dir.c_str());
  EXPECT_EQ(DefaultBitmapPath(area, sizeof area), 0);
  EXPECT_EQ(WriteBitmapFile(nullptr, px, 8, 2, -1, 32, 0), -3);
  const std::string fits(260 - 14, 'd');
  SetEnv("TMP", fits.c_str());
  EXPECT_EQ(DefaultBitmapPath(area, sizeof area), 259);
}

void WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(ReadBitmapFile, HeaderChecks) {
  const std::string dir = TestDir();
  const std::string path = dir + Sep() + "read.bmp";
  uint8_t header[BMP_HEADER_SIZE];

  EXPECT_EQ(ReadBitmapFile((dir + Sep() + "missing.bmp").c_str(), nullptr, 0, header), -1);
  EXPECT_EQ(GetFileLength((dir + Sep() + "missing.bmp").c_str()), -1);

  // 56 bytes beginning with "BM": accepted, the two missing bytes read as 0.
  std::vector<uint8_t> short_file(56, 0x11);
  short_file[0] = 'B';
  short_file[1] = 'M';
  WriteRaw(path, short_file);
  EXPECT_EQ(GetFileLength(path.c_str()), 56);
  EXPECT_EQ(ReadBitmapFile(path.c_str(), nullptr, 0, header), 0x11111111);
  EXPECT_EQ(header[55], 0x11);
  EXPECT_EQ(header[56], 0);
  EXPECT_EQ(header[57], 0);

  std::vector<uint8_t> swapped(58, 0);
  swapped[0] = 'M';
  swapped[1] = 'B';
  WriteRaw(path, swapped);
  EXPECT_EQ(ReadBitmapFile(path.c_str(), nullptr, 0, nullptr), -3);

  std::vector<uint8_t> tiny = {'B', 'M', 0, 0};
  WriteRaw(path, tiny);
  EXPECT_EQ(ReadBitmapFile(path.c_str(), nullptr, 0, nullptr), -3);
  std::remove(path.c_str());
}

TEST(ReadBitmapFile, DataBoundedByFileAndBuffer) {
  const std::string path = TestDir() + Sep() + "data.bmp";
  uint8_t px[24];
  for (int i = 0; i < 24; ++i) px[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(WriteBitmapFile(path.c_str(), px, 24, 3, -2, 32, 0), 0);

  uint8_t out[64] = {};
  uint8_t header[BMP_HEADER_SIZE];
  EXPECT_EQ(ReadBitmapFile(path.c_str(), nullptr, 0, nullptr), 24);  // the image-size field
  EXPECT_EQ(ReadBitmapFile(path.c_str(), out, sizeof out, header), 24);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 24), std::vector<uint8_t>(px, px + 24));
  EXPECT_EQ(header[10], 58);

  // A buffer smaller than the pixel data is filled, not overrun.
  uint8_t small[10] = {};
  EXPECT_EQ(ReadBitmapFile(path.c_str(), small, sizeof small, nullptr), 10);

  // A pixel offset taken from the file that points outside it reads nothing;
  // one that points into the header reads to the end, bounded by the buffer.
  std::vector<uint8_t> file = Slurp(path);
  file[10] = 0xFF;
  file[11] = 0xFF;
  file[12] = 0xFF;
  file[13] = 0x7F;
  WriteRaw(path, file);
  EXPECT_EQ(ReadBitmapFile(path.c_str(), out, sizeof out, nullptr), 0);
  file[10] = 0;
  file[11] = file[12] = file[13] = 0;
  WriteRaw(path, file);
  EXPECT_EQ(ReadBitmapFile(path.c_str(), small, sizeof small, nullptr), 10);
  EXPECT_EQ(small[0], 'B');
  std::remove(path.c_str());
}

// ImageMagick, an outside reader, sees the pixels that were written: a
// top-down 32-bit image of odd width, read back as RGB.
TEST(BitmapImageMagick, ReadsSamePixels) {
#ifdef _WIN32
  GTEST_SKIP() << "ImageMagick runs in the native build";
#else
  if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  const int w = 7, h = 5;
  std::vector<uint8_t> bgra(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(y * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 37 + 1);
      p[1] = static_cast<uint8_t>(y * 51 + 2);
      p[2] = static_cast<uint8_t>((x + y * w) * 5 + 3);
      p[3] = 0;
    }
  const std::string path = TestDir() + "/im.bmp";
  ASSERT_EQ(WriteBitmapFile(path.c_str(), bgra.data(), static_cast<int>(bgra.size()), w, -h, 32, 0), 0);
  FILE* pipe = popen(("convert '" + path + "' -depth 8 RGB:-").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<uint8_t> rgb(w * h * 3 + 1);
  const size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(got, static_cast<size_t>(w * h * 3));
  int differing = 0;
  for (int i = 0; i < w * h; ++i) {
    if (rgb[i * 3] != bgra[i * 4 + 2] || rgb[i * 3 + 1] != bgra[i * 4 + 1] || rgb[i * 3 + 2] != bgra[i * 4])
      ++differing;
  }
  EXPECT_EQ(differing, 0);
  std::remove(path.c_str());
#endif
}

}  // namespace
