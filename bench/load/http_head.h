/* What the mock upstream and the load client both read of an HTTP head. */
#ifndef CORVANE_BENCH_HTTP_HEAD_H
#define CORVANE_BENCH_HTTP_HEAD_H

/* memmem: the including file defines _GNU_SOURCE before any header. */
#include <stddef.h>
#include <string.h>
#include <strings.h>

/* The value of header `name` in the head of `len` bytes (up to its line's end), or NULL. */
static inline const char* header_value(const char* head, size_t len, const char* name) {
  size_t nl = strlen(name);
  for (const char* p = head; p < head + len;) {
    const char* eol = memmem(p, (size_t)(head + len - p), "\r\n", 2);
    if (!eol) break;
    if ((size_t)(eol - p) > nl && p[nl] == ':' && strncasecmp(p, name, nl) == 0) {
      const char* v = p + nl + 1;
      while (*v == ' ' || *v == '\t') ++v;
      return v;
    }
    p = eol + 2;
  }
  return NULL;
}

#endif
