// A capture stuck inside its read of the screen, for tests of the screen lock
// (client/screen_lock.h): a thread of its own takes the lock as a read does
// and keeps it until Leave() or the object goes. Windows only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "client/screen_lock.h"

namespace orv_test {

class StuckScreenReader {
 public:
  StuckScreenReader() {
    holding_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    leave_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Hold, this, 0, nullptr);
    held_ = thread_ && WaitForSingleObject(holding_, 30000) == WAIT_OBJECT_0 && held_lock_;
  }
  ~StuckScreenReader() {
    Leave();
    if (thread_) CloseHandle(thread_);
    CloseHandle(leave_);
    CloseHandle(holding_);
  }
  StuckScreenReader(const StuckScreenReader&) = delete;
  StuckScreenReader& operator=(const StuckScreenReader&) = delete;

  // The thread took the lock (not merely went on without it).
  bool held() const { return held_; }
  // The holding thread, for a test that terminates it.
  HANDLE thread() const { return thread_; }
  // Lets the read end; true once the thread is gone.
  bool Leave() {
    SetEvent(leave_);
    return !thread_ || WaitForSingleObject(thread_, 30000) == WAIT_OBJECT_0;
  }

 private:
  static DWORD WINAPI Hold(void* arg) {
    auto* self = static_cast<StuckScreenReader*>(arg);
    ScreenReadLock lock;
    self->held_lock_ = lock.held();
    SetEvent(self->holding_);
    WaitForSingleObject(self->leave_, INFINITE);
    return 0;
  }
  HANDLE holding_, leave_, thread_;
  bool held_lock_ = false;
  bool held_ = false;
};

}  // namespace orv_test
#endif
