// The address stubs and the filter over the Wi-Fi interface report.
#include "net/netdiag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each stub is called three times so that a result changing on a later call would show; every call
// must return 1.
TEST(AddressStubs, ReportSuccessEveryTime) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1, SetDhcp());
    EXPECT_EQ(1, SetStaticIp());
  }
}

// "无线" and "描述" as code page 936 bytes.
const std::string kWireless = "\xCE\xDE\xCF\xDF";
// In the table below, a line starting with this word ends the copied section; with no such line,
// copying runs to the end of the report.
const std::string kDescription = "\xC3\xE8\xCA\xF6";

// Copying starts at a line beginning with kWireless and ends before the description line. Each
// line break, LF or CRLF, becomes one space, and leading blanks are kept. With size 12, kWireless
// plus "12345 " makes 10 bytes; adding "abcdefgh " would make 19, so that line is dropped.
TEST(WlanInterfaceReport, Table) {
  struct Case {
    const char* what;
    std::string start;  // what the output holds before
    std::string report;
    // The output area's size as passed to the function, counting the text already there.
    size_t size;
    std::string output;
  };
  const std::string chinese =
      "\r\n" + kWireless + "X\r\n    name : WLAN\r\n" + kDescription + " : Intel\r\n    state : up\r\n";
  const Case cases[] = {
      {"Chinese report", "", chinese, 256, kWireless + "X     name : WLAN "},
      {"appends to what is there", "A:", chinese, 256, "A:" + kWireless + "X     name : WLAN "},
      {"LF lines", "", kWireless + "1\nb\n" + kDescription + "\nc\n", 256, kWireless + "1 b "},
      {"no description line: to the end", "", kWireless + "1\nb\nc", 256, kWireless + "1 b c "},
      {"English report", "",
       "\r\nThere is 1 interface on the system:\r\n    Name : Wi-Fi\r\n    Description : x\r\n", 256, ""},
      {"the word only at a line's start", "", "  " + kWireless + "\r\n", 256, ""},
      {"a line that does not fit is left out", "", kWireless + "12345\nabcdefgh\n", 12, kWireless + "12345 "},
      {"nothing fits", "xx", kWireless + "1\n", 3, "xx"},
      {"empty report", "", "", 256, ""},
  };
  for (const Case& c : cases) {
    // The area is 8 bytes longer than the declared size and filled with 'Z', so any write at
    // out[c.size] or beyond shows up.
    std::vector<char> out(c.size + 8, 'Z');
    // The start text is copied with its terminator, because the function appends after whatever
    // string the area already holds.
    std::memcpy(out.data(), c.start.c_str(), c.start.size() + 1);
    size_t n = AppendWlanInterfaceLines(c.report.data(), c.report.size(), out.data(), c.size);
    EXPECT_EQ(c.output, std::string(out.data())) << c.what;
    // The return value is the number of bytes appended, not the new total length.
    EXPECT_EQ(c.output.size() - c.start.size(), n) << c.what;
    EXPECT_EQ('Z', out[c.size]) << c.what << ": wrote past the area";
  }
}

}  // namespace
