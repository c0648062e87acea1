// The mirroring session: streams the desktop to one projector over LQP.
//
// LumarcClientCreate (on the owner's thread) switches the display mode,
// creates the capture object and the codec, starts the latency probe and the
// session thread, and returns before any connection is made. The session
// thread connects, starts the receive and send threads and reconnects up to
// three times when one of them ends. Events reach the owner's window only as
// posted LQC_MSG_EVENT_* messages (base/messages.h); with no window they
// are dropped. The owner ends the session with one of the close functions,
// which ask every thread to finish, wait for it, and only then force it.
//
// Session identity: the owner passes a serial to LumarcClientCreate, and
// every LQC_MSG_EVENT_* message of the session carries it as lParam (wParam
// 0): the posted ones and the three failure events that LumarcClientCreate
// sends before it returns null. Posted events can arrive after their session
// was closed and another one created; the serial tells the owner which
// session an event belongs to. The latency probe's
// LQC_MSG_EVENT_DISPLAY_NETWORK_STATUS keeps its own wParam and lParam.
//
// The handle is not the record's address: it carries the record's own
// serial, which no later session of the process reuses, and every function
// finds the open record by it. A stale handle (of a closed session) so never
// reaches a newer session whose record took the old one's memory.
//
// Capture: the send thread waits for a picture at most CAPTURE_NEXT_WAIT_MS
// (client/capture.h); a capture that takes longer counts as a failed one,
// and a close ends the wait at once.
//
// Closing: a close waits for the session's threads while it answers
// messages that other threads send to the owner's thread, so a handler run
// there may close the same session again. Such a close (or any close of a
// handle that is not open) returns at once and touches nothing. Once a close
// asks, the send thread starts no capture, encode or send; a frame packet
// it is sending goes through while the link takes bytes of it (for at most
// LUMARC_SEND_FINISH_MS), and the bye packet follows. A close does not wait
// on a link that takes nothing: a send that moves nothing for
// LUMARC_SEND_GRACE_MS is cancelled, with every other blocked socket call of
// the session, so a link whose peer stopped reading closes in about a second
// (without the bye packet, with a reset). A thread that outlives its forced
// end keeps the record and what it uses allocated (logged), rather than
// have them freed under it.
//
// Windows only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "client/capture.h"
#include "client/ping_probe.h"
#include "client/session_link.h"
#include "base/messages.h"
#include "codec/zvq.h"

// The main window passes the system's PostMessage; it is kept and handed to
// the latency probe, never called.
typedef BOOL(WINAPI* LumarcClientCallback)(HWND, UINT, WPARAM, LPARAM);

struct LumarcClientRecord {
  // The record's serial: the value of its handle.
  uintptr_t id = 0;
  uint16_t port = 0;
  sockaddr_in address = {};
  std::atomic<SOCKET> sock{INVALID_SOCKET};
  std::atomic<uint8_t> session_running{0};
  DWORD session_thread_id = 0;
  HANDLE session_thread = nullptr;
  std::atomic<uint8_t> recv_running{0};
  std::atomic<uint8_t> send_running{0};
  HANDLE work_threads[2] = {nullptr, nullptr};  // receive, send
  CaptureContext* capture = nullptr;
  ZVQHandle codec = nullptr;
  int quality = 2;
  std::atomic<int> frame_format{ZVQ_FRAME_444};
  LumarcClientCallback callback = nullptr;
  HWND window = nullptr;
  uint8_t* packet = nullptr;
  int packet_size = 0;
  int prev_width = 0, prev_height = 0;
  int req_width = 0, req_height = 0;
  int skip_version_check = 0;
  PingHandle ping = nullptr;
  uint8_t* recv_buffer = nullptr;
  std::atomic<uint32_t> request_absolute{0};
  std::atomic<uint32_t> closing{0};
  std::atomic<uint32_t> reconnected{0};
  std::atomic<uint32_t> encoder_busy{0};

