#include "client/session.h"

#include <mswsock.h>
#include <ws2tcpip.h>
// After the Winsock header, which pulls in windows.h.
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/config.h"
#include "client/display.h"
#include "base/log.h"
#include "client/lqp.h"
#include "client/pacing_timer.h"
#include "base/thread_join.h"

int g_windowsGeneration = 7;
int g_captureMode = 7;

namespace {

const int kUserInfo = LOG_USER | LOG_INFO;
const int kUserDebug = LOG_USER | LOG_DEBUG;
const int kUserWarning = LOG_USER | LOG_WARNING;
const int kUserError = LOG_USER | LOG_ERROR;
const int kSystemInfo = LOG_SYSTEM | LOG_INFO;
const int kSystemError = LOG_SYSTEM | LOG_ERROR;

const uint32_t kFlagSet = 0xFF;
const DWORD kConnectWaitMs = 10000;
const int kSendTimeoutMs = 10000;
const int kReconnectAttempts = 3;
// The bye packet's own bound: a peer that stopped reading takes nothing; a
// slow one gets the grace that a moving send gets.
const DWORD kByeWaitMs = LUMARC_SEND_GRACE_MS;
// How often a join cancels the socket's calls again: a thread between two
// calls when one cancel comes can enter a new blocking call after it.
const DWORD kCancelRepeatMs = 50;
// How often a close looks at the send thread's progress.
const DWORD kProgressPollMs = 20;
// How long the bye packet waits for room in one wait: the link is asked
// again between waits, as a wait for writability can need more room than
// the 36 bytes.
const DWORD kByeSliceMs = 20;

// Every event carries the session's serial, so the owner can tell an event
// of a session it has already closed from one of the current session.
void Post(LumarcClientRecord* h, UINT message) {
  if (h->window) PostMessageW(h->window, message, 0, static_cast<LPARAM>(h->serial));
}

// LumarcClientCreate's failure events, sent on the owner's thread.
void SendFailure(LumarcClientRecord* h, UINT message) {
  if (h->window) SendMessageW(h->window, message, 0, static_cast<LPARAM>(h->serial));
}

// The sessions that are open: made by LumarcClientCreate and not yet being
// closed. A close takes its record out before it does anything else, so a
// second close (nested in the first one's message pumping, or a late one of
// a freed handle) finds nothing and touches nothing. Records are found by
// their serial, the handle's value: a record's address can be reused by a
// later session, its serial never is.
std::mutex g_open_lock;
std::vector<LumarcClientRecord*> g_open_sessions;
uintptr_t g_last_session_id = 0;  // under g_open_lock

LumarcClientHandle HandleOf(const LumarcClientRecord* h) {
  return reinterpret_cast<LumarcClientHandle>(h->id);
}

uintptr_t IdOf(LumarcClientHandle handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

void AddOpenSession(LumarcClientRecord* h) {
  std::lock_guard<std::mutex> hold(g_open_lock);
  // Zero is the null handle; a wrap of the counter skips it.
  if (++g_last_session_id == 0) ++g_last_session_id;
  h->id = g_last_session_id;
  g_open_sessions.push_back(h);
}

// The open record of handle, taken out of the open sessions; null when the
// handle is not open.
LumarcClientRecord* TakeOpenSession(LumarcClientHandle handle) {
  std::lock_guard<std::mutex> hold(g_open_lock);
  for (size_t i = 0; i < g_open_sessions.size(); ++i) {
    LumarcClientRecord* h = g_open_sessions[i];
    if (h->id == IdOf(handle)) {
      g_open_sessions.erase(g_open_sessions.begin() + static_cast<std::ptrdiff_t>(i));
      return h;
    }
  }
  return nullptr;
}

// The current time as a 64-bit count of seconds since 1970 (the C library's
// time_t is 32 bits wide in this build).
int64_t UnixSeconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>((t - 116444736000000000ULL) / 10000000ULL);
}

// Microseconds on the performance counter: the pacing needs better than
// GetTickCount's steps (15.6 ms on many systems and under Wine).
uint64_t MicroNow() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 1000u;
  }();
  LARGE_INTEGER c;
  if (!QueryPerformanceCounter(&c)) return static_cast<uint64_t>(GetTickCount()) * 1000u;
  const uint64_t t = static_cast<uint64_t>(c.QuadPart);
  return t / frequency * 1000000u + t % frequency * 1000000u / frequency;
}

// Sends all n bytes in calls sized by the link's pace (SendChunkPolicy),
// counting what the socket took, so a close can tell a slow link from a
// stalled one. The bytes on the wire are those of one send.
bool SendCounted(LumarcClientRecord* h, SOCKET s, const uint8_t* data, int n) {
  h->in_send.store(kFlagSet);
  int sent = 0;
  while (sent < n) {
    const int chunk = h->send_chunk.Next(h->work_stop.load() != 0);
    const int part = n - sent < chunk ? n - sent : chunk;
    const uint64_t start = MicroNow();
    const int r = send(s, reinterpret_cast<const char*>(data) + sent, part, 0);
    if (r <= 0) break;
    h->send_chunk.Took(r, MicroNow() - start);
    sent += r;
    h->send_taken.fetch_add(static_cast<uint64_t>(r));
  }
  h->in_send.store(0);
  return sent == n;
}

// Sleeps ms unless the work threads are asked to stop; true when asked.
bool WorkSleep(LumarcClientRecord* h, DWORD ms) {
  if (h->work_stop.load()) return true;
  return WaitForSingleObject(h->work_wake, ms) == WAIT_OBJECT_0;
}

