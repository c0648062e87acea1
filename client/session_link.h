// The session's decisions about its link when a close or a reconnect ends
// a connection: when a send still in progress counts as held up by the
// link, how the socket is shut down and closed, and when a failed cancel of
// its calls is worth a log line. Portable, so the rules are tested natively;
// session_win.cpp applies them to the socket.
#pragma once

#include <cstdint>

// A send thread asked to finish may be inside the send of a frame packet.
// The packet is let through while the link still takes bytes of it (a slow
// but healthy link: a large frame over a projector's Wi-Fi takes seconds),
// so the bye packet can follow it; a send that takes nothing for grace_ms
// is held up by the link. Whatever the link does, bound_ms after the stop
// was asked the wait ends.
//
// The send thread counts the bytes the socket has taken (bytes_taken, which
// only grows) and marks when it stands inside a send (in_send); the closer
// observes both every few milliseconds.
class SendStallWatch {
 public:
  enum Verdict {
    kWait,     // the thread may still finish by itself
    kStalled,  // a send has taken nothing for grace_ms
    kOverrun,  // bound_ms passed since the stop was asked
  };

  SendStallWatch(uint64_t start_ms, uint32_t grace_ms, uint32_t bound_ms);

  Verdict Observe(uint64_t now_ms, bool in_send, uint64_t bytes_taken);

 private:
  uint64_t start_ms_;
  uint32_t grace_ms_;
  uint32_t bound_ms_;
  bool seen_ = false;
  bool was_in_send_ = false;
  uint64_t last_bytes_ = 0;
  uint64_t last_move_ms_ = 0;
};

// How many bytes one send call is given. A close judges the link by the
// calls that complete, and a blocking send on Windows completes only once
// all of its bytes are in the socket's buffer: on a link whose buffer is
// full, a call of c bytes takes c / rate. So the calls are sized from the
// pace the link showed, to take about LINK_CALL_TARGET_MS each (a fast link
// gets large calls, few system calls; a slow one small calls), and while a
// close waits for the send to finish they are the smallest: a link that
// still moves LINK_SEND_CHUNK_MIN bytes within the close's grace is seen to
// move. The bytes on the wire are the same whatever the calls.
enum {
  LINK_SEND_CHUNK_MAX = 32 * 1024,
  LINK_SEND_CHUNK_MIN = 4 * 1024,
  LINK_CALL_TARGET_MS = 100,
};
class SendChunkPolicy {
 public:
  // The size of the next call; close_pending: a close waits for the send.
  int Next(bool close_pending) const { return close_pending ? LINK_SEND_CHUNK_MIN : chunk_; }
  // A call that the socket took whole (bytes) completed after elapsed_us.
  void Took(int bytes, uint64_t elapsed_us);

 private:
  int chunk_ = LINK_SEND_CHUNK_MAX;
};

// How the socket of a connection that ends is let go, once no thread sends
// on it any more. A link that took everything (the bye packet included)
// shuts down its send side only, so what the peer still sends cannot make
// the system reset the connection and throw away the queued bye; the
// receive is ended by cancelling it. A stalled link (a send or the bye cut
// short, so the stream may end inside a packet) is shut down both ways and
// reset on close.
struct LinkRelease {
  bool shutdown_both;  // false: the send side only
  bool reset;          // close with a zero linger: the peer sees a reset
};
LinkRelease LinkReleaseFor(bool link_stalled);

// Windows' "nothing to cancel" (ERROR_NOT_FOUND): not a failed cancel.
const uint32_t kCancelNothingPending = 1168;

// A failed cancel of the socket's calls (a layered provider's socket that is
// not a kernel handle) means blocked calls are not ended: worth one log line
// a connection, not one every time the close repeats its cancel.
class CancelFailureLog {
 public:
  // ok: the cancel's result; error: the system's error when it failed.
  // True when this failure is the one to log.
  bool ShouldLog(bool ok, uint32_t error);

 private:
  bool logged_ = false;
};