  // Asking threads to finish. session_stop is set once, by a close function;
  // work_stop asks the current receive and send threads to leave their loops.
  std::atomic<uint8_t> session_stop{0};
  std::atomic<uint8_t> work_stop{0};
  HANDLE session_wake = nullptr;  // manual-reset: a close wakes the session thread
  HANDLE work_wake = nullptr;     // manual-reset: ends the send thread's sleeps
  // Whole frame packets the current connection carried; a connection that
  // carried none does not give the reconnect attempts back.
  std::atomic<uint32_t> frames_sent{0};
  // The owner's identity for this session: lParam of every event.
  uint32_t serial = 0;
  // A close had to cancel a send that did not finish: the stream may end
  // inside a packet, so no bye follows and the connection is reset.
  std::atomic<uint8_t> link_stalled{0};
  // The send thread's progress, watched by a close: bytes the socket has
  // taken (only grows) and whether the thread stands inside a send.
  std::atomic<uint64_t> send_taken{0};
  std::atomic<uint8_t> in_send{0};
  // The size of the send thread's calls, from the link's pace (send thread
  // only; new for each connection).
  SendChunkPolicy send_chunk;
  // The kernel socket under sock (a layered provider's socket is none):
  // cancels go to it.
  std::atomic<SOCKET> sock_base{INVALID_SOCKET};
  CancelFailureLog cancel_log;
  // A thread of the session outlived its forced end: it may still use the
  // record, the socket and the buffers, which are therefore never freed.
  std::atomic<uint8_t> thread_left_running{0};
};

// The owner's handle: opaque, its value the record's serial.
struct LumarcClientSession;
typedef LumarcClientSession* LumarcClientHandle;

// Set by the application shell: 8 when it runs with its window on Windows
// 6.2 or later, else 7. g_captureMode above 7 captures with DXGI.
extern int g_windowsGeneration;
extern int g_captureMode;

// address: dotted IPv4 text; *out is set to 0 (it never carries a failure).
// width x height: the projector's screen. serial: lParam of every event of
// this session (see above). Null on failure; the capture, codec and packet
// buffer failures first send their event (lParam serial) to window.
LumarcClientHandle LumarcClientCreate(const char* address, uint16_t port, LumarcClientCallback callback,
                                      HWND window, int* out, int width, int height, int skip_version_check,
                                      uint32_t serial = 0);

// The close functions free the handle. A handle that is not open, or whose
// close has begun (a close nested in another's message handling), is left
// alone: the call returns at once and hands nothing back.
// Closes with the bye packet unless no_bye is non-zero; restores the display mode.
void LumarcClientClose(LumarcClientHandle handle, int no_bye);
// Closes with the bye packet and hands back the previous display size
// instead of restoring it.
void LumarcClientCloseForLock(LumarcClientHandle handle, int* prev_width, int* prev_height);
// Closes without the bye packet and restores the display mode.
void LumarcClientCloseEx(LumarcClientHandle handle);

void LumarcClientRestoreResolution(int* width, int* height);
// mode non-zero: fluent (frame format 142), zero: normal (140). A handle
// that is not open (or is closing) is left alone.
void LumarcClientSetFluentMode(LumarcClientHandle handle, int mode);

// Used inside the session; exposed for the tests.
int LumarcClientConnect(LumarcClientRecord* record);
int LumarcClientCloseSocket(LumarcClientRecord* record);
int LumarcClientSessionCreateWorkThread(LumarcClientRecord* record);
void LumarcClientSessionRelease(LumarcClientRecord* record);
DWORD WINAPI LumarcClientSessionThread(void* handle);
DWORD WINAPI LumarcClientSendThread(void* handle);
DWORD WINAPI LumarcClientRecvThread(void* handle);
int LumarcClientRecvExact(SOCKET sock, uint8_t* buffer, int n);
// The last resort for a thread that did not finish: terminates it and
// waits, answering sent messages, up to LUMARC_TERMINATE_WAIT_MS for it to be
// gone (termination only starts a thread's end). True when it has ended;
// false when it still runs, and whatever it may touch must stay allocated.
// (TerminateThreadAndWait of base/thread_join.h, whose test seam replaces
// the termination here too.)
bool LumarcClientEndThread(HANDLE thread);

// How long a close waits for a thread to finish before forcing it. Blocked
// socket calls are cancelled, so a thread normally ends within milliseconds;
// the bound is for a thread stuck elsewhere (or a socket that cannot be
// cancelled), and stays above the 10-second send time-out.
enum { LUMARC_THREAD_JOIN_MS = 12000 };
// How long a send in progress may take nothing before a close counts the
// link as stalled and cancels the send.
enum { LUMARC_SEND_GRACE_MS = 500 };
// How long a close lets a send that still moves bytes finish: a large frame
// over a slow Wi-Fi link takes a few seconds.
enum { LUMARC_SEND_FINISH_MS = 4000 };
// How long a forced end waits for the thread to be gone.
enum { LUMARC_TERMINATE_WAIT_MS = 2000 };
// How long a forced end of the send thread waits, answering sent messages,
// for it to leave the capture or the encoder (it is never ended inside the
// codec's lock). A thread still inside then is stuck in the system: it is
// left running, and the session's memory with it.
enum { LUMARC_ENCODER_WAIT_MS = 2000 };
#endif