// Waits until end_us on MicroNow: timed waits for the most of it, then the
// processor yielded until the end, so the pass ends on time rather than a
// timer's lateness after it. True when the work threads are asked to stop.
bool PaceUntil(LumarcClientRecord* h, LqpPacingWait* wait, PacingTimer* timer, uint64_t end_us) {
  for (;;) {
    if (h->work_stop.load()) return true;
    const uint64_t now = MicroNow();
    if (now >= end_us) return false;
    const uint32_t ms = wait->WaitMs(end_us - now);
    if (ms == 0) {
      Sleep(0);
      continue;
    }
    if (h->work_stop.load() || PacingTimerWait(timer, h->work_wake, ms)) return true;
    wait->Record(ms, MicroNow() - now);
  }
}

// The last resort for a thread that did not finish in time. The send thread
// is never ended inside the capture or the encoder (which holds the codec's
// lock): wait for encoder_busy to clear first, for LUMARC_ENCODER_WAIT_MS
// answering sent messages; a thread still inside then is stuck in the
// system and is left running, never terminated. False when the thread
// still runs (left so, or after its termination): the session's memory then
// stays allocated.
bool ForceEnd(LumarcClientRecord* h, HANDLE thread, int index, const char* fn) {
  if (index == 1 && h->encoder_busy.load()) {
    LogWrite(LogLock(), kUserInfo, "%s-%d: waiting for video thread...", fn, __LINE__);
    const DWORD start = GetTickCount();
    while (h->encoder_busy.load() && GetTickCount() - start < LUMARC_ENCODER_WAIT_MS) SleepPumping(10);
    if (h->encoder_busy.load() && WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
      h->thread_left_running.store(kFlagSet);
      LogWrite(
          LogLock(), kUserError,
          "%s-%d: send thread stuck in the capture or the encoder, left running; the session's memory is "
          "kept",
          fn, __LINE__);
      return false;
    }
  }
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  LogWrite(LogLock(), kUserInfo, "%s-%d:Before terminate i = %d, dwExitCode = %lx,  STILL_ACTIVE = 0x103", fn,
           __LINE__, index, code);
  if (code != STILL_ACTIVE || LumarcClientEndThread(thread)) return true;
  h->thread_left_running.store(kFlagSet);
  LogWrite(LogLock(), kUserError,
           "%s-%d: thread %d still runs after its termination, the session's memory is kept", fn, __LINE__,
           index);
  return false;
}

// Ends every call that blocks on the session's socket and makes every later
// one fail at once, but keeps the socket open: the work threads hold its
// number, and a number closed under them could be handed to another socket
// of the process before they notice. Shutting down alone wakes neither a
// receive nor a send held up by a peer that stopped reading; cancelling the
// socket's pending calls does. The socket is closed only once no thread
// uses it. shutdown_both false shuts the send side only (after the bye).
// The cancel goes to the kernel socket: a layered provider's socket is no
// handle the system can cancel on.
void AbortSocketCalls(LumarcClientRecord* h, bool shutdown_both) {
  SOCKET s = h->sock.load();
  if (s == INVALID_SOCKET) return;
  shutdown(s, shutdown_both ? SD_BOTH : SD_SEND);
  SOCKET base = h->sock_base.load();
  if (base == INVALID_SOCKET) base = s;
  const bool ok = CancelIoEx(reinterpret_cast<HANDLE>(base), nullptr) != FALSE;
  const DWORD error = ok ? 0 : GetLastError();
  if (h->cancel_log.ShouldLog(ok, error))
    LogWrite(LogLock(), kUserWarning, "%s-%d: cancelling the socket's calls failed: %lu", "AbortSocketCalls",
             __LINE__, static_cast<unsigned long>(error));
}

// Joins a work thread for up to ms while cancelling the socket's calls,
// repeated so that a call the thread enters after one cancel is ended by the
// next.
bool JoinAborting(LumarcClientRecord* h, HANDLE thread, bool shutdown_both,
                  DWORD ms = LUMARC_THREAD_JOIN_MS) {
  DWORD start = GetTickCount();
  for (;;) {
    AbortSocketCalls(h, shutdown_both);
    DWORD spent = GetTickCount() - start;
    if (spent >= ms) return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    DWORD left = ms - spent;
    if (JoinThreadPumping(thread, left < kCancelRepeatMs ? left : kCancelRepeatMs)) return true;
  }
}

