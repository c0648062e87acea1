// The shell's rules without a window: which path a command line takes, the
// strict "-ip" address, the stop message, the language and the
// Windows-version rule.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ui/app/shell_rules.h"

namespace {

// Prepends a program name, because ParseShellArgs reads its options from the second argument on,
// as with argv.
ShellRequest Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orvicast.exe");
  return ParseShellArgs(static_cast<int>(args.size()), args.data());
}

// Options match exactly and case-sensitively: -IP, /ip, -Version and -versions give kInvalidOption
// with the offending word as argument, as do a bare address and an empty word. -ip without a
// following word gives kNoAddress; with one that fails the strict check, kBadAddress.
TEST(ShellRules, CommandLineTable) {
  struct Case {
    std::vector<const char*> args;
    ShellPath path;
    const char* argument;
  } cases[] = {
      {{}, ShellPath::kWindow, ""},
      {{"-version"}, ShellPath::kVersion, ""},
      {{"-version", "extra"}, ShellPath::kVersion, ""},  // what a path does not read is ignored
      {{"-stop"}, ShellPath::kStop, ""},
      {{"-ip", "127.0.0.1"}, ShellPath::kIp, "127.0.0.1"},
      {{"-ip", "127.0.0.1", "more"}, ShellPath::kIp, "127.0.0.1"},
      {{"-ip"}, ShellPath::kNoAddress, ""},
      {{"-ip", "10.0.0.5x"}, ShellPath::kBadAddress, "10.0.0.5x"},
      {{"-IP", "1.2.3.4"}, ShellPath::kInvalidOption, "-IP"},
      {{"/ip", "1.2.3.4"}, ShellPath::kInvalidOption, "/ip"},
      {{"-Version"}, ShellPath::kInvalidOption, "-Version"},
      {{"-versions"}, ShellPath::kInvalidOption, "-versions"},
      {{""}, ShellPath::kInvalidOption, ""},
      {{"1.2.3.4"}, ShellPath::kInvalidOption, "1.2.3.4"},
  };
  for (const Case& c : cases) {
    ShellRequest r = Parse(c.args);
    EXPECT_EQ(static_cast<int>(r.path), static_cast<int>(c.path)) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.argument, c.argument);
  }
  // A null argv with no arguments is accepted and opens the window.
  EXPECT_EQ(ParseShellArgs(0, nullptr).path, ShellPath::kWindow);
}

// Only plain decimal dotted quads pass: four parts of 1 to 3 digits, each 0 to 255, without
// leading zeros, signs, spaces, empty parts or trailing text. 4294967297 is 2^32 + 1, which would
// wrap to 1 in 32-bit arithmetic, so it must be refused as too large.
TEST(ShellRules, StrictDottedAddress) {
  struct Case {
    const char* text;
    bool ok;
    uint8_t a = 0, b = 0, c = 0, d = 0;
  } cases[] = {
      {"127.0.0.1", true, 127, 0, 0, 1},
      {"0.0.0.0", true, 0, 0, 0, 0},
      {"255.255.255.255", true, 255, 255, 255, 255},
      {"10.0.0.5", true, 10, 0, 0, 5},
      {"010.0.0.1", false},  // octal to inet_addr, decimal to inet_pton: refused
      {"1.2.3.00", false},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"a.b.c.d", false},
      {"-1.0.0.1", false},
      {"10.0.0.5x", false},
      {"1.2.3.4.5", false},
      {" 1.2.3.4", false},
      {"1.2.3.4 ", false},
      {"+1.2.3.4", false},
      {"1..2.3", false},
      {"1.2.3.", false},
      {".1.2.3", false},
      {"0001.2.3.4", false},
      {"4294967297.0.0.1", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // Filled with 9s so a successful parse is seen to write all four bytes.
    uint8_t address[4] = {9, 9, 9, 9};
    EXPECT_EQ(ParseStrictIpv4(c.text, address), c.ok) << (c.text ? c.text : "(null)");
    if (c.ok) {
      EXPECT_EQ(address[0], c.a);
      EXPECT_EQ(address[1], c.b);
      EXPECT_EQ(address[2], c.c);
      EXPECT_EQ(address[3], c.d);
    }
  }
}

// The stop message is exactly the five bytes of kStopMessage, Exit and a zero: a shorter or longer
// buffer, other case or other text fails with or without its terminator, and a null buffer is
// refused.
TEST(ShellRules, OnlyTheStopMessageStops) {
  const uint8_t exit5[] = {'E', 'x', 'i', 't', 0};
  EXPECT_TRUE(IsStopMessage(exit5, 5));
  EXPECT_EQ(std::memcmp(kStopMessage, exit5, 5), 0);
  EXPECT_FALSE(IsStopMessage(exit5, 4));  // without its zero
  const char* others[] = {"exit", "Exit\n", "Exi", "Exit!", "Hello", ""};
  for (const char* o : others) {
    EXPECT_FALSE(IsStopMessage(reinterpret_cast<const uint8_t*>(o), std::strlen(o))) << o;
    EXPECT_FALSE(IsStopMessage(reinterpret_cast<const uint8_t*>(o), std::strlen(o) + 1))
        << o;  // with its zero
  }
  const uint8_t exit6[] = {'E', 'x', 'i', 't', 0, 0};
  EXPECT_FALSE(IsStopMessage(exit6, 6));
  EXPECT_FALSE(IsStopMessage(nullptr, 5));
  EXPECT_STREQ(kShellMailslot, "\\\\.\\mailslot\\Orvicast");
}

// Only 0x0804 keeps its own interface language; every other user language in the table, including
// 0x0404, 0x0C04, 0x1004 and 0, maps to UK English 0x0809.
TEST(ShellRules, LanguageAndWindowsGeneration) {
  struct Lang {
    uint16_t user, ui;
  } languages[] = {{0x0804, 0x0804}, {0x0404, 0x0809}, {0x0C04, 0x0809}, {0x1004, 0x0809},
                   {0x0409, 0x0809}, {0x0809, 0x0809}, {0x0407, 0x0809}, {0, 0x0809}};
  for (const Lang& l : languages) EXPECT_EQ(UiLanguageFor(l.user), l.ui) << std::hex << l.user;

  struct Version {
    unsigned major, minor;
    int generation;
  } versions[] = {{5, 1, 7}, {6, 0, 7}, {6, 1, 7}, {6, 2, 8}, {6, 3, 8}, {10, 0, 7}, {10, 2, 8}, {5, 2, 7}};
  for (const Version& v : versions)
    EXPECT_EQ(WindowsGenerationFor(v.major, v.minor), v.generation) << v.major << "." << v.minor;
}

TEST(ShellRules, Texts) {
  EXPECT_EQ(ClientVersionText(), "2.2.1.gd7c41e09");
  // FormatText fills one placeholder with a string or a number; the expected texts fix the Error:
  // prefix and each message's wording.
  EXPECT_EQ(FormatText(kErrInvalidOption, "-IP"), "Error: Invalid option: -IP");
  EXPECT_EQ(FormatText(kErrMailslotCreate, 183), "Error: Error occurred while creating the mailslot: 183");
  EXPECT_STREQ(kVersionBoxText, "Version 1.0.10");
}

}  // namespace
