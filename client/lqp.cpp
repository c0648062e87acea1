/*
 * Encodes and decodes the LQP wire format. Every packet starts with a 16-byte header: the tag "LQP
 * ", a reserved word written as 0, the command and the payload length, all big-endian. The
 * builders fill caller buffers at fixed offsets, and LqpReadPacket pulls a header and its payload
 * through a caller-supplied exact-read callback. The pacing helpers time a send loop of about 31
 * ms a pass, and the version helpers compare a received 8-byte tag.
 */
#include "client/lqp.h"

#include <cstring>

#include "base/messages.h"

// Ends the version text that the main window shows; a projector that sends
// this tag needs no "version" setting.
const char kLqpClientBuildTag[9] = "d7c41e09";

void LqpPutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t LqpGetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void LqpWriteHeader(uint8_t* out, uint32_t command, uint32_t length) {
  std::memcpy(out, "LQP ", 4);
  LqpPutU32(out + 4, 0);
  LqpPutU32(out + 8, command);
  LqpPutU32(out + 12, length);
}

void LqpParseHeader(const uint8_t* in, LQPHeader* header) {
  std::memcpy(header->tag, in, 4);
  header->reserved = LqpGetU32(in + 4);
  header->command = LqpGetU32(in + 8);
  header->length = LqpGetU32(in + 12);
}

bool LqpTagValid(const LQPHeader& header) {
  return std::memcmp(header.tag, "LQP ", 4) == 0;
}

void LqpBuildConfigPacket(uint8_t* out, int width, int height, int64_t unix_seconds) {
  // Zeroing first leaves every offset not written here at 0. Width and height are stored twice,
  // and the seconds are split into a high and a low word.
  std::memset(out, 0, LQP_CONFIG_PACKET_SIZE);
  LqpWriteHeader(out, LQP_CMD_MEDIA, LQP_CONFIG_PAYLOAD_SIZE);
  LqpPutU32(out + 20, LQP_MEDIA_CODE);
  LqpPutU32(out + 28, static_cast<uint32_t>(width));
  LqpPutU32(out + 32, static_cast<uint32_t>(height));
  LqpPutU32(out + 36, static_cast<uint32_t>(width));
  LqpPutU32(out + 40, static_cast<uint32_t>(height));
  uint64_t t = static_cast<uint64_t>(unix_seconds);
  LqpPutU32(out + 56, static_cast<uint32_t>(t >> 32));
  LqpPutU32(out + 60, static_cast<uint32_t>(t));
}

static void BuildEmptyCommand(uint8_t* out, uint32_t command) {
  std::memset(out, 0, LQP_FRAME_PREFIX_SIZE);
  // The header claims LQP_DESCRIPTION_SIZE payload bytes, which the memset leaves as zeros.
  LqpWriteHeader(out, command, LQP_DESCRIPTION_SIZE);
}

void LqpBuildNoChangePacket(uint8_t* out) {
  BuildEmptyCommand(out, LQP_CMD_NO_CHANGE);
}
void LqpBuildByePacket(uint8_t* out) {
  BuildEmptyCommand(out, LQP_CMD_CLOSE);
}

void LqpWriteFramePrefix(uint8_t* packet, int frame_bytes, int width, int height, int bits_per_pixel) {
  LqpWriteHeader(packet, LQP_CMD_MEDIA, static_cast<uint32_t>(frame_bytes) + LQP_DESCRIPTION_SIZE);
  LqpPutU32(packet + 16, 0);
  LqpPutU32(packet + 20, static_cast<uint32_t>(width));
  LqpPutU32(packet + 24, static_cast<uint32_t>(height));
  LqpPutU32(packet + 28, static_cast<uint32_t>(bits_per_pixel));
  LqpPutU32(packet + 32, LQP_MEDIA_CODE);
}

uint32_t LqpPacingSleepUs(uint64_t t0_us, uint64_t t3_us) {
  // A clock that went back (it should not) counts as a whole pass spent.
  const uint64_t spent = t3_us >= t0_us ? t3_us - t0_us : 30000;
  // Example: a pass that took 12000 us sleeps 19000 us; one of 30000 us or more sleeps 0.
  return spent < 30000 ? static_cast<uint32_t>(31000 - spent) : 0;
}