// Asks the send thread to finish: it starts no capture, encode or send, and
// its sleeps end at once. With grace_ms (a close), a send in progress may go
// through while the link takes bytes of it, so the bye packet that may follow
// lands between packets; one that takes nothing for grace_ms is held up by
// the link, and is cancelled, as is one still going at LUMARC_SEND_FINISH_MS.
// Without (the connection is lost), the socket's calls are cancelled at once.
// A thread that is past the bound outside a send (in a capture or an encode
// that does not end) is no fault of the link: it is waited for without
// cutting the link, within the join's bound. Forces the thread only after
// that bound.
void StopSendThread(LumarcClientRecord* h, const char* fn, DWORD grace_ms) {
  HANDLE& t = h->work_threads[1];
  if (!t) return;
  h->work_stop.store(kFlagSet);
  SetEvent(h->work_wake);
  bool ended = false;
  // Left whole when the link is not at fault: the bye may still follow.
  bool cut_link = true;
  DWORD spent = 0;
  if (grace_ms > 0) {
    const DWORD start = GetTickCount();
    SendStallWatch watch(0, grace_ms, LUMARC_SEND_FINISH_MS);
    while (!(ended = JoinThreadPumping(t, kProgressPollMs))) {
      spent = GetTickCount() - start;
      const bool in_send = h->in_send.load() != 0;
      const SendStallWatch::Verdict v = watch.Observe(spent, in_send, h->send_taken.load());
      if (v == SendStallWatch::kWait) continue;
      if (v == SendStallWatch::kOverrun && !in_send) {
        // Not the link: the bye may still follow, so it is left whole.
        LogWrite(LogLock(), kUserWarning, "%s-%d: send thread busy outside a send, waiting for it", fn,
                 __LINE__);
        ended = JoinThreadPumping(t, spent < LUMARC_THREAD_JOIN_MS ? LUMARC_THREAD_JOIN_MS - spent : 0);
        cut_link = false;
        break;
      }
      h->link_stalled.store(kFlagSet);
      LogWrite(LogLock(), kUserWarning, "%s-%d: send thread still sending, cancelling (%s)", fn, __LINE__,
               v == SendStallWatch::kStalled ? "the link takes nothing" : "too long");
      break;
    }
  }
  if (!ended && cut_link)
    ended = JoinAborting(h, t, true, spent < LUMARC_THREAD_JOIN_MS ? LUMARC_THREAD_JOIN_MS - spent : 0);
  if (!ended) ForceEnd(h, t, 1, fn);
  CloseHandle(t);
  t = nullptr;
  h->send_running.store(0);
}

// The receive thread waits in recv until the socket's calls are cancelled.
void StopRecvThread(LumarcClientRecord* h, const char* fn, bool shutdown_both) {
  HANDLE& t = h->work_threads[0];
  if (!t) return;
  h->work_stop.store(kFlagSet);
  if (!JoinAborting(h, t, shutdown_both)) ForceEnd(h, t, 0, fn);
  CloseHandle(t);
  t = nullptr;
  h->recv_running.store(0);
}

// Closes the socket once no thread uses it. A connection left behind (lost,
// or stalled with unsent bytes) is reset rather than closed politely: the
// system would otherwise keep trying to deliver its queued bytes, and a
// projector that stopped reading would never learn that the client left.
void CloseAbandonedSocket(LumarcClientRecord* h) {
  SOCKET s = h->sock.load();
  if (s != INVALID_SOCKET && !h->thread_left_running.load()) {
    linger reset = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  }
  LumarcClientCloseSocket(h);
}

// Closes the socket of a link that took everything, its send side shut
// down. Bytes of the projector's that arrived unread would make the close a
// reset, which throws away what is still queued to send (the bye): they
// are read and dropped first.
void CloseAfterBye(LumarcClientRecord* h) {
  SOCKET s = h->sock.load();
  if (s != INVALID_SOCKET && !h->thread_left_running.load()) {
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    char sink[1024];
    while (recv(s, sink, sizeof sink, 0) > 0) {
    }
  }
  LumarcClientCloseSocket(h);
}

// Sends the bye packet within kByeWaitMs. False (with the socket error in
// *error) when the link did not take it whole.
bool SendBye(SOCKET s, int* error) {
  uint8_t bye[LQP_FRAME_PREFIX_SIZE];
  LqpBuildByePacket(bye);
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  const int size = static_cast<int>(sizeof bye);
  int sent = 0;
  DWORD start = GetTickCount();
  *error = 0;
  while (sent < size) {
    int r = send(s, reinterpret_cast<const char*>(bye) + sent, size - sent, 0);
    if (r > 0) {
      sent += r;
      continue;
    }
    *error = WSAGetLastError();
    if (r == 0 || *error != WSAEWOULDBLOCK) break;
    DWORD spent = GetTickCount() - start;
    if (spent >= kByeWaitMs) {
      *error = WSAETIMEDOUT;
      break;
    }
    DWORD wait = kByeWaitMs - spent < kByeSliceMs ? kByeWaitMs - spent : kByeSliceMs;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval tv = {0, static_cast<long>(wait) * 1000};
    select(0, nullptr, &writable, nullptr, &tv);
  }
  return sent == size;
}

// Closes the session thread: it stops at its next wake-up (the event ends
// its waits, the connect wait looks at session_stop every 100 ms).
void StopSessionThread(LumarcClientRecord* h, const char* fn) {
  if (!h->session_thread) return;
  h->session_stop.store(kFlagSet);
  SetEvent(h->session_wake);
  // The session thread itself joins work threads for at most two join times.
  if (!JoinThreadPumping(h->session_thread, 3 * LUMARC_THREAD_JOIN_MS)) {
    LogWrite(LogLock(), kUserWarning, "%s-%d: session thread did not finish, ending it", fn, __LINE__);
    if (!LumarcClientEndThread(h->session_thread)) {
      h->thread_left_running.store(kFlagSet);
      LogWrite(LogLock(), kUserError,
               "%s-%d: session thread still runs after its termination, its memory is kept", fn, __LINE__);
    }
  }
  CloseHandle(h->session_thread);
  h->session_thread = nullptr;
}

// The kernel socket under s; s itself where the system names none.
SOCKET BaseSocket(SOCKET s) {
  SOCKET base = INVALID_SOCKET;
  DWORD got = 0;
  if (WSAIoctl(s, SIO_BASE_HANDLE, nullptr, 0, &base, sizeof base, &got, nullptr, nullptr) == 0 &&
      got == sizeof base && base != INVALID_SOCKET)
    return base;
  return s;
}

int ReadExactFromSocket(void* ctx, uint8_t* buffer, size_t n) {
  return LumarcClientRecvExact(*static_cast<SOCKET*>(ctx), buffer, static_cast<int>(n));
}

