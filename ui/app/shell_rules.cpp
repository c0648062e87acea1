/*
 * Stateless functions and constant texts that turn the command line into a ShellRequest, check
 * addresses, recognise the stop message and pick the language, Windows generation and version
 * text; each can be called alone, in any order.
 */
#include "ui/app/shell_rules.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/lqp.h"

const char kShellMailslot[] = "\\\\.\\mailslot\\Orvicast";
const uint8_t kStopMessage[5] = {'E', 'x', 'i', 't', 0};
const char kSingleInstanceName[] = "LumarcClient";

const char kVersionBoxText[] = "Version 1.0.10";
const char kErrInvalidOption[] = "Error: Invalid option: %s";
const char kErrStopConnect[] = "Error: Connection fail, this option only work with \"-ip <addr>\" option.";
const char kErrStopSend[] = "Error: Sending fail.";
const char kErrNoAddress[] = "Error: No IP address specified";
const char kErrBadAddress[] = "Error: Invalid IP address";
const char kErrUnreachable[] = "Error: Unreachable host: %s";
const char kErrProject[] = "Error: Project Error: %d";
const char kErrMailslotCreate[] = "Error: Error occurred while creating the mailslot: %d";
const char kErrMailslotRead[] = "Error: Error occurred while reading from the client: %d";

ShellRequest ParseShellArgs(int argc, const char* const* argv) {
  ShellRequest request;
  // Too few arguments or a null array leave the default kWindow request; arguments after argv[1]
  // (or argv[2] for "-ip") are ignored.
  if (argc < 2 || !argv || !argv[1]) return request;
  const char* option = argv[1];
  if (std::strcmp(option, "-version") == 0) {
    request.path = ShellPath::kVersion;
  } else if (std::strcmp(option, "-stop") == 0) {
    request.path = ShellPath::kStop;
  } else if (std::strcmp(option, "-ip") == 0) {
    if (argc < 3 || !argv[2]) {
      request.path = ShellPath::kNoAddress;
    } else {
      uint8_t address[4];
      request.path = ParseStrictIpv4(argv[2], address) ? ShellPath::kIp : ShellPath::kBadAddress;
      // The text is stored for kBadAddress as well as for kIp.
      request.argument = argv[2];
    }
  } else {
    request.path = ShellPath::kInvalidOption;
    request.argument = option;
  }
  return request;
}

bool ParseStrictIpv4(const char* text, uint8_t address[4]) {
  if (!text) return false;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    // Each later part must begin with a dot; on false, address may already hold the earlier parts.
    if (part > 0 && *p++ != '.') return false;
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      // A fourth digit is refused at once, so value never passes 999.
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
    }
    // A leading zero reads as octal to some parsers (inet_addr): refused.
    if (digits == 0 || value > 255 || (digits > 1 && p[-digits] == '0')) return false;
    address[part] = static_cast<uint8_t>(value);
  }
  return *p == '\0';
}

bool IsStopMessage(const uint8_t* data, size_t size) {
  // The size must be exactly 5, so "Exit" sent without its zero is not a stop.
  return data && size == sizeof(kStopMessage) && std::memcmp(data, kStopMessage, size) == 0;
}

uint16_t UiLanguageFor(uint16_t user_default_language) {
  return user_default_language == 0x0804 ? 0x0804 : 0x0809;
}

int WindowsGenerationFor(unsigned major, unsigned minor) {
  // 6.1 gives 7; 6.2 gives 8.
  return major >= 6 && minor >= 2 ? 8 : 7;
}

std::string ClientVersionText() {
  return std::string("2.2.1.g") + kLqpClientBuildTag;
}

std::string FormatText(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // A negative result is a format or encoding error and yields an empty string.
  if (n < 0) return std::string();
  // n counts the full output: 3000 characters keep only the first 2047, the buffer's size less its
  // terminating zero.
  return std::string(buffer,
                     static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1);
}
