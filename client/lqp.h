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

// The send thread's pacing: how long a pass that started at tick t0 and sent
// its frame at tick t3 sleeps (ms), so a frame pass lasts at least 31 ms.
uint32_t LqpPacingSleep(uint32_t t0, uint32_t t3);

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