void ReleaseResources(LumarcClientRecord* h) {
  if (h->codec) {
    ZVQStop(h->codec);
    ZVQDestroy(h->codec);
    h->codec = nullptr;
  }
  ScreenCaptureRelease(h->capture);
  h->capture = nullptr;
  std::free(h->packet);
  h->packet = nullptr;
  std::free(h->recv_buffer);
  h->recv_buffer = nullptr;
  if (h->session_wake) CloseHandle(h->session_wake);
  if (h->work_wake) CloseHandle(h->work_wake);
  h->session_wake = h->work_wake = nullptr;
}

enum class CloseKind { kClose, kForLock, kEx };

void CloseSession(LumarcClientHandle handle, CloseKind kind, bool send_bye, int* prev_width,
                  int* prev_height) {
  const char* fn = kind == CloseKind::kClose     ? "LumarcClientClose"
                   : kind == CloseKind::kForLock ? "LumarcClientCloseForLock"
                                                 : "LumarcClientCloseEx";
  LumarcClientRecord* h = TakeOpenSession(handle);
  if (!h) {
    // Closing already (this call is nested in its close's message pumping)
    // or closed: the record is the first close's to free.
    LogWrite(LogLock(), kUserWarning, "%s-%d: session not open or already closing", fn, __LINE__);
    return;
  }
  h->closing.store(kFlagSet);
  LogWrite(LogLock(), kUserInfo, kind == CloseKind::kEx ? "Closing ex client..." : "Closing client...");
  if (kind == CloseKind::kForLock) {
    if (prev_width) *prev_width = h->prev_width;
    if (prev_height) *prev_height = h->prev_height;
  }
  LogWrite(LogLock(), kUserInfo, "%s-%d: ", fn, __LINE__);
  StopPing(h->ping);
  h->ping = nullptr;
  // The session thread first: a close racing a reconnect must not find new
  // work threads started under it.
  LogWrite(LogLock(), kUserInfo, "%s-%d: ", fn, __LINE__);
  StopSessionThread(h, fn);
  // The bye packet only once the send thread is gone, so it never lands
  // inside a frame packet.
  LogWrite(LogLock(), kUserInfo, "%s-%d: ", fn, __LINE__);
  StopSendThread(h, fn, LUMARC_SEND_GRACE_MS);
  SOCKET s = h->sock.load();
  if (send_bye && s != INVALID_SOCKET) {
    int error = 0;
    if (h->link_stalled.load()) {
      LogWrite(LogLock(), kUserWarning, "%s-%d: link stalled, no bye packet", fn, __LINE__);
    } else if (!SendBye(s, &error)) {
      h->link_stalled.store(kFlagSet);
      LogWrite(LogLock(), kUserWarning, "Send LQP package failed: %d.", error);
    }
  }
  LogWrite(LogLock(), kUserInfo, "%s-%d: ", fn, __LINE__);
  const LinkRelease release = LinkReleaseFor(h->link_stalled.load() != 0);
  StopRecvThread(h, fn, release.shutdown_both);
  if (release.reset)
    CloseAbandonedSocket(h);
  else
    CloseAfterBye(h);
  LogWrite(LogLock(), kUserInfo, "%s-%d: ", fn, __LINE__);
  // A thread that outlived its termination may still use all of it.
  const bool keep = h->thread_left_running.load() != 0;
  if (keep)
    LogWrite(LogLock(), kUserError,
             "%s-%d: a session thread still runs: its record and buffers stay allocated", fn, __LINE__);
  else
    ReleaseResources(h);
  if (kind != CloseKind::kForLock && (h->req_width != h->prev_width || h->req_height != h->prev_height)) {
    int w = h->prev_width, hh = h->prev_height;
    int r = SetResolution(&w, &hh);
    if (r != 0) LogWrite(LogLock(), kUserInfo, "Display close Set resolution failed: %d", r);
  }
  if (!keep) delete h;
  LogWrite(LogLock(), kUserInfo, "Closing client end.");
}

}  // namespace

int LumarcClientRecvExact(SOCKET sock, uint8_t* buffer, int n) {
  int got = 0;
  while (got < n) {
    int r = recv(sock, reinterpret_cast<char*>(buffer) + got, n - got, 0);
    if (r <= 0) {
      LogWrite(LogLock(), kUserError, "Receive %d data on socket %d failed: %d, err: %d", n,
               static_cast<int>(sock), r, r == 0 ? 0 : WSAGetLastError());
      return -1;
    }
    got += r;
  }
  return 0;
}

int LumarcClientCloseSocket(LumarcClientRecord* h) {
  if (!h) return -1;
  SOCKET s = h->sock.exchange(INVALID_SOCKET);
  h->sock_base.store(INVALID_SOCKET);
  // A thread that outlived its termination may still call on the socket: its
  // number must not go to another socket of the process.
  if (s != INVALID_SOCKET && !h->thread_left_running.load()) closesocket(s);
  return 0;
}

bool LumarcClientEndThread(HANDLE thread) {
  return TerminateThreadAndWait(thread, LUMARC_TERMINATE_WAIT_MS);
}