namespace {
// Lateness above this is a preempted thread, not the timer's.
const uint32_t kLateBoundUs = 4000;
}  // namespace

uint32_t LqpPacingWait::WaitMs(uint64_t left_us) const {
  // Example: 19000 us left with 1500 us of learned lateness waits 17500 / 1000 = 17 ms.
  if (left_us <= late_us) return 0;
  const uint64_t ms = (left_us - late_us) / 1000;
  return ms > 0xFFFFFFu ? 0xFFFFFFu : static_cast<uint32_t>(ms);
}

void LqpPacingWait::Record(uint32_t asked_ms, uint64_t took_us) {
  const uint64_t asked_us = static_cast<uint64_t>(asked_ms) * 1000;
  uint64_t late = took_us > asked_us ? took_us - asked_us : 0;
  // Example: late_us 800 and a wait 4000 us late give (5600 + 4000 + 4) / 8 = 1200; the +4 rounds
  // to the nearest value.
  if (late > kLateBoundUs) late = kLateBoundUs;
  // A running mean over about eight waits: steady, yet quick to follow a
  // machine whose load changes.
  late_us = static_cast<uint32_t>((static_cast<uint64_t>(late_us) * 7 + late + 4) / 8);
}

LqpCommandAction LqpActionForCommand(uint32_t command) {
  LqpCommandAction a = {false, 0, false, false};
  switch (command) {
    case LQP_CMD_GRABBED:
      a.set_closing = true;
      a.event = LQC_MSG_EVENT_DISPLAY_CONNECTIONGRABBED;
      break;
    case LQP_CMD_DISCONNECT_KEYPAD:
    case LQP_CMD_DISCONNECT_IR:
      a.set_closing = true;
      a.event = LQC_MSG_EVENT_DISPLAY_DISCONNECTED;
      break;
    case LQP_CMD_IGNORED:
      break;
    case LQP_CMD_VERSION_ILLEGAL_REPLY:
      a.version_check = true;
      break;
    default:
      a.unknown = true;
      break;
  }
  return a;
}

int LqpReadPacket(LqpReadExactFn read_exact, void* ctx, LQPHeader* header, uint8_t* payload) {
  uint8_t raw[LQP_HEADER_SIZE];
  // Any nonzero result from read_exact counts as a failure; payload must have room for
  // LQP_MAX_PAYLOAD bytes.
  if (read_exact(ctx, raw, sizeof raw) != 0) return -1;
  LqpParseHeader(raw, header);
  if (header->length == 0) return 0;
  // An oversized length returns -2 before any payload byte is read.
  if (header->length > LQP_MAX_PAYLOAD) return -2;
  if (read_exact(ctx, payload, header->length) != 0) return -1;
  return 0;
}

void LqpVersionTag(const LQPHeader& header, const uint8_t* payload, char tag[9]) {
  std::memset(tag, 0, 9);
  // A payload shorter than 8 bytes gives an all-zero tag, which LqpVersionAccepted refuses.
  if (header.length >= 8) std::memcpy(tag, payload, 8);
}

// All 8 bytes count: a tag is 8 bytes on the wire, NULs included, so "ab"
// padded with NULs is not "ab", and a token shorter than 8 bytes matches
// nothing.
bool LqpVersionAccepted(const char tag[9], const char* accepted_list) {
  if (tag[0] == '\0') return false;
  if (!accepted_list) return std::memcmp(tag, kLqpClientBuildTag, 8) == 0;
  const char* p = accepted_list;
  for (;;) {
    const char* end = std::strchr(p, '|');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // Only a token's first 8 bytes are compared, so a longer token matches on its prefix, and an
    // empty token from "||" matches nothing.
    if (len >= 8 && std::memcmp(p, tag, 8) == 0) return true;
    if (!end) return false;
    p = end + 1;
  }
}
