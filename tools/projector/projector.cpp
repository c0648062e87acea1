// orv-projector: a stand-in for a projector, for tests and for seeing the
// client work without one. It takes LQP sessions on TCP, decodes every frame
// with the codec's decoder, answers LAN discovery on UDP, and is driven by
// text commands on stdin or on a loopback control port (see Usage()).
//
// One thread, one poll loop: the listening sockets, the session, the control
// clients and stdin.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/lqp.h"
#include "codec/zvq.h"

namespace {

const size_t kMaxPacket = LQP_FRAME_PREFIX_SIZE + ZVQ_MAX_LENGTH;

struct Options {
  int port = LQP_DEVICE_PORT;
  int discovery_port = LQP_DEVICE_PORT;
  int control_port = 0;  // 0: none
  std::string bind = "0.0.0.0";
  std::string name = "OrvProjector";
  int width = 1280;
  int height = 800;
  int sessions = -1;  // -1: 1 while a client is connected, else 0
  std::string out_dir = ".";
  bool discovery = true;
  bool quiet = false;
  std::string frame_log;        // "": none
  int probe[4] = {0, 0, 0, 0};  // x, y, width, height of the probed rectangle; width 0: none
};

struct Stats {
  unsigned connections = 0;
  unsigned configs = 0;
  unsigned frames = 0;
  unsigned absolute_frames = 0;
  unsigned no_change = 0;
  unsigned bye = 0;
  unsigned other = 0;
  unsigned decode_errors = 0;
  unsigned discovery_replies = 0;
  unsigned resets = 0;    // session connections that ended with a reset
  int frame_format = -1;  // of the last frame
  unsigned long long bytes = 0;
  // per connection: what opened it, for the reconnect checks
  unsigned conn_configs = 0;
  unsigned conn_frames = 0;
  int conn_first_packet = -1;      // command of the connection's first packet (config = 0)
  int conn_first_frame_diff = -1;  // difference type of its first frame (0 = absolute)
  long long conn_first_frame_id = -1;
  long long last_id = -1;  // id of the last frame decoded, any connection
  long long prev_conn_last_id = -1;
  int config_width = 0, config_height = 0;
  unsigned long long config_time = 0;
  int frame_width = 0, frame_height = 0;
};

// When the bytes of the session's input arrived: each read's end offset in
// Session::in and its time, so a packet's first and last bytes can be dated.
struct Arrival {
  size_t end;
  long long us;         // when the read returned
  long long kernel_us;  // when the newest segment of the read reached the socket (0: not known)
};

struct Session {
  int fd = -1;
  std::vector<uint8_t> in;        // bytes received and not yet taken as packets
  std::vector<Arrival> arrivals;  // of the bytes in `in`, oldest first
  ZVQHandle decoder = nullptr;
  std::vector<uint8_t> picture;  // B8G8R8A8, frame_width x frame_height
  int picture_width = 0, picture_height = 0;
  bool stalled = false;  // reads nothing more: the client's sends back up
};

struct Control {
  int fd = -1;
  std::string line;
};

Options g_opt;
Stats g_stats;
Session g_session;
int g_listen_fd = -1;
bool g_refuse = false;             // listening socket closed: connects are refused
bool g_silent = false;             // discovery requests go unanswered
unsigned g_drop_on_accept = 0;     // connections still to be accepted and dropped unused
std::vector<int> g_doomed;         // accepted, to be reset at the client's first bytes
bool g_drop_after_config = false;  // drop the next connection after its configuration packet
// Reading the session's connection at most this many bytes a second (0: as
// fast as they come), like a projector behind a slow Wi-Fi link; it holds
// for later connections too. The budget refills with the time passed and
// holds at most a tenth of a second's worth.
unsigned long g_slow_rate = 0;
double g_slow_budget = 0;
double g_slow_last = 0;
unsigned g_window_frames = 0;  // frames in the current one-second window
unsigned long long g_window_bytes = 0;
double g_window_start = 0;
FILE* g_frame_log = nullptr;
// The packet being taken: when its first and its last byte were read, and
// when the segments that brought them reached the socket.
long long g_packet_first_us = 0, g_packet_whole_us = 0;
long long g_packet_arrived_us = 0, g_packet_arrived_whole_us = 0;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CLOCK_MONOTONIC in microseconds: the clock the latency benchmark's scene
// player and marker use, so their times compare with the frame log's.
long long MicroNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The read that brought the byte at offset `at` of the session's input.
Arrival ArrivalOf(size_t at) {
  for (const Arrival& a : g_session.arrivals)
    if (a.end > at) return a;
  return g_session.arrivals.empty() ? Arrival{0, 0, 0} : g_session.arrivals.back();
}

void DatePacket(size_t pos, size_t total) {
  const Arrival first = ArrivalOf(pos), last = ArrivalOf(pos + total - 1);
  g_packet_first_us = first.us;
  g_packet_whole_us = last.us;
  g_packet_arrived_us = first.kernel_us;
  g_packet_arrived_whole_us = last.kernel_us;
}

// Drops the first n bytes of the session's input and their arrival marks.
void ConsumeInput(size_t n) {
  g_session.in.erase(g_session.in.begin(), g_session.in.begin() + static_cast<long>(n));
  std::vector<Arrival> kept;
  for (const Arrival& a : g_session.arrivals)
    if (a.end > n) kept.push_back({a.end - n, a.us, a.kernel_us});
  g_session.arrivals.swap(kept);
}

// Mean colour of the probed rectangle of the current picture, "R,G,B", or
// "-" without a probe or when the rectangle is not inside the picture.
std::string ProbeColour() {
  const int* r = g_opt.probe;
  const int w = g_session.picture_width, h = g_session.picture_height;
  if (r[2] <= 0 || r[3] <= 0 || r[0] < 0 || r[1] < 0 || r[0] + r[2] > w || r[1] + r[3] > h) return "-";
  unsigned long long sum[3] = {0, 0, 0};
  for (int y = r[1]; y < r[1] + r[3]; ++y) {
    const uint8_t* p = &g_session.picture[(static_cast<size_t>(y) * w + r[0]) * 4];
    for (int x = 0; x < r[2]; ++x, p += 4) {
      sum[0] += p[2];
      sum[1] += p[1];
      sum[2] += p[0];
    }
  }
  const unsigned long long n = static_cast<unsigned long long>(r[2]) * r[3];
  char s[48];
  std::snprintf(s, sizeof s, "%llu,%llu,%llu", sum[0] / n, sum[1] / n, sum[2] / n);
  return s;
}

// One line of the frame log for every frame and no-change packet; each
// line is flushed, so a test can read the log while the session runs.
void LogPacket(const char* fmt, ...) {
  if (!g_frame_log) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g_frame_log, fmt, ap);
  va_end(ap);
  std::fputc('\n', g_frame_log);
  std::fflush(g_frame_log);
}

