// The profile documents the Wi-Fi client hands to Windows, judged by
// xmllint: each must be well-formed, hold exactly the published profile
// elements in their order, and give back the SSID and the key unchanged when
// parsed, also when they hold XML specials, carriage returns or bytes above
// 0x7F. The documents come through the client's real join path (scripted
// Windows underneath).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/wlan.h"
#include "test_paths.h"
#include "wlan_scripted_api.h"

namespace {

using namespace wlan_test;

const char kNamespace[] = "http://www.microsoft.com/networking/WLAN/profile/v1";

// The element tree as `xmllint --shell` prints it for "du".
const char kKeyedTree[] =
    "/\n"
    "WLANProfile\n"
    "  name\n"
    "  SSIDConfig\n"
    "    SSID\n"
    "      hex\n"
    "      name\n"
    "  connectionType\n"
    "  connectionMode\n"
    "  MSM\n"
    "    security\n"
    "      authEncryption\n"
    "        authentication\n"
    "        encryption\n"
    "        useOneX\n"
    "      sharedKey\n"
    "        keyType\n"
    "        protected\n"
    "        keyMaterial\n";

const char kKeylessTree[] =
    "/\n"
    "WLANProfile\n"
    "  name\n"
    "  SSIDConfig\n"
    "    SSID\n"
    "      name\n"
    "  connectionType\n"
    "  connectionMode\n"
    "  MSM\n"
    "    security\n"
    "      authEncryption\n"
    "        authentication\n"
    "        encryption\n"
    "        useOneX\n";

// Latin-1 bytes (what the scripted conversion makes of the ANSI text) as UTF-8.
std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    const uint32_t c = static_cast<uint32_t>(w);
    EXPECT_LT(c, 0x800u) << "the scripted conversion only makes Latin-1";
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs a command and returns its standard output and error; rc gets the exit code.
std::string RunCommand(const std::string& command, int* rc) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    *rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A path of element names inside the profile namespace, e.g. "WLANProfile/MSM".
std::string Path(const std::string& names) {
  std::string out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find('/', start);
    if (end == std::string::npos) end = names.size();
    out += "/*[local-name()='" + names.substr(start, end - start) + "' and namespace-uri()='" + kNamespace +
           "']";
    start = end + 1;
  }
  return out;
}

class ProfileXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orv_test::BuildDir() + "/wlan-xml-tmp";
    std::filesystem::create_directories(dir_);
  }

  // Writes the document as UTF-8 and asks xmllint for its tree and, in one
  // XPath expression, every value separated by line feeds.
  void Judge(const std::wstring& document, const std::string& name, std::string* tree,
             std::vector<std::string>* values, const std::vector<std::string>& expressions) {
    const std::string file = dir_ + "/" + name + ".xml";
    {
      std::ofstream out(file, std::ios::binary);
      out << WideToUtf8(document);
    }
    int rc = 0;
    const std::string wellFormed = RunCommand(std::string(ORV_XMLLINT) + " --noout '" + file + "'", &rc);
    ASSERT_EQ(rc, 0) << "not well-formed:\n" << wellFormed;
    ASSERT_EQ(wellFormed, "");

    const std::string shell =
        RunCommand("printf 'du\\n' | " + std::string(ORV_XMLLINT) + " --shell '" + file + "'", &rc);
    ASSERT_EQ(rc, 0) << shell;
    // "/ > " prompts frame the command's output.
    const size_t first = shell.find("/ > ");
    const size_t last = shell.rfind("/ > ");
    ASSERT_NE(first, last) << shell;
    *tree = shell.substr(first + 4, last - first - 4);

    std::string concat = "concat(''";
    for (const std::string& e : expressions) concat += ", " + e + ", '\n'";
    concat += ")";
    const std::string all =
        RunCommand(std::string(ORV_XMLLINT) + " --xpath \"" + concat + "\" '" + file + "'", &rc);
    ASSERT_EQ(rc, 0) << all;
    values->clear();
    size_t start = 0;
    for (size_t i = 0; i < expressions.size(); ++i) {
      const size_t end = all.find('\n', start);
      ASSERT_NE(end, std::string::npos) << all;
      values->push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }

  std::string dir_;
};

