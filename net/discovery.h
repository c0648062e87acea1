// LAN discovery: the client broadcasts a text request to UDP port 20057 of
// every adapter's directed broadcast address every 3 seconds, and each
// projector answers the sender's port with its name and screen size. One
// process-wide UDP socket carries both directions: the reply listener
// (StartDiscovery) creates and binds it, the request broadcaster
// (StartBroadcast) sends through it, so the answers come back to the
// listener.
//
// Order of use: StartDiscovery, StartBroadcast; at the end StopBroadcast,
// StopDiscovery. Winsock must be started before and cleaned up after.
//
// The datagram formats and the reply parser are portable (discovery.cpp) and
// tested natively; the threads, the socket and the adapter walk are Windows
// only (discovery_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/log.h"
#include "base/messages.h"
#include "base/ports.h"

enum {
  DISCOVERY_PERIOD_MS = 3000,
  DISCOVERY_RECEIVE_AREA = 1024,  // at most 1023 bytes of a reply are read
  DISCOVERY_PREFIX_SIZE = 4,      // the sender's tick count, echoed by the projector
};

// A reply's WIDTH and HEIGHT drive the display-mode switch of the session, so
// a size outside this range is replaced by the default screen.
enum {
  DISCOVERY_MIN_SIDE = 320,
  DISCOVERY_MAX_SIDE = 8192,
  DISCOVERY_DEFAULT_WIDTH = 1280,
  DISCOVERY_DEFAULT_HEIGHT = 800,
};

// One projector's answer. Built on the listener's stack and valid only while
// the callback runs: the receiver copies what it keeps.
struct DiscoveryReply {
  char name[64];       // NAME, at most 63 characters, terminated, no CR or LF
  int32_t height;      // HEIGHT, 320..8192 (else the default pair)
  int32_t width;       // WIDTH, 320..8192 (else the default pair)
  uint8_t sessions;    // 1 when SESSIONS is not 0
  uint32_t roundTrip;  // ms from the request's send to the reply's reception
};

// ---- Portable datagram handling ----

// Writes the request datagram for name (null or empty gives "NAME=") into
// datagram[size]: DISCOVERY_PREFIX_SIZE bytes left for the tick count, then
// the text "LQP REQ\nNAME=%s\nIP=?\n" without a terminating zero. Returns
// the datagram's length, or 0 when it does not fit.
int MakeDiscoveryRequest(uint8_t* datagram, size_t size, const char* name);

// Stores tick as the little-endian prefix of a request.
void StampDiscoveryRequest(uint8_t* datagram, uint32_t tick);

// Reads a reply datagram of length bytes, received when the tick count was
// now. Returns true with *reply filled when it is an "LQP ECHO" reply that
// carries NAME, WIDTH, HEIGHT and SESSIONS; false drops it. Lengths outside
// 1..DISCOVERY_RECEIVE_AREA - 1 are refused.
bool ParseDiscoveryReply(const uint8_t* data, size_t length, uint32_t now, DiscoveryReply* reply);

// What the listener makes of one receive: result is what recvfrom returned
// (bytes, or -1), error the socket error after a failed one.
enum DiscoveryReceive {
  DISCOVERY_RECEIVE_DATAGRAM,  // result bytes to parse
  // An empty datagram, or one longer than the receive area (WSAEMSGSIZE):
  // any host of the LAN can send those, so they are dropped and the next
  // receive follows at once.
  DISCOVERY_RECEIVE_DROPPED,
  DISCOVERY_RECEIVE_FAILED,  // a socket error: the listener pauses before the next receive
};
enum { DISCOVERY_WSAEMSGSIZE = 10040 };  // Winsock's WSAEMSGSIZE
DiscoveryReceive ClassifyDiscoveryReceive(int result, int error);

// Lets one log line a second through for the dropped datagrams, so that a
// flood of them cannot flood the log.
using DiscoveryLogLimit = LogLineLimit;

// Replaces a screen size with a side outside DISCOVERY_MIN_SIDE..
// DISCOVERY_MAX_SIDE by the default pair. Returns true when it replaced it.
bool NormalizeScreenSize(int32_t* width, int32_t* height);

