#include "client/session_link.h"

#include <cstdint>

SendStallWatch::SendStallWatch(uint64_t start_ms, uint32_t grace_ms, uint32_t bound_ms)
    : start_ms_(start_ms), grace_ms_(grace_ms), bound_ms_(bound_ms), last_move_ms_(start_ms) {}

SendStallWatch::Verdict SendStallWatch::Observe(uint64_t now_ms, bool in_send, uint64_t bytes_taken) {
  if (!seen_) {
    seen_ = true;
    last_bytes_ = bytes_taken;
  }
  if (bytes_taken != last_bytes_) {
    last_bytes_ = bytes_taken;
    last_move_ms_ = now_ms;
  }
  // A send that begins now has had no time to take anything yet.
  if (in_send && !was_in_send_) last_move_ms_ = now_ms > last_move_ms_ ? now_ms : last_move_ms_;
  was_in_send_ = in_send;
  if (now_ms - start_ms_ >= bound_ms_) return kOverrun;
  if (in_send && now_ms - last_move_ms_ >= grace_ms_) return kStalled;
  return kWait;
}

void SendChunkPolicy::Took(int bytes, uint64_t elapsed_us) {
  if (bytes <= 0) return;
  // What the link moves in the target time at the pace of this call; a call
  // that did not wait shows no pace, and the link counts as fast.
  const uint64_t fit =
      elapsed_us == 0 ? UINT64_MAX : static_cast<uint64_t>(bytes) * LINK_CALL_TARGET_MS * 1000u / elapsed_us;
  if (fit >= LINK_SEND_CHUNK_MAX) {
    chunk_ = LINK_SEND_CHUNK_MAX;
  } else if (fit <= LINK_SEND_CHUNK_MIN) {
    chunk_ = LINK_SEND_CHUNK_MIN;
  } else {
    chunk_ = static_cast<int>(fit / LINK_SEND_CHUNK_MIN * LINK_SEND_CHUNK_MIN);
  }
}

LinkRelease LinkReleaseFor(bool link_stalled) {
  LinkRelease r;
  r.shutdown_both = link_stalled;
  r.reset = link_stalled;
  return r;
}

bool CancelFailureLog::ShouldLog(bool ok, uint32_t error) {
  if (ok || error == kCancelNothingPending || logged_) return false;
  logged_ = true;
  return true;
}