TEST_F(ProfileXmlTest, DocumentsAsXmllintReadsThem) {
  struct Case {
    const char* name;
    std::string ssid;  // bytes as Windows reports them
    std::string key;   // bytes as the caller passes them
    int32_t auth;
    int entry;  // 0 ConnectHotspot (no stored profile), 1 ConnectWithKey, 2 ConnectWithoutKey
    const char* authentication;
    const char* keyType = "passPhrase";
  };
  const Case cases[] = {
      {"plain-wpa2", "PivraAP-5F3A", "53197426", 7, 0, "WPA2PSK"},
      {"plain-wpa", "PivraAP-5F3A", "53197426", 4, 1, "WPAPSK"},
      {"open-algorithm-is-wpa2", "PivraAP", "53197426", 1, 1, "WPA2PSK"},
      {"specials", "PivraAP&<>\"'x", "a&b<c>d\"e'f&amp;", 7, 1, "WPA2PSK"},
      {"non-ascii", "PivraAP-\xE4\xF6\xFF\x80", "p\xE4ssw\xF6rt\xDF", 7, 0, "WPA2PSK"},
      // A parser reads a raw carriage return as a line feed: the profile
      // would be named otherwise than the connect request asks for.
      {"carriage-return", "PivraAP\r1", "5319\r7426", 7, 0, "WPA2PSK"},
      // The longest SSID of specials and a 63-character key of specials: the
      // escaped document outgrows 1023 characters and must still be whole.
      {"longest-escaped", "PivraAP" + std::string(25, '&'), std::string(63, '"'), 4, 1, "WPAPSK"},
      {"keyless", "PivraAP-&<", "", 7, 2, "WPA2PSK"},
      // 64 hexadecimal digits are the pre-shared key itself, which Windows
      // takes only as a network key: as a pass phrase it refuses the profile.
      {"hex-key", "PivraAP-5F3A", std::string(32, 'a') + std::string(32, '9'), 7, 0, "WPA2PSK", "networkKey"},
      {"hex-like-63", "PivraAP-5F3A", std::string(63, 'F'), 7, 0, "WPA2PSK"},
      {"64-not-hex", "PivraAP-5F3A", std::string(63, 'F') + "g", 7, 1, "WPA2PSK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWlanApi api;
    api.interfaces = {Iface(3, {Net(c.ssid, 0, c.auth)})};
    CWlanClient client(&api);
    ASSERT_EQ(client.Open(), 0);
    HotspotMap map;
    ASSERT_EQ(client.ScanHotspots("PivraAP", &map), 1);
    const HotspotInfo hotspot = map.begin()->second;
    const int keyLength = static_cast<int>(c.key.size());
    int result = -1;
    if (c.entry == 0) result = client.ConnectHotspot(hotspot, c.key.data(), keyLength);
    if (c.entry == 1) result = client.ConnectWithKey(hotspot, c.key.data(), keyLength);
    if (c.entry == 2) result = client.ConnectWithoutKey(hotspot);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(api.setProfileXml.size(), 1u);
    const std::wstring& document = api.setProfileXml[0];

    // The declaration: version 1.0, no encoding, nothing between the tags.
    EXPECT_EQ(document.rfind(L"<?xml version=\"1.0\"?><WLANProfile xmlns=\"", 0), 0u);
    EXPECT_EQ(document.find(L'\n'), std::wstring::npos);
    if (std::string(c.name) == "longest-escaped") {
      EXPECT_GT(document.size(), 1023u);
    }

    const bool keyless = c.entry == 2;
    const std::vector<std::string> expressions = {
        "namespace-uri(/*)",
        "count(/*/@*)",
        "count(//*[namespace-uri()!='" + std::string(kNamespace) + "'])",
        "count(//text()[normalize-space()=''])",
        "string(" + Path("WLANProfile/name") + ")",
        "string(" + Path("WLANProfile/SSIDConfig/SSID/hex") + ")",
        "string(" + Path("WLANProfile/SSIDConfig/SSID/name") + ")",
        "string(" + Path("WLANProfile/connectionType") + ")",
        "string(" + Path("WLANProfile/connectionMode") + ")",
        "string(" + Path("WLANProfile/MSM/security/authEncryption/authentication") + ")",
        "string(" + Path("WLANProfile/MSM/security/authEncryption/encryption") + ")",
        "string(" + Path("WLANProfile/MSM/security/authEncryption/useOneX") + ")",
        "string(" + Path("WLANProfile/MSM/security/sharedKey/keyType") + ")",
        "string(" + Path("WLANProfile/MSM/security/sharedKey/protected") + ")",
        "string(" + Path("WLANProfile/MSM/security/sharedKey/keyMaterial") + ")",
    };
    const std::string ssid = Latin1ToUtf8(c.ssid);
    const std::vector<std::string> want = {
        kNamespace,
        "0",
        "0",
        "0",
        ssid,
        keyless ? "" : Hex(c.ssid),
        ssid,
        "ESS",
        "auto",
        c.authentication,
        "AES",
        "false",
        keyless ? "" : c.keyType,
        keyless ? "" : "false",
        keyless ? "" : Latin1ToUtf8(c.key),
    };
    std::string tree;
    std::vector<std::string> values;
    ASSERT_NO_FATAL_FAILURE(Judge(document, c.name, &tree, &values, expressions));
    EXPECT_EQ(tree, keyless ? kKeylessTree : kKeyedTree);
    ASSERT_EQ(values.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(values[i], want[i]) << expressions[i];
    }
  }
}

}  // namespace