int LumarcClientConnect(LumarcClientRecord* h) {
  if (!h) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    LogWrite(LogLock(), kSystemError, "Create client socket failed: %d", WSAGetLastError());
    return -2;
  }
  h->sock.store(s);
  h->sock_base.store(BaseSocket(s));
  BOOL nodelay = TRUE;
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay) != 0)
    LogWrite(LogLock(), kUserWarning, "Set socket no delay failed, errno: %d", WSAGetLastError());
  DWORD timeout = kSendTimeoutMs;
  if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0)
    LogWrite(LogLock(), kUserWarning, "Set send timeout failed, errno: %d", WSAGetLastError());
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0)
    LogWrite(LogLock(), kUserWarning, "Set nonblocking mode failed, errno: %d", WSAGetLastError());

  if (connect(s, reinterpret_cast<const sockaddr*>(&h->address), sizeof h->address) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      LogWrite(LogLock(), kUserError, "%s-%d: connect error, but WSAEWOULDBLOCK", "LumarcClientConnect",
               __LINE__);
      LumarcClientCloseSocket(h);
      return -3;
    }
    // Wait for writability in slices, so a close does not wait out the
    // whole 10 seconds. A refused connect is not writable on Windows and
    // ends with the time-out; where the socket does report it, the rest of
    // the 10 seconds is still waited so the session behaves the same.
    DWORD start = GetTickCount();
    bool connected = false;
    while (!connected && !h->session_stop.load()) {
      DWORD spent = GetTickCount() - start;
      if (spent >= kConnectWaitMs) break;
      DWORD slice = kConnectWaitMs - spent < 100 ? kConnectWaitMs - spent : 100;
      fd_set wfds;
      FD_ZERO(&wfds);
      FD_SET(s, &wfds);
      timeval tv = {0, static_cast<long>(slice) * 1000};
      int r = select(0, nullptr, &wfds, nullptr, &tv);
      if (r > 0) {
        int err = 0;
        int len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err == 0) {
          connected = true;
        } else {
          DWORD left = kConnectWaitMs - (GetTickCount() - start);
          if (left <= kConnectWaitMs) WaitForSingleObject(h->session_wake, left);
          break;
        }
      } else if (r < 0) {
        Sleep(slice);
      }
    }
    if (!connected) {
      LogWrite(LogLock(), kUserError, "Connect timeout: %d", WSAGetLastError());
      LumarcClientCloseSocket(h);
      return -4;
    }
  }
  LogWrite(LogLock(), kUserInfo, "Connection establish");
  u_long blocking = 0;
  if (ioctlsocket(s, FIONBIO, &blocking) != 0) {
    LogWrite(LogLock(), kUserError, "Set blocking mode failed, errno: %d", WSAGetLastError());
    LumarcClientCloseSocket(h);
    return -5;
  }
  return 0;
}

int LumarcClientSessionCreateWorkThread(LumarcClientRecord* h) {
  // Only the session thread gets here, with the previous work threads gone.
  h->work_stop.store(0);
  ResetEvent(h->work_wake);
  h->frames_sent.store(0);
  h->link_stalled.store(0);
  h->send_chunk = SendChunkPolicy();
  h->work_threads[0] = CreateThread(nullptr, 0, LumarcClientRecvThread, h, 0, nullptr);
  if (!h->work_threads[0]) {
    LogWrite(LogLock(), kUserDebug, "%s-%d: Create recv thread fail...",
             "LumarcClientSessionCreateWorkThread", __LINE__);
    return -3;
  }
  h->work_threads[1] = CreateThread(nullptr, 0, LumarcClientSendThread, h, 0, nullptr);
  if (!h->work_threads[1]) {
    LogWrite(LogLock(), kUserDebug, "%s-%d: Create send thread fail...",
             "LumarcClientSessionCreateWorkThread", __LINE__);
    return -4;
  }
  return 0;
}

void LumarcClientSessionRelease(LumarcClientRecord* h) {
  StopRecvThread(h, "LumarcClientSessionRelease", true);
  StopSendThread(h, "LumarcClientSessionRelease", 0);
  CloseAbandonedSocket(h);
}

DWORD WINAPI LumarcClientSessionThread(void* arg) {
  LumarcClientRecord* h = static_cast<LumarcClientRecord*>(arg);
  const char* fn = "LumarcClientSessionThread";
  LogWrite(LogLock(), kUserDebug, "%s-%d: Session thread begin...", fn, __LINE__);
  h->session_running.store(kFlagSet);
  if (LumarcClientConnect(h) != 0 || LumarcClientSessionCreateWorkThread(h) != 0) {
    LumarcClientSessionRelease(h);
    if (!h->session_stop.load()) Post(h, LQC_MSG_EVENT_DISPLAY_DISCONNECTED);
    h->session_running.store(0);
    return 0;
  }
  if (!h->session_stop.load()) Post(h, LQC_MSG_EVENT_DISPLAY_CONNECTED);
  int attempts = 0;
  for (;;) {
    LogWrite(LogLock(), kUserDebug, "%s-%d: WaitForMultipleObjects begin.", fn, __LINE__);
    HANDLE waits[3] = {h->work_threads[0], h->work_threads[1], h->session_wake};
    DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (h->session_stop.load()) break;
    if (h->closing.load()) {
      // Closing is the owner's business: park until the close function asks.
      LogWrite(LogLock(), kUserWarning, "%s-%d:session thread will exit", fn, __LINE__);
      while (!h->session_stop.load()) WaitForSingleObject(h->session_wake, INFINITE);
      break;
    }
    LogWrite(LogLock(), kUserDebug, "%s-%d: WaitForMultipleObjects: %d.", fn, __LINE__, static_cast<int>(r));
    // Whatever woke the wait, no reconnect starts while the old work threads run.
    bool carried_frames = h->frames_sent.load() > 0;
    StopRecvThread(h, fn, true);
    StopSendThread(h, fn, 0);
    CloseAbandonedSocket(h);
    if (h->thread_left_running.load()) {
      // It may still use the capture and the codec: no new work thread may.
      LogWrite(LogLock(), kUserError, "%s-%d: a work thread still runs, no reconnect", fn, __LINE__);
      h->session_running.store(0);
      if (!h->session_stop.load()) Post(h, LQC_MSG_EVENT_DISPLAY_DISCONNECTED);
      return 0;
    }
    if (carried_frames) attempts = 0;
    bool connected = false;
    while (attempts < kReconnectAttempts && !h->session_stop.load()) {
      ++attempts;
      LogWrite(LogLock(), kUserInfo, "%s-%d: Reconnect %d...", fn, __LINE__, attempts);
      h->request_absolute.store(kFlagSet);
      h->reconnected.store(kFlagSet);
      if (LumarcClientConnect(h) == 0 && LumarcClientSessionCreateWorkThread(h) == 0) {
        LogWrite(LogLock(), kUserDebug, "%s-%d: Reconnect success", fn, __LINE__);
        connected = true;
        break;
      }
      LogWrite(LogLock(), kUserDebug, "%s-%d: Reconnect fail.", fn, __LINE__);
      LumarcClientSessionRelease(h);
      if (h->thread_left_running.load()) break;
    }
    if (h->session_stop.load()) break;
    if (!connected) {
      h->session_running.store(0);
      Post(h, LQC_MSG_EVENT_DISPLAY_DISCONNECTED);
      return 0;
    }
  }
  h->session_running.store(0);
  return 0;
}

