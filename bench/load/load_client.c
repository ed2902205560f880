/* A keep-alive HTTP/1.1 load client at C speed for the overhead harness: one epoll thread, C connections, each
 * sending the next POST as soon as the answer before it is complete (a closed loop).
 *
 *   load_client PORT PATH BODY_FILE CONNECTIONS CALLS SECONDS [fresh]
 *
 * With "fresh" every call opens a connection of its own and closes it after the answer, as clients without a
 * connection pool do (scripts, tools that close after each turn); its latency and time to first byte then start
 * before the connect.
 *
 * Stops after CALLS answers or SECONDS, whichever comes first, and prints one line:
 *   calls=N errors=N seconds=S rps=R p50=µs p99=µs ttfb_p50=µs ttfb_p99=µs
 * Latency runs from the first byte sent to the last byte of the answer; time to first byte ends at the first byte
 * after the answer's header (the first event of a stream). A non-2xx answer or a lost connection counts as an
 * error (the connection is opened again); an answer that says "Connection: close" is followed by a new connection.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "http_head.h"

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

enum body_kind { kLength, kChunked, kUntilClose };
enum chunk_state { kSize, kData, kDataEnd, kTrailer };

struct conn {
  int fd;
  size_t sent;
  double start, first, connected_at;
  char head[16384];
  size_t head_len;
  int head_done, status, closing;
  enum body_kind kind;
  long long remaining; /* body bytes (kLength) or chunk bytes (kData) still to come */
  enum chunk_state cs;
  char line[64];
  size_t line_len;
};

static char* request;
static size_t request_len;
static struct sockaddr_in addr;
static int ep;
static int fresh;

static int open_conn(struct conn* c) {
  c->connected_at = now_us();
  c->fd = socket(AF_INET, SOCK_STREAM, 0);
  if (c->fd < 0 || connect(c->fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("load_client: connect");
    return 0;
  }
  int one = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(c->fd, F_SETFL, O_NONBLOCK);
  struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT, .data.ptr = c};
  epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
  return 1;
}

static void begin(struct conn* c) {
  c->sent = 0;
  c->head_len = 0;
  c->head_done = 0;
  c->closing = 0;
  c->first = -1;
  c->start = fresh ? c->connected_at : now_us();
  c->line_len = 0;
  c->cs = kSize;
}

/* Sends what the socket takes; watches for writability only while the request is unsent. */
static int pump_send(struct conn* c) {
  while (c->sent < request_len) {
    ssize_t n = send(c->fd, request + c->sent, request_len - c->sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT, .data.ptr = c};
      epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
      return 1;
    }
    if (n <= 0) return 0;
    c->sent += (size_t)n;
  }
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = c};
  epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
  return 1;
}

/* Consumes body bytes; 1 when the answer is complete, 0 to go on, -1 when malformed. */
static int eat_body(struct conn* c, const char* p, size_t n) {
  if (n > 0 && c->first < 0) c->first = now_us();
  if (c->kind == kLength) {
    c->remaining -= (long long)n;
    return c->remaining <= 0;
  }
  if (c->kind == kUntilClose) return 0;
  size_t i = 0;
  while (i < n) {
    switch (c->cs) {
      case kData: {
        size_t take = (size_t)c->remaining < n - i ? (size_t)c->remaining : n - i;
        i += take;
        c->remaining -= (long long)take;
        if (c->remaining == 0) {
          c->cs = kDataEnd;
          c->line_len = 0;
        }
        break;
      }
      case kSize:
      case kDataEnd:
      case kTrailer: {
        char ch = p[i++];
        if (c->line_len < sizeof c->line - 1) c->line[c->line_len++] = ch;
        if (ch != '\n') break;
        c->line[c->line_len] = 0;
        const int empty = c->line_len <= 2;
        c->line_len = 0;
        if (c->cs == kDataEnd) {
          if (!empty) return -1;
          c->cs = kSize;
        } else if (c->cs == kTrailer) {
          if (empty) return 1;
        } else {
          c->remaining = strtoll(c->line, NULL, 16);
          c->cs = c->remaining == 0 ? kTrailer : kData;
        }
        break;
      }
    }
  }
  return 0;
}

