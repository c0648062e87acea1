// The address stubs of the hotspot join and the network diagnostics.
//
// SetDhcp and SetStaticIp stand where the connect flow would switch the
// adapter's addressing before and after a hotspot join; they change nothing
// and report success. The diagnostics (a ping of the hotspot gateway, a
// hidden command runner, a runner that writes a report file and a reader of
// the Wi-Fi interface report) are not started by anything in the program.
#pragma once

#include <cstddef>

// Both return 1 and change nothing.
int SetDhcp();
int SetStaticIp();

// Appends to output[size] the lines of report (length bytes) from the first
// line that begins with "无线" (wireless) up to, not including, the next
// line that begins with "描述" (description), each without its line break
// and followed by one blank. Both words are matched as their code page 936
// bytes at the start of a line. output must be terminated; what does not
// fit is left out at a whole line. Returns the characters appended.
size_t AppendWlanInterfaceLines(const char* report, size_t length, char* output, size_t size);

#ifdef _WIN32
// The projector's address on its own hotspot.
#define HOTSPOT_GATEWAY_ADDRESS "192.168.43.1"

// Runs "ping -n 30 192.168.43.1" through RunHiddenCommand.
int PingHotspotGateway();

// Starts "cmd.exe /C command" hidden (cmd.exe from the system folder), its
// output into a pipe that nobody reads. Returns 1 when it started, 0 when it
// could not (logged "CreatePipe failed"). Does not wait for the command.
int RunHiddenCommand(const char* command);

// Runs "cmd.exe /C command" hidden with its output going to the report file
// (NetStatus.txt in the temporary folder, written anew), and waits a
// bounded time for it to end. Returns 1 when the command was started.
int RunCommandToFile(const char* command);

// The report file RunCommandToFile writes, into path[size]; its length, or
// 0 without a temporary folder.
int NetStatusPath(char* path, size_t size);

// Runs "netsh wlan show interface" into the report file and appends its
// wireless section to output[size] (see AppendWlanInterfaceLines).
void ReadWlanInterfaceText(char* output, size_t size);
#endif