DWORD WINAPI LumarcClientSendThread(void* arg) {
  LumarcClientRecord* h = static_cast<LumarcClientRecord*>(arg);
  const char* fn = "LumarcClientSendThread";
  SOCKET s = h->sock.load();
  LogWrite(LogLock(), kUserInfo, "%s-%d: send thread begin...", fn, __LINE__);
  uint8_t config[LQP_CONFIG_PACKET_SIZE];
  LqpBuildConfigPacket(config, h->req_width, h->req_height, UnixSeconds());
  if (!SendCounted(h, s, config, sizeof config))
    LogWrite(LogLock(), kSystemError, "send config data failed.");
  else
    LogWrite(LogLock(), kSystemInfo, "send config data ok.");

  h->send_running.store(kFlagSet);
  uint8_t* const out = h->packet + LQP_FRAME_PREFIX_SIZE;
  const uint32_t out_capacity = static_cast<uint32_t>(h->packet_size - LQP_FRAME_PREFIX_SIZE);
  uint8_t no_change[LQP_FRAME_PREFIX_SIZE];
  LqpBuildNoChangePacket(no_change);
  unsigned frames = 0;
  uint64_t stats_start = MicroNow();
  const char* failure = nullptr;
  int failure_code = 0;
  // The next image is captured on a thread of its own while this one is
  // encoded and sent (GDI; DXGI captures here, as it copies only what
  // changed into its one image). Timed waits of 1 ms precision for the
  // pacing.
  // A capture thread left over from a send thread that had to be ended by
  // force is stopped first; this thread then starts its own.
  if (h->capture->thread) ScreenCaptureStop(h->capture);
  const bool ahead = ScreenCaptureStartAhead(h->capture) == 0;
  const bool fine_timer = timeBeginPeriod(1) == TIMERR_NOERROR;
  LqpPacingWait pacing;
  PacingTimer timer;
  PacingTimerOpen(&timer);
  while (h->send_running.load() && !h->work_stop.load()) {
    const uint64_t t0 = MicroNow();
    h->encoder_busy.store(kFlagSet);
    uint8_t* image = ahead ? ScreenCaptureNext(h->capture, &h->work_stop) : ScreenCapture(h->capture);
    h->encoder_busy.store(0);
    if (!image) {
      // A wait for the picture ended by the stop is no failed capture.
      if (h->work_stop.load()) break;
      failure = "Capture image failed";
      break;
    }
    // Asked to finish during the capture: nothing more is encoded or sent.
    if (h->work_stop.load()) break;
    const uint64_t t1 = MicroNow();
    h->encoder_busy.store(kFlagSet);
    int n;
    if (h->request_absolute.exchange(0)) {
      n = ZVQEncodeAbsoluteFrameEx(h->codec, out, out_capacity);
      LogWrite(LogLock(), kUserInfo, "ZVQ got I frame len: %d, image size: %d", n, h->capture->frame_size);
      // Lost before the first frame: nothing to re-send, so this pass's
      // image starts the new connection instead.
      if (n == ZVQ_ENCODE_ERR_NO_FRAME)
        n = ZVQEncodeFrameEx(h->codec, image, out, out_capacity, h->quality, h->frame_format.load());
    } else {
      n = ZVQEncodeFrameEx(h->codec, image, out, out_capacity, h->quality, h->frame_format.load());
    }
    h->encoder_busy.store(0);
    if (n < 0) {
      failure = "ZVQ encoding failed: %d";
      failure_code = n;
      break;
    }
    // Nor is a packet started once asked (the frame is the codec's last one
    // all the same: a reconnect re-sends it whole).
    if (h->work_stop.load()) break;
    if (n == 0) {
      if (!SendCounted(h, s, no_change, sizeof no_change)) break;
      if (WorkSleep(h, 30)) break;
      continue;
    }
    const uint64_t t2 = MicroNow();
    LqpWriteFramePrefix(h->packet, n, h->capture->width, h->capture->height, h->capture->bits_per_pixel);
    if (!SendCounted(h, s, h->packet, n + LQP_FRAME_PREFIX_SIZE)) {
      LogWrite(LogLock(), kSystemError, "Send LQP package failed: %d", WSAGetLastError());
      break;
    }
    h->frames_sent.fetch_add(1);
    const uint64_t t3 = MicroNow();
    if (PaceUntil(h, &pacing, &timer, t3 + LqpPacingSleepUs(t0, t3))) break;
    ++frames;
    if (t3 - stats_start > 1000000) {
      LogWrite(LogLock(), kUserDebug, "FPS=%u, Capture: %d ms, Encode: %d ms, send: %d ms, send len: %d",
               frames, static_cast<int>((t1 - t0) / 1000), static_cast<int>((t2 - t1) / 1000),
               static_cast<int>((t3 - t2) / 1000), n + LQP_FRAME_PREFIX_SIZE);
      stats_start = t3;
      frames = 0;
    }
  }
  PacingTimerClose(&timer);
  if (fine_timer) timeEndPeriod(1);
  // The capture-ahead thread ends with this connection's send thread.
  if (ahead) ScreenCaptureStop(h->capture);
  if (failure) {
    if (failure_code)
      LogWrite(LogLock(), kSystemError, failure, failure_code);
    else
      LogWrite(LogLock(), kSystemError, "%s", failure);
    h->closing.store(kFlagSet);
    Post(h, LQC_MSG_EVENT_DISPLAY_DISCONNECTED);
  }
  h->send_running.store(0);
  LogWrite(LogLock(), kUserInfo, "%s-%d: send thread exit.", fn, __LINE__);
  return 0;
}

