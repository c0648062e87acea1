// The configuration file's line rules, the KEY=VALUE lookup in a text, the
// trimming rule, our tokeniser against the C library's strtok, the path cuts
// and the temporary folder.
#include "base/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "test_env.h"
#include "test_paths.h"

namespace {

using orv_test::SetEnv;

std::string Show(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

TEST(TrimValue, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\t value \r\n", "value"},
      {"#abc", ""},
      {"", ""},
      {" \t ", ""},
      {"  a b  ", "a b"},
      {"a#b", "a"},
      {"a # b", "a"},
      {"a\rb", "a"},
      {"x\ny", "x"},
      {"\fa\v", "\fa\v"},  // only blanks and tabs are stripped
      {"\t8\t", "8"},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
    EXPECT_STREQ(TrimValue(buf.data()), c.out) << Show(c.in);
  }
  EXPECT_EQ(TrimValue(nullptr), nullptr);
}

// NextToken must split exactly as strtok does, without its hidden state.
TEST(NextToken, AgreesWithStrtok) {
  const char* inputs[] = {"SCTYPE=8", "==SCTYPE=8", "SCTYPE==8=9", "=",     "",       "abc",
                          "a=b=c=d",  "SCTYPE=",    "=x==",        "k=v\n", "=====a", " = "};
  for (const char* delims : {"=", "=\r\n", "\t "}) {
    for (const char* in : inputs) {
      std::vector<char> a(in, in + std::strlen(in) + 1), b = a;
      std::vector<std::string> expected, got;
      for (char* t = std::strtok(a.data(), delims); t; t = std::strtok(nullptr, delims))
        expected.push_back(t);
      char* save = nullptr;
      for (char* t = NextToken(b.data(), delims, &save); t; t = NextToken(nullptr, delims, &save))
        got.push_back(t);
      EXPECT_EQ(got, expected) << Show(in) << " / " << Show(delims);
      // A spent tokeniser stays spent.
      EXPECT_EQ(NextToken(nullptr, delims, &save), nullptr);
    }
  }
}

TEST(NextToken, InterleavedTokenisersKeepTheirOwnPlace) {
  char a[] = "k1=v1";
  char b[] = "k2=v2";
  char* sa = nullptr;
  char* sb = nullptr;
  EXPECT_STREQ(NextToken(a, "=", &sa), "k1");
  EXPECT_STREQ(NextToken(b, "=", &sb), "k2");
  EXPECT_STREQ(NextToken(nullptr, "=", &sa), "v1");
  EXPECT_STREQ(NextToken(nullptr, "=", &sb), "v2");
}

// Writes an ini file in the test program's folder (where GetConfigValue looks
// for a named file) and removes it again.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string("config-test-") + info->name() + ".ini";
    char dir[1024];
    ASSERT_GT(GetModuleDir(dir, sizeof dir), 0);
    path_ = std::string(dir) + "/" + name_;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void Write(const std::string& content) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path_;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  std::string name_;
  std::string path_;
};

TEST_F(ConfigFileTest, LineRulesForSctype) {
  struct Case {
    const char* content;
    int result;
    const char* value;
  };
  const Case cases[] = {
      {"SCTYPE=8\n", 1, "8"},
      {"SCTYPE=8", 1, "8"},
      {"SCTYPE=8\r\n", 1, "8"},
      {" \tSCTYPE \t= \t8\t # capture\n", 1, "8"},
      {"sctype=8\n", 0, ""},
      {"SCTYPE=\nSCTYPE=7\n", 1, "7"},
      {"SCTYPE=  # none\nSCTYPE=7\n", 1, "7"},
      {"SCTYPE=#\nSCTYPE=7\n", 1, "7"},
      {"SCTYPE\nSCTYPE=7\n", 1, "7"},
      {"SCTYPE=8=9\n", 1, "8"},
      {"SCTYPE==8\n", 1, "8"},
      {"==SCTYPE=8\n", 1, "8"},
      {"SCT#YPE=8\n", 0, ""},
      {"#SCTYPE=8\n", 0, ""},
      {"[SCTYPE]\n", 0, ""},
      {"[main]\nSCTYPE=8\n", 1, "8"},
      {"SCTYPE=8\nSCTYPE=9\n", 1, "8"},
      {"XSCTYPE=5\nSCTYPE=6\n", 1, "6"},
      {"SCTYPEX=5\n", 0, ""},
      {"version=A|B\nSCTYPE=3\n", 1, "3"},
      {"SCTYPE=a value with blanks \n", 19, "a value with blanks"},
      {"", 0, ""},
      {"\n\n=\n==\n", 0, ""},
  };
  for (const Case& c : cases) {
    Write(c.content);
    char value[256] = {};
    EXPECT_EQ(GetConfigValue(name_.c_str(), "SCTYPE", value, 255), c.result) << Show(c.content);
    EXPECT_STREQ(value, c.value) << Show(c.content);
  }
}

