// Stands in for the system's ping in the latency probe's tests: prints a
// scripted mix of English, code-page-936 and Wine-style lines (one of them
// split across two writes), writes its process id to the file named by its
// second argument and then waits, as "ping -t" would, until it is ended.
//   fake_ping ADDRESS PIDFILE
#include <windows.h>

#include <cstdio>
#include <cstring>

static void Out(HANDLE out, const char* text) {
  DWORD n = 0;
  WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
  FlushFileBuffers(out);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  FILE* f = std::fopen(argv[2], "w");
  if (f) {
    std::fprintf(f, "%lu\n", GetCurrentProcessId());
    std::fclose(f);
  }
  char header[256];
  std::snprintf(header, sizeof header, "\r\nPinging %s with 32 bytes of data:\r\n", argv[1]);
  Out(out, header);
  Out(out, "Reply from 10.0.0.2: bytes=32 time=3ms TTL=128\r\n");
  Out(out,
      "\xC0\xB4\xD7\xD4 10.0.0.2 \xB5\xC4\xBB\xD8\xB8\xB4: \xD7\xD6\xBD\xDA=32 \xCA\xB1\xBC\xE4=7ms "
      "TTL=128\r\n");
  Out(out, "Reply from 127.0.0.1: bytes=32 time<1ms TTL=64\r\n");
  Out(out, "Request timed out.\r\n");
  Out(out, "Reply from 10.0.0.2: bytes=32 ti");
  Sleep(200);
  Out(out, "me=42ms TTL=128\r\n");
  for (;;) Sleep(1000);
}