void Say(const char* fmt, ...) {
  if (g_opt.quiet) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int Listen(const std::string& addr, int port, int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      (type == SOCK_STREAM && listen(fd, 4) != 0)) {
    close(fd);
    return -1;
  }
  SetNonBlocking(fd);
  return fd;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf = {fd, POLLOUT, 0};
      if (poll(&pf, 1, 2000) <= 0) return false;
      continue;
    }
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void EndSession(const char* why) {
  if (g_session.fd < 0) return;
  close(g_session.fd);
  g_session.fd = -1;
  g_session.in.clear();
  g_session.arrivals.clear();
  g_session.stalled = false;
  if (g_session.decoder) ZVQDestroy(g_session.decoder);
  g_session.decoder = nullptr;
  g_stats.prev_conn_last_id = g_stats.last_id;
  Say("session closed (%s): frames=%u", why, g_stats.conn_frames);
}

// Projector-to-client commands. A too-long payload (above what the client
// reads) must make the client drop and reconnect.
bool SendCommand(uint32_t command, const char* payload_text, size_t payload_len) {
  if (g_session.fd < 0) return false;
  std::vector<uint8_t> p(LQP_HEADER_SIZE + payload_len, 0);
  LqpWriteHeader(p.data(), command, static_cast<uint32_t>(payload_len));
  if (payload_text)
    std::memcpy(&p[LQP_HEADER_SIZE], payload_text, std::min(payload_len, std::strlen(payload_text)));
  return SendAll(g_session.fd, p.data(), p.size());
}

