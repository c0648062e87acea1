/*
 * The codec's own log file: one line per call, the same line design as the
 * application's log. One path serves every handle in the process.
 */
#ifndef ORV_CODEC_ZVQ_LOG_H
#define ORV_CODEC_ZVQ_LOG_H

#ifndef LOG_EMERG
#define LOG_EMERG 0
#define LOG_ALERT 1
#define LOG_CRIT 2
#define LOG_ERROR 3
#define LOG_WARNING 4
#define LOG_NOTICE 5
#define LOG_INFO 6
#define LOG_DEBUG 7
#endif
#ifndef LOG_SYSTEM
#define LOG_SYSTEM 0x10
#define LOG_USER 0x20
#endif

#define ZVQ_LOG_PATH_SIZE 1024
#define ZVQ_LOG_LINE_SIZE 2048

#if defined(__GNUC__)
#define ZVQ_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define ZVQ_PRINTF_LIKE(f, a)
#endif

/* Writes one line when its severity (code & 7) is at most LOG_LEVEL (default 6).
 * Returns the characters written, 0 when filtered, -1 without a path, -2 when
 * the file did not open. */
int ZVQLog(int code, const char* format, ...) ZVQ_PRINTF_LIKE(2, 3);
/* The executable's path without its extension; returns its length, 0 without one. */
int ZVQLogDefaultPath(char* buffer, int size);
/* 0 when the path opened for appending and was taken, -1 otherwise. */
int ZVQLogSetPath(const char* path);
/* The severity limit that LOG_LEVEL gives now (6 when unset or empty). */
int ZVQLogLevel(void);

#endif
