// The application shell's rules that need no window: what the command line
// asks for, the "-ip" address check, the stop message, the user-interface
// language and the Windows-version rule of the default capture back-end.
// Portable, so they are tested natively; ui/app/app_win.cpp carries them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ShellPath {
  kWindow,         // no option: the single-instance rule and the main window
  kVersion,        // "-version"
  kStop,           // "-stop"
  kIp,             // "-ip" with an address that passed the check
  kNoAddress,      // "-ip" alone
  kBadAddress,     // "-ip" with anything but a strict dotted address
  kInvalidOption,  // any other first argument
};

struct ShellRequest {
  ShellPath path = ShellPath::kWindow;
  std::string argument;  // the address for kIp, the option for kInvalidOption
};

// argv[0] is the program; only argv[1] (and argv[2] for "-ip") are read.
// Options are compared exactly, case included.
ShellRequest ParseShellArgs(int argc, const char* const* argv);

// Exactly four decimal numbers 0 to 255 joined by dots, nothing before or
// after, no sign and no leading zero (which some parsers read as octal):
// "10.0.0.5x", " 1.2.3.4", "1.2.3.4.5", "+1.2.3.4" and "010.0.0.1" are
// refused.
bool ParseStrictIpv4(const char* text, uint8_t address[4]);

// The mailslot: the stop message is the four characters "Exit" and their
// terminating zero, as "-stop" writes it; nothing else stops "-ip".
extern const char kShellMailslot[];  // "\\.\mailslot\Orvicast"
extern const uint8_t kStopMessage[5];
bool IsStopMessage(const uint8_t* data, size_t size);

// The single-instance mutex and the main window's property.
extern const char kSingleInstanceName[];  // "LumarcClient"

// 0x0804 (Chinese, PRC) stays Chinese; every other user language gets
// English (United Kingdom), 0x0809.
uint16_t UiLanguageFor(uint16_t user_default_language);

// Windows as it reports itself to the program: 8 (DXGI by default) when the
// major version is 6 or more and, tested by itself, the minor version 2 or
// more; else 7. Without a supported-OS list in the manifest, Windows 8 and
// later report 6.2.
int WindowsGenerationFor(unsigned major, unsigned minor);

// The client's version text: "2.2.1.g" and the build tag that the
// projector's version check accepts without a setting.
std::string ClientVersionText();

// The command line's texts, shown in fixed English whatever the language.
extern const char kVersionBoxText[];     // "Version 1.0.10"
extern const char kErrInvalidOption[];   // "Error: Invalid option: %s"
extern const char kErrStopConnect[];     // the "-stop" connection-fail text
extern const char kErrStopSend[];        // "Error: Sending fail."
extern const char kErrNoAddress[];       // "Error: No IP address specified"
extern const char kErrBadAddress[];      // "Error: Invalid IP address"
extern const char kErrUnreachable[];     // "Error: Unreachable host: %s"
extern const char kErrProject[];         // "Error: Project Error: %d"
extern const char kErrMailslotCreate[];  // "... creating the mailslot: %d"
extern const char kErrMailslotRead[];    // "... reading from the client: %d"

// printf-style formatting into a string (the boxes' texts).
std::string FormatText(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