// A line longer than 1022 characters is read as several lines, so a setting
// can start at character 1022.
TEST_F(ConfigFileTest, OverlongLineIsReadInPieces) {
  Write(std::string(1022, 'A') + "SCTYPE=5\n");
  char value[256] = {};
  EXPECT_EQ(GetConfigValue(name_.c_str(), "SCTYPE", value, 255), 1);
  EXPECT_STREQ(value, "5");

  Write(std::string(1021, 'A') + "SCTYPE=5\n");
  std::memset(value, 0, sizeof value);
  EXPECT_EQ(GetConfigValue(name_.c_str(), "SCTYPE", value, 255), 0);
}

TEST_F(ConfigFileTest, ValueCopiedAsStrncpy) {
  std::string long_value(300, 'v');
  long_value[254] = 'L';  // the last character copied
  long_value[255] = 'X';  // the first one that is not
  Write("SCTYPE=" + long_value + "\n");
  char value[300];
  std::memset(value, '#', sizeof value);
  EXPECT_EQ(GetConfigValue(name_.c_str(), "SCTYPE", value, 255), 300);
  EXPECT_EQ(std::string(value, 255), long_value.substr(0, 255));
  EXPECT_EQ(value[255], '#') << "wrote beyond max";

  Write("SCTYPE=8\n");
  std::memset(value, '#', sizeof value);
  EXPECT_EQ(GetConfigValue(name_.c_str(), "SCTYPE", value, 10), 1);
  EXPECT_EQ(std::string(value, 10), std::string("8") + std::string(9, '\0'));
  EXPECT_EQ(value[10], '#');
}

TEST_F(ConfigFileTest, MissingFileAndDefaultName) {
  char value[256] = {};
  EXPECT_EQ(GetConfigValue("config-test-no-such-file.ini", "SCTYPE", value, 255), -1);

  // Without a name: the program's own path with ".ini" for its extension.
  char base[1019];
  ASSERT_GT(GetModulePathNoExt(base, sizeof base), 0);
  std::string ini = std::string(base) + ".ini";
  char dir[1024];
  ASSERT_GT(GetModuleDir(dir, sizeof dir), 0);
  // Only where that file lands in the program's folder (a dot in a folder
  // name would put it elsewhere).
  ASSERT_EQ(ini.compare(0, std::strlen(dir), dir), 0) << ini;
  EXPECT_EQ(GetConfigValue(nullptr, "SCTYPE", value, 255), -1);
  FILE* f = std::fopen(ini.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("# capture\nSCTYPE = 2\n", f);
  std::fclose(f);
  EXPECT_EQ(GetConfigValue(nullptr, "SCTYPE", value, 255), 1);
  EXPECT_STREQ(value, "2");
  std::remove(ini.c_str());
}

TEST(GetTextValue, Cases) {
  struct Case {
    const char* text;
    const char* key;
    int result;
    const char* value;  // compared when result is 1
  };
  const std::string long_key_part = "NAME" + std::string(300, 'x') + "=v";
  const std::string far_key = std::string(1020, '.') + "NAME=v";
  const Case cases[] = {
      {"XNAME=a\nNAME=b\n", "NAME", 1, "a"},
      {"NAME= my box  #x", "NAME", 1, "my box"},
      {"NAME=", "NAME", 1, ""},
      {"NAME\nWIDTH=5\n", "NAME", 1, ""},
      {"NAME=\nWIDTH=5\n", "NAME", 1, ""},
      {"NAME=#only a comment\n", "NAME", 1, ""},
      {"LQP ECHO\nNAME=Room 1\r\nWIDTH=1920\r\nHEIGHT=1080\r\nSESSIONS=0\r\n", "WIDTH", 1, "1920"},
      {"LQP ECHO\nNAME=Room 1\r\nWIDTH=1920\r\nHEIGHT=1080\r\nSESSIONS=0\r\n", "NAME", 1, "Room 1"},
      {"LQP ECHO\nNAME=Room 1\r\nWIDTH=1920\r\nHEIGHT=1080\r\nSESSIONS=0\r\n", "SESSIONS", 1, "0"},
      {"NAME=a=b", "NAME", 1, "a=b"},
      {"NAME =\tx\t", "NAME", 1, "x"},
      {"name=a", "NAME", -1, ""},
      {"WIDTH=1", "NAME", -1, ""},
      {"", "NAME", -1, ""},
      {long_key_part.c_str(), "NAME", 1, ""},
      {far_key.c_str(), "NAME", -1, ""},  // beyond the 1023 characters looked at
  };
  for (const Case& c : cases) {
    char value[64];
    std::memset(value, '#', sizeof value);
    int result = GetTextValue(c.text, c.key, value, 32);
    EXPECT_EQ(result, c.result) << Show(std::string(c.text).substr(0, 60)) << " key " << c.key;
    if (c.result == 1) {
      EXPECT_STREQ(value, c.value) << Show(std::string(c.text).substr(0, 60)) << " key " << c.key;
      EXPECT_EQ(std::string(value + std::strlen(c.value), 32 - std::strlen(c.value)),
                std::string(32 - std::strlen(c.value), '\0'));
    } else {
      EXPECT_EQ(std::string(value, sizeof value), std::string(sizeof value, '#')) << "area touched";
    }
    EXPECT_EQ(value[32], '#') << "wrote beyond max";
  }
}

// Only the first 1023 characters are looked at: a text with no end within
// them (a full receive buffer) is not read beyond (ASan watches the edge).
TEST(GetTextValue, UnterminatedTextIsReadNoFurther) {
  std::vector<char> text(1023, 'x');
  std::memcpy(text.data(), "NAME=v\n", 7);
  char value[8] = {};
  EXPECT_EQ(GetTextValue(text.data(), "NAME", value, 7), 1);
  EXPECT_STREQ(value, "v");
  EXPECT_EQ(GetTextValue(text.data(), "WIDTH", value, 7), -1);
}

TEST(PathCuts, ExtensionAndFolder) {
  struct Case {
    const char* path;
    const char* no_ext;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\Apps\\client.exe", "C:\\Apps\\client", "C:\\Apps"},
      {"C:\\my.dir\\prog", "C:\\my.dir\\prog", "C:\\my.dir"},  // a dot in a folder is not an extension
      {"/tmp/ci.AbCd/c/base_config_test", "/tmp/ci.AbCd/c/base_config_test", "/tmp/ci.AbCd/c"},
      {"C:\\a.b/c.d\\.ini", "C:\\a.b/c.d\\.ini", "C:\\a.b/c.d"},  // a name that begins with its dot
      {"C:/a/b.c.exe", "C:/a/b.c", "C:/a"},
      {"/usr/bin/prog", "/usr/bin/prog", "/usr/bin"},
      {".ini", ".ini", ".ini"},  // the first character is never looked at
      {"\\prog", "\\prog", "\\prog"},
      {"prog", "prog", "prog"},
      {"a.", "a", "a."},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> a(c.path, c.path + std::strlen(c.path) + 1), b = a;
    EXPECT_EQ(CutPathExtension(a.data()), static_cast<int>(std::strlen(c.no_ext))) << c.path;
    EXPECT_STREQ(a.data(), c.no_ext);
    EXPECT_EQ(CutPathToDir(b.data()), static_cast<int>(std::strlen(c.dir))) << c.path;
    EXPECT_STREQ(b.data(), c.dir);
  }
}

TEST(ModulePath, NamesThisProgram) {
  char dir[1024];
  char base[1024];
  int dlen = GetModuleDir(dir, sizeof dir);
  int blen = GetModulePathNoExt(base, sizeof base);
  ASSERT_GT(dlen, 0);
  ASSERT_GT(blen, dlen);
  EXPECT_EQ(static_cast<int>(std::strlen(dir)), dlen);
  EXPECT_EQ(std::string(base).substr(dlen + 1), "base_config_test");

  // An area too small for the path: nothing usable, and nothing stale.
  char small[8];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(GetModuleDir(small, sizeof small), 0);
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '\0'));
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(GetModulePathNoExt(small, sizeof small), 0);
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '\0'));
}

