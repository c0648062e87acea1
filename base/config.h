// Small shared helpers of the client: the configuration file (the program's
// path with ".ini" for its extension, KEY=VALUE lines, "#" comments), the
// KEY=VALUE lookup in a block of text, the trimming rule both apply, the
// program-path and temporary-folder functions, and SafeTerminateThread.
// Nothing here allocates: every function works in caller-supplied areas.
#pragma once

#include <cstddef>

// The folder of the program file, without a trailing separator. Returns its
// length, or 0 (area emptied) when the program's path cannot be fetched.
int GetModuleDir(char* area, size_t size);

// The program's full path without its extension (cut at the last "." after
// the first character). Returns its length, or 0 (area emptied) on failure.
int GetModulePathNoExt(char* area, size_t size);

// The temporary folder: the value of TMP, else of TEMP. Returns its length,
// or 0 with the area emptied when neither names a folder or the value does
// not fit in size - 1 characters.
int GetTempDir(char* area, size_t size);

// Ends text at its first CR, LF or "#", strips blanks and tabs at both ends
// in place and returns its first kept character (null for a null text).
char* TrimValue(char* text);

// Looks up key in a block of KEY=VALUE lines (first occurrence of the key
// anywhere, case-sensitive). Returns 1 with the trimmed value copied as
// strncpy does (max characters, zero-padded), or -1 without touching value
// when the key does not occur.
int GetTextValue(const char* text, const char* key, char* value, size_t max);

// Reads key from the configuration file (file_name null) or from file_name
// in the program's folder. Returns the length of the whole value (copied as
// strncpy does, at most max characters), 0 when no line carries the key, -1
// when the file cannot be named or opened.
int GetConfigValue(const char* file_name, const char* key, char* value, size_t max);

#ifdef _WIN32
// Terminates a thread while holding the log lock, so the thread cannot die
// inside the log's locked region. Takes a HANDLE and a DWORD exit code;
// returns the system's result (non-zero on success). Must not be called from
// inside the log's locked region.
int SafeTerminateThread(void* thread, unsigned long exit_code);

// A lock object over one kernel mutex (re-entrant, like a critical section).
// A thread ended while it waits for it leaves nothing behind; one ended while
// it owns it leaves it abandoned, and the next LockEnter owns it all the
// same. The log lock is one of these.
struct LockObject {
  void* mutex;  // the mutex's HANDLE
};
// Makes the mutex; returns lock, or null when the system cannot make one.
LockObject* LockInit(LockObject* lock);
void LockEnter(LockObject* lock);
void LockLeave(LockObject* lock);
#endif

// ---- Portable pieces, exposed for the tests ----

// strtok_r semantics on one delimiter set, without hidden state: skips
// leading delimiters, ends the token at the next one. Null when no token is
// left.
char* NextToken(char* text, const char* delimiters, char** save);

// Applies the configuration line rules to line (changed in place). Returns
// true when the line carries a setting, with key and value pointing into it.
bool SplitConfigLine(char* line, char** key, char** value);

// Ends path at its last "\" or "/" found from the last character back to the
// second (a path without one stays whole). Returns the new length.
int CutPathToDir(char* path);

// Ends path at the last "." of its file name (after the last "\\" or "/"),
// unless that dot begins the name or the whole path. Returns the new length.
int CutPathExtension(char* path);

// Reads an environment variable from the process's own environment (on
// Windows the one SetEnvironmentVariable changes). Returns its length, 0
// when it is not set or empty, -1 (area emptied) when it does not fit in
// size - 1 characters.
int ReadEnvironment(const char* name, char* area, size_t size);