DWORD WINAPI LumarcClientRecvThread(void* arg) {
  LumarcClientRecord* h = static_cast<LumarcClientRecord*>(arg);
  const char* fn = "LumarcClientRecvThread";
  if (!h) {
    LogWrite(LogLock(), kUserError, "Illegal handle");
    return 0;
  }
  SOCKET s = h->sock.load();
  LogWrite(LogLock(), kUserDebug, "%s-%d: Recv thread begin...", fn, __LINE__);
  h->recv_running.store(kFlagSet);
  // A peer may repeat a command without end. A refused version is reported
  // once a connection (each report is a box on the owner's screen), and the
  // lines of repeated version replies and unknown commands are held to one
  // a second.
  bool version_reported = false;
  LogLineLimit version_lines, unknown_lines;
  do {
    LQPHeader header;
    if (LqpReadPacket(ReadExactFromSocket, &s, &header, h->recv_buffer) != 0) break;
    if (!LqpTagValid(header)) continue;
    LqpCommandAction action = LqpActionForCommand(header.command);
    switch (header.command) {
      case LQP_CMD_DISCONNECT_KEYPAD:
        LogWrite(LogLock(), kUserInfo, "Got disconnect command due to key pad event");
        break;
      case LQP_CMD_DISCONNECT_IR:
        LogWrite(LogLock(), kUserInfo, "Got disconnect command due to IR event");
        break;
      case LQP_CMD_VERSION_ILLEGAL_REPLY:
        if (version_lines.Due(GetTickCount()))
          LogWrite(LogLock(), kUserInfo, "Got command LQP_CMD_VERSION_ILLEGAL_REPLY");
        break;
      default:
        break;
    }
    if (action.set_closing) h->closing.store(kFlagSet);
    if (action.event) Post(h, action.event);
    if (header.command == LQP_CMD_GRABBED) LogWrite(LogLock(), kUserWarning, "Connection lost");
    if (action.unknown && unknown_lines.Due(GetTickCount()))
      LogWrite(LogLock(), kUserWarning, "Ignored unknown command %d", static_cast<int>(header.command));
    if (action.version_check && !version_reported && !h->reconnected.load() && !h->skip_version_check) {
      char tag[9];
      LqpVersionTag(header, h->recv_buffer, tag);
      char accepted[256] = {0};
      bool has_list = GetConfigValue(nullptr, "version", accepted, 255) > 0;
      if (!LqpVersionAccepted(tag, has_list ? accepted : nullptr)) {
        LogWrite(LogLock(), kUserError, "Illegal version: %.4s%.4s", tag, tag + 4);
        Post(h, LQC_MSG_EVENT_DISPLAY_VERSION_ERR);
        version_reported = true;
      }
    }
  } while (h->recv_running.load() && !h->work_stop.load());
  h->recv_running.store(0);
  LogWrite(LogLock(), kUserInfo, "%s-%d: recv thread exit.", fn, __LINE__);
  return 0;
}