TEST(TempDir, TmpElseTempElseNothing) {
  struct Case {
    const char* tmp;
    const char* temp;
    size_t size;
    int result;
    const char* value;
  };
  const Case cases[] = {
      {"C:\\tmp-a", "C:\\temp-b", 64, 8, "C:\\tmp-a"},
      {nullptr, "C:\\temp-b", 64, 9, "C:\\temp-b"},
      {"", "C:\\temp-b", 64, 9, "C:\\temp-b"},  // an empty TMP names no folder
      {nullptr, nullptr, 64, 0, ""},
      {"C:\\tmp-a", nullptr, 9, 8, "C:\\tmp-a"},  // exactly size - 1 characters
      {"C:\\tmp-a", nullptr, 8, 0, ""},           // does not fit: refused, not cut
      {"C:\\tmp-a", "C:\\t", 8, 0, ""},           // a TMP that does not fit is not passed over
  };
  for (const Case& c : cases) {
    SetEnv("TMP", c.tmp);
    SetEnv("TEMP", c.temp);
    char area[80];
    std::memset(area, '#', sizeof area);
    EXPECT_EQ(GetTempDir(area, c.size), c.result) << (c.tmp ? c.tmp : "(unset)") << " size " << c.size;
    EXPECT_STREQ(area, c.value);
    if (c.result == 0) {
      EXPECT_EQ(std::string(area, c.size), std::string(c.size, '\0')) << "area not zeroed";
    }
    EXPECT_EQ(area[c.size], '#') << "wrote beyond the area";
  }
  SetEnv("TMP", nullptr);
  SetEnv("TEMP", nullptr);
}

}  // namespace