// Reads strict dotted-quad IPv4 text ("a.b.c.d", each 0..255, decimal, no
// leading zeros).
// Returns true with the address in network byte order (first octet in the
// lowest byte of the stored 32-bit value).
bool ParseIPv4(const char* text, uint32_t* address);

// "%u.%u.%u.%u" of an address in network byte order, into text[16].
void FormatIPv4(uint32_t address, char text[16]);

// The directed broadcast address of an adapter: its address OR the
// complement of its mask, both as dotted text. Text that is not an address
// counts as 0.0.0.0, so an adapter that is not connected is sent to
// 255.255.255.255. Network byte order.
uint32_t DirectedBroadcast(const char* address, const char* mask);

// Writes the addresses (network byte order) as "%u.%u.%u.%u" separated by
// one blank into text[size]. An address that would not fit is left out with
// all after it, so the text always holds whole addresses. Returns the
// text's length.
int FormatAddressList(const uint32_t* addresses, size_t count, char* text, size_t size);

// ---- Windows: the listener and the broadcaster ----
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

// SendMessage's signature: the main window passes SendMessageA itself.
typedef LRESULT(WINAPI* DiscoveryCallback)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The listener's record. wparam of LQC_MSG_DISCOVERY_REPLY is the sender's
// IPv4 address in network byte order, lparam the DiscoveryReply.
struct DiscoveryContext {
  volatile BYTE stop;     // asks the thread to leave its loop
  volatile BYTE running;  // 1 while the thread runs its loop
  volatile BYTE paused;   // kept for PauseDiscovery; the listener ignores it
  DWORD threadId;
  HANDLE thread;
  DiscoveryCallback callback;
  HWND window;
};

// The broadcaster's record.
struct BroadcastContext {
  volatile BYTE stop;
  volatile BYTE running;
  volatile BYTE paused;  // skips the sends, the 3 s cycle goes on
  DWORD threadId;
  HANDLE thread;
  u_short port;            // destination port, network byte order
  u_long address;          // the start function's address, 0 for "0.0.0.0"
  char name[256];          // the device name sent in every request
  char addressText[1024];  // the address text, or the host's own addresses
  HANDLE wake;             // set by StopBroadcast to cut the 3 s sleep short
};

// Creates and binds the shared socket (INADDR_ANY, the first free port from
// port up to 65534) and starts the listener. address is only logged.
// Returns NULL on failure, with nothing left allocated.
DiscoveryContext* StartDiscovery(const char* address, int port, DiscoveryCallback callback, HWND window);

// Asks the listener to leave (closing the shared socket wakes its receive),
// waits a bounded time and terminates it only when it is still running;
// frees the context. NULL is ignored.
void StopDiscovery(DiscoveryContext* context);
void PauseDiscovery(DiscoveryContext* context);
void ResumeDiscovery(DiscoveryContext* context);

// Sets the broadcast option on the shared socket (StartDiscovery first) and
// starts the broadcaster, which sends to port (host order) of every adapter.
// name null sends an empty name. Returns NULL on failure.
BroadcastContext* StartBroadcast(const char* address, int port, const char* name);

// Same steps as StopDiscovery; the broadcaster is woken by its event.
void StopBroadcast(BroadcastContext* context);
void PauseBroadcast(BroadcastContext* context);
void ResumeBroadcast(BroadcastContext* context);

// The host's IPv4 addresses as "a.b.c.d a.b.c.d" into text[size]. Returns
// the length, -1 without a host name, -2 when it does not resolve.
int GetLocalAddresses(char* text, int size);

// One pass of the broadcaster with the caller's socket and data: sends to
// every adapter's directed broadcast address, overwriting the address part
// of destination (port and family stay). Returns 0 when the last adapter's
// send succeeded; -1/-2 no memory for the network parameters, -3/-4 no
// memory for the adapter list, -5 the adapter list cannot be read, -6 the
// last adapter's send failed.
int BroadcastToAdapters(SOCKET socket, const char* data, int length, sockaddr_in* destination);

// The shared socket (INVALID_SOCKET when none); tests read its bound port.
SOCKET DiscoverySocket();
#endif