LumarcClientHandle LumarcClientCreate(const char* address, uint16_t port, LumarcClientCallback callback,
                                      HWND window, int* out, int width, int height, int skip_version_check,
                                      uint32_t serial) {
  if (out) *out = 0;
  LumarcClientRecord* h = new (std::nothrow) LumarcClientRecord;
  if (!h) return nullptr;
  h->window = window;
  h->serial = serial;
  h->skip_version_check = skip_version_check;
  h->callback = callback;
  h->address.sin_family = AF_INET;
  h->address.sin_port = htons(port);
  if (!address || inet_pton(AF_INET, address, &h->address.sin_addr) != 1)
    h->address.sin_addr.s_addr = INADDR_NONE;
  h->port = port;
  h->quality = 2;
  h->frame_format.store(ZVQ_FRAME_444);
  h->req_width = width;
  h->req_height = height;

  auto fail = [&]() -> LumarcClientHandle {
    StopPing(h->ping);
    h->ping = nullptr;
    ReleaseResources(h);
    if (h->prev_width != 0 && h->prev_height != 0) {
      int w = h->prev_width, hh = h->prev_height;
      int r = SetResolution(&w, &hh);
      if (r != 0) LogWrite(LogLock(), kSystemError, "Set resolution failed: %d.", r);
    }
    delete h;
    return nullptr;
  };

  int r = resolution_prob(&h->req_width, &h->req_height, &h->prev_width, &h->prev_height);
  if (r != 0) {
    LogWrite(LogLock(), kUserError, "Set resolution with %dX%d failed: %d", h->req_width, h->req_height, r);
    r = GetResolution(&h->prev_width, &h->prev_height);
    if (r != 0) {
      LogWrite(LogLock(), kUserError, "Get resolution failed: %d", r);
      h->prev_width = h->prev_height = 0;
      return fail();
    }
    h->req_width = h->prev_width;
    h->req_height = h->prev_height;
  }
  LogWrite(LogLock(), kUserInfo, "Original resolution %ux%u", static_cast<unsigned>(h->prev_width),
           static_cast<unsigned>(h->prev_height));

  h->recv_buffer = static_cast<uint8_t*>(std::calloc(1, LQP_MAX_PAYLOAD));
  h->session_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  h->work_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!h->recv_buffer || !h->session_wake || !h->work_wake) return fail();

  if (g_windowsGeneration != 7) {
    char value[256] = {0};
    if (GetConfigValue(nullptr, "SCTYPE", value, 255) > 0) {
      g_captureMode = std::atoi(value);
      LogWrite(LogLock(), kUserDebug,
               g_captureMode > 7 ? "screen DXGI mode set %d from configuration file"
                                 : "screen GDI mode set %d from configuration file",
               g_captureMode);
    }
  }
  h->capture = ScreenCaptureCreate(0, 0, g_captureMode > 7 ? CAPTURE_TYPE_DXGI : CAPTURE_TYPE_GDI);
  if (!h->capture && g_captureMode > 7) h->capture = ScreenCaptureCreate(0, 0, CAPTURE_TYPE_GDI);
  if (!h->capture) {
    SendFailure(h, LQC_MSG_EVENT_DISPLAY_CAPCREATEFAILED);
    LogWrite(LogLock(), kSystemError, "Start screen capture failed. Thread id: %ld",
             static_cast<long>(GetCurrentThreadId()));
    return fail();
  }
  LogWrite(LogLock(), kUserDebug, "Create screen capture success.");

  h->codec = ZVQCreate();
  if (!h->codec) {
    SendFailure(h, LQC_MSG_EVENT_DISPLAY_ENCODERERROR);
    LogWrite(LogLock(), kSystemError, "Create ZVQ codec failed");
    return fail();
  }
  if (ZVQConfig(h->codec, 0, h->capture->width, h->capture->height, ZVQ_IMAGE_B8G8R8A8) != 0) {
    SendFailure(h, LQC_MSG_EVENT_DISPLAY_ENCODERERROR);
    LogWrite(LogLock(), kSystemError, "ZVQ config failed.");
    return fail();
  }
  ZVQClearFlags(h->codec, ZVQ_FLAG_MULTI_CORE);

  h->packet_size = h->capture->frame_size;
  h->packet =
      h->packet_size > LQP_FRAME_PREFIX_SIZE ? static_cast<uint8_t*>(std::malloc(h->packet_size)) : nullptr;
  if (!h->packet) {
    SendFailure(h, LQC_MSG_EVENT_DISPLAY_OUTPUTBUFERROR);
    LogWrite(LogLock(), kSystemError, "Allocate memory for output buffer failed: %d",
             static_cast<int>(GetLastError()));
    return fail();
  }

  h->ping = StartPing(address, 0, 1, reinterpret_cast<void*>(callback), window);
  if (!h->ping) LogWrite(LogLock(), kUserWarning, "start ping failed.");

  h->session_thread = CreateThread(nullptr, 0x100000, LumarcClientSessionThread, h,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, &h->session_thread_id);
  if (!h->session_thread) {
    LogWrite(LogLock(), kSystemError, "Create client session thread failed: %d",
             static_cast<int>(GetLastError()));
    return fail();
  }
  AddOpenSession(h);
  if (out) *out = 0;
  return HandleOf(h);
}

void LumarcClientClose(LumarcClientHandle h, int no_bye) {
  if (!h) return;
  CloseSession(h, CloseKind::kClose, no_bye == 0, nullptr, nullptr);
}

void LumarcClientCloseForLock(LumarcClientHandle h, int* prev_width, int* prev_height) {
  if (!h) return;
  CloseSession(h, CloseKind::kForLock, true, prev_width, prev_height);
}

void LumarcClientCloseEx(LumarcClientHandle h) {
  if (!h) return;
  CloseSession(h, CloseKind::kEx, false, nullptr, nullptr);
}

void LumarcClientRestoreResolution(int* width, int* height) {
  int r = SetResolution(width, height);
  if (r != 0) LogWrite(LogLock(), kSystemError, "Display close Set resolution failed: %d", r);
}

void LumarcClientSetFluentMode(LumarcClientHandle handle, int mode) {
  if (!handle) return;
  // Under the lock of the open sessions, so a close cannot free the record
  // in between.
  std::lock_guard<std::mutex> hold(g_open_lock);
  for (LumarcClientRecord* open : g_open_sessions) {
    if (open->id == IdOf(handle)) open->frame_format.store(mode ? ZVQ_FRAME_420_MEAN : ZVQ_FRAME_444);
  }
}