bool WritePicture(const std::string& file) {
  if (g_session.picture.empty() && g_stats.frames == 0) return false;
  std::string path = g_opt.out_dir + "/" + file;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  int w = g_session.picture_width, h = g_session.picture_height;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = &g_session.picture[static_cast<size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      row[x * 3 + 0] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 0];
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

void OnFrame(const uint8_t* desc, const uint8_t* frame, size_t n) {
  int w = static_cast<int>(LqpGetU32(desc + 4));
  int h = static_cast<int>(LqpGetU32(desc + 8));
  ++g_stats.frames;
  ++g_stats.conn_frames;
  ++g_window_frames;
  g_stats.frame_width = w;
  g_stats.frame_height = h;
  uint32_t words[ZVQ_HEADER_WORDS] = {0};
  if (n >= ZVQ_HEADER_SIZE) ZVQHeaderUnchain(frame, words, ZVQ_HEADER_SIZE);
  const ZVQFrameHeader* fh = reinterpret_cast<const ZVQFrameHeader*>(words);
  if (fh->diff_type == ZVQ_DIFF_ABSOLUTE) ++g_stats.absolute_frames;
  if (n >= ZVQ_HEADER_SIZE) g_stats.frame_format = static_cast<int>(fh->frame_format);
  if (g_stats.conn_frames == 1) {
    g_stats.conn_first_frame_diff = static_cast<int>(fh->diff_type);
    g_stats.conn_first_frame_id = fh->id;
  }
  if (w <= 0 || h <= 0 || w > ZVQ_MAX_DIMENSION || h > ZVQ_MAX_DIMENSION) {
    ++g_stats.decode_errors;
    Say("frame with a bad size %dx%d", w, h);
    return;
  }
  if (!g_session.decoder) {
    g_session.decoder = ZVQCreate();
    if (g_session.decoder) ZVQSetDecodeImageFormat(g_session.decoder, ZVQ_IMAGE_B8G8R8A8);
  }
  size_t need = static_cast<size_t>(w) * h * 4;
  if (g_session.picture.size() != need) g_session.picture.assign(need, 0);
  g_session.picture_width = w;
  g_session.picture_height = h;
  int quality = 0;
  const long long decode_start_us = MicroNow();
  int r = g_session.decoder
              ? ZVQDecodeFrameEx(g_session.decoder, frame, static_cast<uint32_t>(n), g_session.picture.data(),
                                 static_cast<uint32_t>(need), &quality)
              : -1;
  const long long decoded_us = MicroNow();
  if (r < 0) {
    ++g_stats.decode_errors;
    Say("decode of frame %u failed: %d", fh->id, r);
  } else {
    g_stats.last_id = fh->id;
  }
  LogPacket(
      "frame id=%u diff=%u bytes=%zu tick=%u arrived_us=%lld arrived_whole_us=%lld first_us=%lld "
      "whole_us=%lld "
      "decode_start_us=%lld decoded_us=%lld probe=%s ok=%d",
      fh->id, fh->diff_type, n, fh->timestamp, g_packet_arrived_us, g_packet_arrived_whole_us,
      g_packet_first_us, g_packet_whole_us, decode_start_us, decoded_us, r < 0 ? "-" : ProbeColour().c_str(),
      r < 0 ? 0 : 1);
}

// Takes one whole packet off the session's input. Returns false to drop the connection.
bool OnPacket(const LQPHeader& h, const uint8_t* payload) {
  g_stats.bytes += LQP_HEADER_SIZE + h.length;
  g_window_bytes += LQP_HEADER_SIZE + h.length;
  if (g_stats.conn_first_packet < 0) g_stats.conn_first_packet = static_cast<int>(h.command);
  if (!LqpTagValid(h)) {
    ++g_stats.other;
    Say("packet with a bad tag dropped");
    return true;
  }
  switch (h.command) {
    case LQP_CMD_MEDIA:
      if (h.length == LQP_CONFIG_PAYLOAD_SIZE) {
        ++g_stats.configs;
        ++g_stats.conn_configs;
        g_stats.config_width = static_cast<int>(LqpGetU32(payload + 12));
        g_stats.config_height = static_cast<int>(LqpGetU32(payload + 16));
        g_stats.config_time =
            (static_cast<unsigned long long>(LqpGetU32(payload + 40)) << 32) | LqpGetU32(payload + 44);
        Say("configuration: %dx%d, time %llu", g_stats.config_width, g_stats.config_height,
            g_stats.config_time);
        if (g_drop_after_config) {
          g_drop_after_config = false;
          return false;
        }
      } else if (h.length >= LQP_DESCRIPTION_SIZE + ZVQ_HEADER_SIZE) {
        OnFrame(payload, payload + LQP_DESCRIPTION_SIZE, h.length - LQP_DESCRIPTION_SIZE);
      } else {
        ++g_stats.other;
        ++g_stats.decode_errors;
        Say("media packet of %u bytes is neither configuration nor frame", h.length);
      }
      return true;
    case LQP_CMD_NO_CHANGE:
      ++g_stats.no_change;
      LogPacket("nochange arrived_us=%lld first_us=%lld whole_us=%lld", g_packet_arrived_us,
                g_packet_first_us, g_packet_whole_us);
      return true;
    case LQP_CMD_CLOSE:
      ++g_stats.bye;
      Say("bye");
      return true;
    default:
      ++g_stats.other;
      Say("unknown command %u", h.command);
      return true;
  }
}

// Reads what the connection holds; with the kernel's receive time of the
// newest segment of each read (SO_TIMESTAMPNS, set at accept), converted to
// CLOCK_MONOTONIC, so a frame log can tell the time a packet spent on the way
// from the time it waited here for the projector.
ssize_t ReadTimed(uint8_t* buf, size_t size, long long* kernel_us) {
  iovec iov = {buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  *kernel_us = 0;
  ssize_t k = recvmsg(g_session.fd, &msg, 0);
  if (k <= 0) return k;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec at, real, mono;
    std::memcpy(&at, CMSG_DATA(c), sizeof at);
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const long long real_us = static_cast<long long>(real.tv_sec) * 1000000 + real.tv_nsec / 1000;
    const long long mono_us = static_cast<long long>(mono.tv_sec) * 1000000 + mono.tv_nsec / 1000;
    *kernel_us = static_cast<long long>(at.tv_sec) * 1000000 + at.tv_nsec / 1000 - real_us + mono_us;
  }
  return k;
}

// A small receive buffer under a rate limit, so that what the client has
// sent waits in its own send buffer (where its sends show the link's pace)
// rather than here.
void LimitReceiveBuffer(int fd) {
  if (g_slow_rate == 0) return;
  int size = static_cast<int>(std::max(16384UL, std::min(g_slow_rate / 4, 1UL << 20)));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void RefillSlowBudget(double now) {
  if (g_slow_rate == 0) return;
  g_slow_budget = std::min(g_slow_budget + (now - g_slow_last) * g_slow_rate, g_slow_rate / 10.0 + 1);
  g_slow_last = now;
}

void ReadSession() {
  uint8_t buf[65536];
  for (;;) {
    size_t want = sizeof buf;
    if (g_slow_rate > 0) {
      if (g_slow_budget < 1) break;
      want = std::min(want, static_cast<size_t>(g_slow_budget));
    }
    long long kernel_us = 0;
    ssize_t k = ReadTimed(buf, want, &kernel_us);
    if (k > 0) {
      g_session.in.insert(g_session.in.end(), buf, buf + k);
      g_session.arrivals.push_back({g_session.in.size(), MicroNow(), kernel_us});
      if (g_slow_rate > 0) g_slow_budget -= static_cast<double>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Whole packets still waiting count before the close.
    size_t pos = 0;
    while (g_session.in.size() - pos >= LQP_HEADER_SIZE) {
      LQPHeader h;
      LqpParseHeader(&g_session.in[pos], &h);
      if (g_session.in.size() - pos - LQP_HEADER_SIZE < h.length) break;
      DatePacket(pos, LQP_HEADER_SIZE + h.length);
      OnPacket(h, &g_session.in[pos + LQP_HEADER_SIZE]);
      pos += LQP_HEADER_SIZE + h.length;
    }
    if (k < 0 && errno == ECONNRESET) ++g_stats.resets;
    EndSession(k == 0 ? "client closed" : k < 0 && errno == ECONNRESET ? "client reset" : "receive failed");
    return;
  }
  size_t pos = 0;
  while (g_session.in.size() - pos >= LQP_HEADER_SIZE) {
    LQPHeader h;
    LqpParseHeader(&g_session.in[pos], &h);
    if (h.length > kMaxPacket) {
      Say("packet length %u too large", h.length);
      EndSession("bad length");
      return;
    }
    if (g_session.in.size() - pos - LQP_HEADER_SIZE < h.length) break;
    DatePacket(pos, LQP_HEADER_SIZE + h.length);
    if (!OnPacket(h, &g_session.in[pos + LQP_HEADER_SIZE])) {
      EndSession("dropped after configuration");
      return;
    }
    pos += LQP_HEADER_SIZE + h.length;
  }
  ConsumeInput(pos);
}

void AcceptSession() {
  int fd = accept(g_listen_fd, nullptr, nullptr);
  if (fd < 0) return;
  if (g_drop_on_accept > 0) {
    --g_drop_on_accept;
    // Not reset here: a reset that arrives before the client has seen its
    // connect complete turns, for a Windows client under Wine, into a failed
    // connect that waits out the client's whole connect time. The client's
    // first bytes (its configuration packet) show it took the connection as
    // made; the reset then lands while it still captures its first frame.
    SetNonBlocking(fd);
    g_doomed.push_back(fd);
    ++g_stats.connections;
    return;
  }
  if (g_session.fd >= 0) EndSession("replaced by a new connection");
  g_session.fd = fd;
  SetNonBlocking(fd);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (g_frame_log) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  LimitReceiveBuffer(fd);
  ++g_stats.connections;
  g_stats.conn_configs = 0;
  g_stats.conn_frames = 0;
  g_stats.conn_first_packet = -1;
  g_stats.conn_first_frame_diff = -1;
  g_stats.conn_first_frame_id = -1;
  Say("session %u connected", g_stats.connections);
}

// A reset rather than a polite close, so the client's next send fails.
void ResetDoomed(size_t i) {
  linger lg = {1, 0};
  setsockopt(g_doomed[i], SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(g_doomed[i]);
  g_doomed.erase(g_doomed.begin() + static_cast<long>(i));
  Say("connection dropped at its first bytes");
}

void AnswerDiscovery(int fd) {
  uint8_t buf[2048];
  sockaddr_in from = {};
  socklen_t fl = sizeof from;
  ssize_t k = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  if (g_silent) return;
  static const char kReq[] = "LQP REQ\n";
  if (k < 4 + static_cast<ssize_t>(sizeof kReq - 1) || std::memcmp(buf + 4, kReq, sizeof kReq - 1) != 0)
    return;
  int sessions = g_opt.sessions >= 0 ? g_opt.sessions : (g_session.fd >= 0 ? 1 : 0);
  char text[512];
  int n = std::snprintf(text, sizeof text, "LQP ECHO\nNAME=%s\nWIDTH=%d\nHEIGHT=%d\nSESSIONS=%d\n",
                        g_opt.name.c_str(), g_opt.width, g_opt.height, sessions);
  if (n < 0 || n >= static_cast<int>(sizeof text)) return;
  uint8_t reply[4 + sizeof text];
  std::memcpy(reply, buf, 4);  // the sender's tick count, echoed unchanged
  std::memcpy(reply + 4, text, static_cast<size_t>(n));
  sendto(fd, reply, 4 + static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
  ++g_stats.discovery_replies;
}

// Bytes the session's connection holds that the projector has not read.
int QueuedBytes() {
  int n = 0;
  if (g_session.fd < 0 || ioctl(g_session.fd, FIONREAD, &n) != 0) return 0;
  return n;
}

std::string StatsLine() {
  char s[800];
  std::snprintf(
      s, sizeof s,
      "connected=%d connections=%u configs=%u frames=%u absolute=%u nochange=%u bye=%u other=%u "
      "decode_errors=%u bytes=%llu discovery=%u conn_configs=%u conn_frames=%u conn_first_packet=%d "
      "conn_first_frame_diff=%d conn_first_frame_id=%lld last_id=%lld prev_conn_last_id=%lld "
      "config=%dx%d config_time=%llu frame=%dx%d stalled=%d queued=%d frame_format=%d resets=%u slow=%lu",
      g_session.fd >= 0 ? 1 : 0, g_stats.connections, g_stats.configs, g_stats.frames,
      g_stats.absolute_frames, g_stats.no_change, g_stats.bye, g_stats.other, g_stats.decode_errors,
      g_stats.bytes, g_stats.discovery_replies, g_stats.conn_configs, g_stats.conn_frames,
      g_stats.conn_first_packet, g_stats.conn_first_frame_diff, g_stats.conn_first_frame_id, g_stats.last_id,
      g_stats.prev_conn_last_id, g_stats.config_width, g_stats.config_height, g_stats.config_time,
      g_stats.frame_width, g_stats.frame_height, g_session.stalled ? 1 : 0, QueuedBytes(),
      g_stats.frame_format, g_stats.resets, g_slow_rate);
  return s;
}

bool ValidFileName(const std::string& s) {
  if (s.empty() || s[0] == '.' || s.size() > 128) return false;
  for (char c : s)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

// One control line; the answer is one line starting "ok" or "error".
std::string RunCommand(const std::string& line) {
  char word[32] = {0}, arg[160] = {0};
  int n = std::sscanf(line.c_str(), "%31s %159s", word, arg);
  if (n < 1) return "error empty";
  std::string w = word;
  if (w == "stats") return "ok " + StatsLine();
  if (w == "cmd") {
    // cmd N [TEXT]: command N with TEXT (or nothing) as payload
    char text[160] = {0};
    unsigned cmd = 0;
    int m = std::sscanf(line.c_str(), "%*s %u %159s", &cmd, text);
    if (m < 1) return "error usage: cmd N [payload]";
    return SendCommand(cmd, text, std::strlen(text)) ? "ok" : "error no session";
  }
  if (w == "version") {  // command 20 carrying an 8-character tag
    if (n < 2) return "error usage: version TAG";
    return SendCommand(LQP_CMD_VERSION_ILLEGAL_REPLY, arg, 8) ? "ok" : "error no session";
  }
  if (w == "long")
    return SendCommand(LQP_CMD_IGNORED, nullptr, LQP_MAX_PAYLOAD + 1) ? "ok" : "error no session";
  if (w == "badtag") {
    if (g_session.fd < 0) return "error no session";
    uint8_t p[LQP_HEADER_SIZE + 8] = {0};
    LqpWriteHeader(p, LQP_CMD_GRABBED, 8);
    std::memcpy(p, "XQP ", 4);
    return SendAll(g_session.fd, p, sizeof p) ? "ok" : "error send";
  }
  if (w == "drop") {
    if (g_session.fd < 0) return "error no session";
    EndSession("dropped on request");
    return "ok";
  }
  if (w == "stall") {
    // Keeps the connection open but reads nothing more from it, like a
    // projector that hangs; a new connection is read as usual.
    if (g_session.fd < 0) return "error no session";
    g_session.stalled = true;
    Say("session stalled: nothing more is read");
    return "ok";
  }
  if (w == "slow") {
    // slow BYTES_PER_SECOND: read the session's connection no faster; 0 or
    // off: as fast as the bytes come.
    char* end = nullptr;
    unsigned long rate = n >= 2 && std::strcmp(arg, "off") != 0 ? std::strtoul(arg, &end, 10) : 0;
    if (n >= 2 && end && *end != '\0') return "error usage: slow BYTES_PER_SECOND | off";
    g_slow_rate = rate;
    g_slow_budget = 0;
    g_slow_last = Now();
    if (g_session.fd >= 0) LimitReceiveBuffer(g_session.fd);
    if (rate)
      Say("session read at %lu bytes a second", rate);
    else
      Say("session read at full speed");
    return "ok";
  }
  if (w == "drop-on-accept") {
    g_drop_on_accept = n >= 2 ? static_cast<unsigned>(std::atoi(arg)) : 1;
    return "ok";
  }
  if (w == "silent") {  // stop (on) or go on (off) answering discovery requests
    g_silent = n < 2 || std::strcmp(arg, "off") != 0;
    return "ok";
  }
  if (w == "drop-after-config") {
    g_drop_after_config = true;
    return "ok";
  }
  if (w == "refuse") {
    bool on = n < 2 || std::strcmp(arg, "off") != 0;
    if (on && g_listen_fd >= 0) {
      close(g_listen_fd);
      g_listen_fd = -1;
    } else if (!on && g_listen_fd < 0) {
      g_listen_fd = Listen(g_opt.bind, g_opt.port, SOCK_STREAM);
      if (g_listen_fd < 0) return "error listen";
    }
    g_refuse = on;
    return "ok";
  }
  if (w == "snap") {
    if (n < 2 || !ValidFileName(arg)) return "error usage: snap FILE.ppm (a plain file name)";
    return WritePicture(arg) ? "ok" : "error no picture";
  }
  if (w == "quit") return "ok quit";
  return "error unknown command";
}

void Usage() {
  std::fprintf(stderr,
               "usage: orv-projector [--port N] [--bind ADDR] [--discovery-port N] [--no-discovery]\n"
               "                     [--control PORT] [--name NAME] [--width W] [--height H]\n"
               "                     [--sessions N] [--out-dir DIR] [--quiet]\n"
               "                     [--frame-log FILE] [--probe X,Y,W,H]\n"
               "--frame-log: a line for every frame and no-change packet: when its first and last\n"
               "  bytes reached the socket (arrived) and were read, when its decoding started and\n"
               "  ended (CLOCK_MONOTONIC, microseconds), its id, difference type, size and encoder\n"
               "  tick, and with --probe the mean colour R,G,B of that rectangle of the picture\n"
               "Commands (stdin, or one per line on the loopback control port):\n"
               "  stats                 counters of what arrived\n"
               "  cmd N [PAYLOAD]       send command N (4 takeover, 6 key pad, 8 remote, 14, ...)\n"
               "  version TAG           send command 20 with an 8-character tag\n"
               "  long                  send a command with a 1025-byte payload\n"
               "  badtag                send a packet with a wrong tag\n"
               "  drop                  close the session's connection\n"
               "  stall                 read nothing more from the session's connection (it stays\n"
               "                        open; the next connection is read again)\n"
               "  slow BYTES_PER_SECOND read the session's connection at most that fast, this one\n"
               "                        and the next ones, with a small receive buffer (0 or off:\n"
               "                        at full speed again)\n"
               "  drop-on-accept [N]    accept the next N connections and reset each at the client's\n"
               "                        first bytes, before any packet is taken\n"
               "  silent [on|off]       stop / go on answering discovery requests\n"
               "  drop-after-config     close the next connection after its configuration packet\n"
               "  refuse [on|off]       stop / start listening (connects are refused)\n"
               "  snap FILE.ppm         write the current picture into the output folder\n"
               "  quit\n");
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--no-discovery")
      g_opt.discovery = false;
    else if (a == "--quiet")
      g_opt.quiet = true;
    else if (!next(&v))
      return false;
    else if (a == "--port")
      g_opt.port = std::atoi(v.c_str());
    else if (a == "--discovery-port")
      g_opt.discovery_port = std::atoi(v.c_str());
    else if (a == "--control")
      g_opt.control_port = std::atoi(v.c_str());
    else if (a == "--bind")
      g_opt.bind = v;
    else if (a == "--name")
      g_opt.name = v;
    else if (a == "--width")
      g_opt.width = std::atoi(v.c_str());
    else if (a == "--height")
      g_opt.height = std::atoi(v.c_str());
    else if (a == "--sessions")
      g_opt.sessions = std::atoi(v.c_str());
    else if (a == "--out-dir")
      g_opt.out_dir = v;
    else if (a == "--frame-log")
      g_opt.frame_log = v;
    else if (a == "--probe") {
      char end = 0;
      int* r = g_opt.probe;
      if (std::sscanf(v.c_str(), "%d,%d,%d,%d%c", &r[0], &r[1], &r[2], &r[3], &end) != 4 || r[0] < 0 ||
          r[1] < 0 || r[2] <= 0 || r[3] <= 0)
        return false;
    } else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArgs(argc, argv)) {
    Usage();
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  if (!g_opt.frame_log.empty()) {
    g_frame_log = std::fopen(g_opt.frame_log.c_str(), "w");
    if (!g_frame_log) {
      std::fprintf(stderr, "cannot write %s: %s\n", g_opt.frame_log.c_str(), std::strerror(errno));
      return 1;
    }
  }
  g_listen_fd = Listen(g_opt.bind, g_opt.port, SOCK_STREAM);
  if (g_listen_fd < 0) {
    std::fprintf(stderr, "cannot listen on %s:%d: %s\n", g_opt.bind.c_str(), g_opt.port,
                 std::strerror(errno));
    return 1;
  }
  int udp_fd = -1;
  if (g_opt.discovery) {
    udp_fd = Listen(g_opt.bind, g_opt.discovery_port, SOCK_DGRAM);
    if (udp_fd < 0) {
      std::fprintf(stderr, "cannot bind UDP %s:%d: %s\n", g_opt.bind.c_str(), g_opt.discovery_port,
                   std::strerror(errno));
      return 1;
    }
  }
  int control_fd = -1;
  if (g_opt.control_port > 0) {
    control_fd = Listen("127.0.0.1", g_opt.control_port, SOCK_STREAM);  // never reachable from outside
    if (control_fd < 0) {
      std::fprintf(stderr, "cannot listen on control port %d: %s\n", g_opt.control_port,
                   std::strerror(errno));
      return 1;
    }
  }
  Say("listening on %s:%d (discovery %s, name %s, %dx%d)", g_opt.bind.c_str(), g_opt.port,
      g_opt.discovery ? "on" : "off", g_opt.name.c_str(), g_opt.width, g_opt.height);

  std::vector<Control> controls;
  bool stdin_open = true;
  std::string stdin_line;
  g_window_start = Now();
  for (bool quit = false; !quit;) {
    std::vector<pollfd> fds;
    enum Kind { kListen, kSession, kDoomed, kUdp, kControlListen, kControl, kStdin };
    std::vector<std::pair<Kind, size_t>> kinds;
    auto add = [&](int fd, Kind k, size_t idx = 0, short events = POLLIN) {
      fds.push_back({fd, events, 0});
      kinds.push_back({k, idx});
    };
    if (g_listen_fd >= 0) add(g_listen_fd, kListen);
    // A stalled session is watched only for its end (a reset, or a close
    // once its queued bytes could be taken, which never happens).
    // A slow one is polled only while its budget lasts (its end shows in
    // the reads); the short poll below refills the budget.
    RefillSlowBudget(Now());
    const bool budget_left = g_slow_rate == 0 || g_slow_budget >= 1;
    if (g_session.fd >= 0 && (g_session.stalled || budget_left))
      add(g_session.fd, kSession, 0, g_session.stalled ? POLLRDHUP : POLLIN);
    for (int fd : g_doomed) add(fd, kDoomed);
    if (udp_fd >= 0) add(udp_fd, kUdp);
    if (control_fd >= 0) add(control_fd, kControlListen);
    for (size_t i = 0; i < controls.size(); ++i) add(controls[i].fd, kControl, i);
    if (stdin_open) add(0, kStdin);
    int r = poll(fds.data(), fds.size(), g_slow_rate > 0 && g_session.fd >= 0 ? 5 : 250);
    if (r < 0 && errno != EINTR) break;
    double now = Now();
    if (now - g_window_start >= 1.0) {
      if (g_window_frames > 0)
        Say("fps=%.1f bytes/s=%llu frames=%u nochange=%u decode_errors=%u",
            g_window_frames / (now - g_window_start), g_window_bytes, g_stats.frames, g_stats.no_change,
            g_stats.decode_errors);
      g_window_frames = 0;
      g_window_bytes = 0;
      g_window_start = now;
    }
    if (r <= 0) continue;
    for (size_t i = 0; i < fds.size() && !quit; ++i) {
      if (!fds[i].revents) continue;
      switch (kinds[i].first) {
        case kListen:
          if (g_listen_fd >= 0) AcceptSession();
          break;
        case kSession:
          if (g_session.fd != fds[i].fd) break;
          if (g_session.stalled)
            EndSession("client closed while stalled");
          else
            ReadSession();
          break;
        case kDoomed: {
          // Found by its fd: the list shrinks while this pass walks it.
          auto it = std::find(g_doomed.begin(), g_doomed.end(), fds[i].fd);
          if (it != g_doomed.end()) ResetDoomed(static_cast<size_t>(it - g_doomed.begin()));
          break;
        }
        case kUdp:
          AnswerDiscovery(udp_fd);
          break;
        case kControlListen: {
          int c = accept(control_fd, nullptr, nullptr);
          if (c >= 0) controls.push_back({c, ""});
          break;
        }
        case kControl:
        case kStdin: {
          bool is_stdin = kinds[i].first == kStdin;
          int fd = fds[i].fd;
          std::string& acc = is_stdin ? stdin_line : controls[kinds[i].second].line;
          char buf[512];
          ssize_t k = read(fd, buf, sizeof buf);
          if (k <= 0) {
            if (is_stdin)
              stdin_open = false;
            else {
              close(fd);
              controls[kinds[i].second].fd = -1;
            }
            break;
          }
          acc.append(buf, static_cast<size_t>(k));
          if (acc.size() > 4096) acc.clear();  // not a line protocol speaker
          size_t nl;
          while ((nl = acc.find('\n')) != std::string::npos) {
            std::string line = acc.substr(0, nl);
            acc.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer = RunCommand(line) + "\n";
            if (answer == "ok quit\n") quit = true;
            if (is_stdin)
              std::fputs(answer.c_str(), stdout), std::fflush(stdout);
            else
              SendAll(fd, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
          }
          break;
        }
      }
    }
    for (size_t i = controls.size(); i-- > 0;)
      if (controls[i].fd < 0) controls.erase(controls.begin() + static_cast<long>(i));
  }
  EndSession("quit");
  while (!g_doomed.empty()) ResetDoomed(g_doomed.size() - 1);
  for (Control& c : controls) close(c.fd);
  if (udp_fd >= 0) close(udp_fd);
  if (control_fd >= 0) close(control_fd);
  if (g_listen_fd >= 0) close(g_listen_fd);
  Say("%s", StatsLine().c_str());
  if (g_frame_log) std::fclose(g_frame_log);
  return 0;
}