/* Reads what arrived; 1 when the answer is complete, 0 to go on, -1 on failure. */
static int pump_recv(struct conn* c) {
  char buf[256 << 10];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    if (n <= 0) return c->head_done && c->kind == kUntilClose ? 1 : -1;
    const char* p = buf;
    size_t len = (size_t)n;
    while (!c->head_done && len > 0) {
      size_t take = len < sizeof c->head - c->head_len ? len : sizeof c->head - c->head_len;
      if (take == 0) return -1;
      memcpy(c->head + c->head_len, p, take);
      const size_t before = c->head_len;
      c->head_len += take;
      char* end = memmem(c->head, c->head_len, "\r\n\r\n", 4);
      if (!end) {
        p += take;
        len -= take;
        continue;
      }
      const size_t head_len = (size_t)(end - c->head) + 4;
      p += head_len - before;
      len -= head_len - before;
      c->status = atoi(c->head + 9);
      if (c->status == 100) { /* an interim answer: the real one follows */
        c->head_len = 0;
        continue;
      }
      c->head_done = 1;
      const char* te = header_value(c->head, head_len, "Transfer-Encoding");
      const char* cl = header_value(c->head, head_len, "Content-Length");
      const char* conn = header_value(c->head, head_len, "Connection");
      c->closing = conn && strncasecmp(conn, "close", 5) == 0; /* nginx after keepalive_requests */
      c->kind = te && strncasecmp(te, "chunked", 7) == 0 ? kChunked : cl ? kLength : kUntilClose;
      c->remaining = cl ? atoll(cl) : 0;
      if (c->kind == kLength && c->remaining == 0) return len == 0 ? 1 : -1;
    }
    if (c->head_done && len > 0) {
      int r = eat_body(c, p, len);
      if (r != 0) return r;
    }
  }
}

static int cmp_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double pct(double* v, size_t n, double p) {
  if (n == 0) return 0;
  size_t i = (size_t)(p * (double)n);
  return v[i < n ? i : n - 1];
}

int main(int argc, char** argv) {
  if (argc != 7 && !(argc == 8 && strcmp(argv[7], "fresh") == 0)) {
    fprintf(stderr, "usage: %s PORT PATH BODY_FILE CONNECTIONS CALLS SECONDS [fresh]\n", argv[0]);
    return 2;
  }
  fresh = argc == 8;
  const int port = atoi(argv[1]);
  const char* path = argv[2];
  const int conns = atoi(argv[4]);
  const long calls = atol(argv[5]);
  const double seconds = atof(argv[6]);

  FILE* f = fopen(argv[3], "rb");
  if (!f) {
    perror("load_client: body");
    return 1;
  }
  struct stat st;
  fstat(fileno(f), &st);
  char head[512];
  int hn = snprintf(head, sizeof head,
                    "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                    "Authorization: Bearer sk-bench\r\nContent-Length: %lld\r\n%s\r\n",
                    path, port, (long long)st.st_size, fresh ? "Connection: close\r\n" : "");
  request_len = (size_t)hn + (size_t)st.st_size;
  request = malloc(request_len);
  memcpy(request, head, (size_t)hn);
  if (fread(request + hn, 1, (size_t)st.st_size, f) != (size_t)st.st_size) {
    perror("load_client: body");
    return 1;
  }
  fclose(f);

  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ep = epoll_create1(0);

  double* lat = malloc(sizeof(double) * (size_t)calls);
  double* ttfb = malloc(sizeof(double) * (size_t)calls);
  struct conn* cs = calloc((size_t)conns, sizeof *cs);
  const double t0 = now_us(), deadline = t0 + seconds * 1e6;
  long started = 0, done = 0, errors = 0;
  int active = 0;
  for (int i = 0; i < conns && started < calls; ++i) {
    if (!open_conn(&cs[i])) return 1;
    begin(&cs[i]);
    ++started;
    ++active;
    if (!pump_send(&cs[i])) return 1;
  }

  struct epoll_event evs[512];
  while (active > 0) {
    int n = epoll_wait(ep, evs, 512, 1000);
    if (n == 0 && now_us() > deadline + 5e6) break; /* answers stopped coming */
    for (int i = 0; i < n; ++i) {
      struct conn* c = evs[i].data.ptr;
      int r = 0;
      if ((evs[i].events & EPOLLOUT) && c->sent < request_len && !pump_send(c)) r = -1;
      if (r == 0 && (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) r = pump_recv(c);
      if (r == 0) continue;
      const double end = now_us();
      if (r > 0 && c->status >= 200 && c->status < 300) {
        lat[done] = end - c->start;
        ttfb[done] = (c->first >= 0 ? c->first : end) - c->start;
        ++done;
      } else {
        ++errors;
      }
      const int reopen = fresh || r < 0 || c->kind == kUntilClose || c->closing;
      if (reopen) {
        close(c->fd);
      }
      if (started >= calls || end >= deadline) {
        if (!reopen) close(c->fd);
        --active;
        continue;
      }
      if (reopen && !open_conn(c)) return 1;
      begin(c);
      ++started;
      if (!pump_send(c)) {
        ++errors;
        close(c->fd);
        --active;
      }
    }
  }
  const double secs = (now_us() - t0) / 1e6;
  qsort(lat, (size_t)done, sizeof(double), cmp_double);
  qsort(ttfb, (size_t)done, sizeof(double), cmp_double);
  printf("calls=%ld errors=%ld seconds=%.3f rps=%.1f p50=%.1f p99=%.1f ttfb_p50=%.1f ttfb_p99=%.1f\n", done, errors,
         secs, (double)done / secs, pct(lat, (size_t)done, 0.5), pct(lat, (size_t)done, 0.99),
         pct(ttfb, (size_t)done, 0.5), pct(ttfb, (size_t)done, 0.99));
  return 0;
}
