// LQP, the session protocol between the client and a projector on TCP 20057:
// building and reading its packets, the projector's command table, the
// version tag check and the send thread's pacing. Portable: the session's
// threads (session_win.cpp) and the test projector (tools/projector) share it.
//
// Every packet is a 16-byte header ("LQP ", reserved 0, command, payload
// length; numbers big-endian) and its payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ports.h"

enum {
  LQP_HEADER_SIZE = 16,
  LQP_DESCRIPTION_SIZE = 20,  // frame description / bye / no-change payload
  LQP_FRAME_PREFIX_SIZE = LQP_HEADER_SIZE + LQP_DESCRIPTION_SIZE,  // 36, in front of the encoder's output
  LQP_CONFIG_PAYLOAD_SIZE = 48,
  LQP_CONFIG_PACKET_SIZE = LQP_HEADER_SIZE + LQP_CONFIG_PAYLOAD_SIZE,  // 64
  LQP_MEDIA_CODE = 0x202,
  LQP_MAX_PAYLOAD = 1024,  // the longest packet the client takes from a projector
};

enum {
  LQP_CMD_MEDIA = 0,
  LQP_CMD_GRABBED = 4,
  LQP_CMD_DISCONNECT_KEYPAD = 6,
  LQP_CMD_DISCONNECT_IR = 8,
  LQP_CMD_CLOSE = 10,
  LQP_CMD_IGNORED = 14,
  LQP_CMD_VERSION_ILLEGAL_REPLY = 20,
  LQP_CMD_NO_CHANGE = 254,
};

// The header as read from the wire, numbers in host order.
struct LQPHeader {
  char tag[4];
  uint32_t reserved;
  uint32_t command;
  uint32_t length;
};

void LqpPutU32(uint8_t* p, uint32_t v);  // big-endian
uint32_t LqpGetU32(const uint8_t* p);

void LqpWriteHeader(uint8_t* out, uint32_t command, uint32_t length);
void LqpParseHeader(const uint8_t* in, LQPHeader* header);
bool LqpTagValid(const LQPHeader& header);

// The configuration packet (64 bytes) for a session mode of width x height;
// unix_seconds is the current time as a 64-bit count since 1970.
void LqpBuildConfigPacket(uint8_t* out, int width, int height, int64_t unix_seconds);

// Header + 20 zero bytes, command 254 or 10 (36 bytes each).
void LqpBuildNoChangePacket(uint8_t* out);
void LqpBuildByePacket(uint8_t* out);

// The 36-byte prefix of a frame packet whose ZVQ frame of frame_bytes bytes
// follows it in the same buffer.
void LqpWriteFramePrefix(uint8_t* packet, int frame_bytes, int width, int height, int bits_per_pixel);

// The send thread's pacing on a microsecond clock: how long (us) a pass that
// started at t0 and sent its frame at t3 sleeps. A pass shorter than 30 ms is
// stretched to 31 ms; one of 30 ms or more does not sleep. A millisecond tick
// would round every pass to its steps (15.6 ms on some systems).
uint32_t LqpPacingSleepUs(uint64_t t0_us, uint64_t t3_us);

// How the send thread waits out the pacing so that a pass ends at its 31 ms
// and not a timer step or a scheduling delay later. The system's timed waits
// (whole milliseconds) end late by a fairly steady amount, a millisecond or
// more under Wine; the pacing asks for that much less and yields the
// processor for the rest. One per send thread.
struct LqpPacingWait {
  // Microseconds a timed wait is expected to end late; learned from the
  // waits themselves, starting from one millisecond.
  uint32_t late_us = 1000;

  // Whole milliseconds to wait with the system's timed wait when left_us
  // remain before the pass's end; 0: finish by yielding, as a timed wait
  // would end after it.
  uint32_t WaitMs(uint64_t left_us) const;

  // One timed wait of asked_ms that took took_us. A wait that ended early
  // (woken, or a clock step) counts as on time; one far off (a preempted
  // thread) counts as the bound, so a stray one moves the estimate little.
  void Record(uint32_t asked_ms, uint64_t took_us);
};

// What the receive thread does with a projector's command.
struct LqpCommandAction {
  bool set_closing;
  unsigned event;      // window message to post, 0 for none
  bool version_check;  // command 20: check the projector's tag
  bool unknown;        // log "Ignored unknown command %d"
};
LqpCommandAction LqpActionForCommand(uint32_t command);

// Reads one packet from the projector through read_exact (0 = all n bytes
// arrived, anything else = the connection failed). Returns 0 with the header
// and the payload in payload (LQP_MAX_PAYLOAD bytes), -1 when a read failed,
// -2 when the length is above LQP_MAX_PAYLOAD (nothing of the payload read).
typedef int (*LqpReadExactFn)(void* ctx, uint8_t* buffer, size_t n);
int LqpReadPacket(LqpReadExactFn read_exact, void* ctx, LQPHeader* header, uint8_t* payload);

// The client's own build tag, accepted without a "version" setting.
extern const char kLqpClientBuildTag[9];

// Where the projector's 8-byte tag stands in a command 20: the payload's
// first 8 bytes; a shorter payload gives no tag (empty) and is not accepted.
void LqpVersionTag(const LQPHeader& header, const uint8_t* payload, char tag[9]);

// accepted_list is the "version" setting ("tag|tag|..."), or null without one;
// each token's first 8 bytes are compared with all 8 bytes of the tag (a
// token shorter than 8 bytes accepts nothing).
bool LqpVersionAccepted(const char tag[9], const char* accepted_list);
