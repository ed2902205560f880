/* A model-call upstream at C speed for the overhead harness: one epoll thread, keep-alive HTTP/1.1 on loopback.
 *
 *   mock_upstream PORT
 *
 * Every request body is read whole (Content-Length or chunked; "Expect: 100-continue" is answered), then:
 * a body with "stream":true gets a chunked event stream of 200 chat-completion chunks (the first with the role
 * only) and [DONE], each event its own send, as a model streams; any other body gets one short chat completion.
 * It runs until SIGTERM or SIGINT.
 * The request path is not looked at: the relay, nginx and the direct client all reach the same answers.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_head.h"

static const char kAnswer[] =
    "{\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion\",\"created\":1700000000,\"model\":\"small\","
    "\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"Hello there, this is a short "
    "answer.\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":9,"
    "\"total_tokens\":21}}";
/* A stream opens with the assistant's role and no text yet, as chat completions streams do; the text follows. */
static const char kRoleEvent[] =
    "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,"
    "\"model\":\"small\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},"
    "\"finish_reason\":null}]}\n\n";
static const char kEvent[] =
    "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,"
    "\"model\":\"small\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok \"},\"finish_reason\":null}]}\n\n";
static const char kLastEvent[] =
    "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,"
    "\"model\":\"small\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
    "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":200,\"total_tokens\":212}}\n\ndata: [DONE]\n\n";
enum { kEvents = 200 };

struct buf {
  char* p;
  size_t len, cap;
};

static void put(struct buf* b, const char* s, size_t n) {
  if (b->len + n > b->cap) {
    size_t cap = b->cap ? b->cap : 4096;
    while (cap < b->len + n) cap *= 2;
    b->p = realloc(b->p, cap);
    if (!b->p) abort();
    b->cap = cap;
  }
  memcpy(b->p + b->len, s, n);
  b->len += n;
}

struct conn {
  int fd;
  struct buf in, out, chunked;
  size_t out_off;
  size_t head_len;    /* 0 until the header is complete */
  long long body_len; /* Content-Length, or -1 for chunked */
  int continued, close_after, want_out;
};

static int ep;

static void watch(struct conn* c, int out) {
  if (out == c->want_out) return;
  struct epoll_event ev = {.events = EPOLLIN | (out ? EPOLLOUT : 0), .data.ptr = c};
  epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
  c->want_out = out;
}

static void drop(struct conn* c) {
  close(c->fd);
  free(c->in.p);
  free(c->out.p);
  free(c->chunked.p);
  free(c);
}

/* Writes what is queued; 0 when the peer is gone. */
static int flush_out(struct conn* c) {
  while (c->out_off < c->out.len) {
    ssize_t n = send(c->fd, c->out.p + c->out_off, c->out.len - c->out_off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      watch(c, 1);
      return 1;
    }
    if (n <= 0) return 0;
    c->out_off += (size_t)n;
  }
  c->out.len = c->out_off = 0;
  watch(c, 0);
  return 1;
}

/* Queues and sends at once: each call is its own send while the socket takes it. */
static int emit(struct conn* c, const char* s, size_t n) {
  put(&c->out, s, n);
  return flush_out(c);
}

/* The length of a complete chunked body at `p` (decoded into `out`), or -1 while incomplete, -2 when malformed. */
static long long dechunk(const char* p, size_t n, struct buf* out) {
  size_t i = 0;
  out->len = 0;
  for (;;) {
    const char* eol = memmem(p + i, n - i, "\r\n", 2);
    if (!eol) return -1;
    char* end;
    unsigned long long size = strtoull(p + i, &end, 16);
    if (end == p + i) return -2;
    i = (size_t)(eol - p) + 2;
    if (size == 0) {
      for (;;) { /* trailers until an empty line */
        const char* t = memmem(p + i, n - i, "\r\n", 2);
        if (!t) return -1;
        size_t line = (size_t)(t - p) - i;
        i += line + 2;
        if (line == 0) return (long long)i;
      }
    }
    if (n - i < size + 2) return -1;
    put(out, p + i, size);
    i += size + 2;
  }
}

static int answer(struct conn* c, const char* body, size_t len) {
  const int stream = memmem(body, len, "\"stream\":true", 13) || memmem(body, len, "\"stream\": true", 14);
  char head[256];
  if (!stream) {
    int n = snprintf(head, sizeof head,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n%s\r\n",
                     sizeof kAnswer - 1, c->close_after ? "Connection: close\r\n" : "");
    put(&c->out, head, (size_t)n);
    return emit(c, kAnswer, sizeof kAnswer - 1);
  }
  int n = snprintf(head, sizeof head,
                   "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                   "Transfer-Encoding: chunked\r\n%s\r\n",
                   c->close_after ? "Connection: close\r\n" : "");
  put(&c->out, head, (size_t)n);
  for (int i = 0; i < kEvents; ++i) {
    const char* ev = i == 0 ? kRoleEvent : i + 1 < kEvents ? kEvent : kLastEvent;
    const size_t evlen = i == 0 ? sizeof kRoleEvent - 1 : i + 1 < kEvents ? sizeof kEvent - 1 : sizeof kLastEvent - 1;
    char size[32];
    int sn = snprintf(size, sizeof size, "%zx\r\n", evlen);
    put(&c->out, size, (size_t)sn);
    put(&c->out, ev, evlen);
    if (!emit(c, "\r\n", 2)) return 0;
  }
  return emit(c, "0\r\n\r\n", 5);
}

/* Answers every complete request in the input; 0 when the connection should end. */
static int serve(struct conn* c) {
  for (;;) {
    if (!c->head_len) {
      char* end = memmem(c->in.p, c->in.len, "\r\n\r\n", 4);
      if (!end) return c->in.len < (64 << 10);
      c->head_len = (size_t)(end - c->in.p) + 4;
      const char* cl = header_value(c->in.p, c->head_len, "Content-Length");
      const char* te = header_value(c->in.p, c->head_len, "Transfer-Encoding");
      const char* conn = header_value(c->in.p, c->head_len, "Connection");
      const char* expect = header_value(c->in.p, c->head_len, "Expect");
      c->body_len = te && strncasecmp(te, "chunked", 7) == 0 ? -1 : cl ? atoll(cl) : 0;
      c->close_after = conn && strncasecmp(conn, "close", 5) == 0;
      c->continued = !(expect && strncasecmp(expect, "100-continue", 12) == 0);
    }
    const char* body = c->in.p + c->head_len;
    const size_t have = c->in.len - c->head_len;
    size_t used;
    if (c->body_len >= 0) {
      if (have < (size_t)c->body_len) goto wait;
      used = (size_t)c->body_len;
      if (!answer(c, body, used)) return 0;
    } else {
      long long n = dechunk(body, have, &c->chunked);
      if (n == -2) return 0;
      if (n == -1) goto wait;
      used = (size_t)n;
      if (!answer(c, c->chunked.p ? c->chunked.p : "", c->chunked.len)) return 0;
    }
    if (c->close_after) return 0;
    used += c->head_len;
    memmove(c->in.p, c->in.p + used, c->in.len - used);
    c->in.len -= used;
    c->head_len = 0;
    continue;
  wait:
    if (!c->continued) {
      c->continued = 1;
      return emit(c, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    }
    return 1;
  }
}

static volatile sig_atomic_t stopping;
static void on_signal(int sig) {
  (void)sig;
  stopping = 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  struct sigaction sa = {.sa_handler = on_signal};
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  signal(SIGPIPE, SIG_IGN);

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {
      .sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[1])), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(ls, (struct sockaddr*)&addr, sizeof addr) || listen(ls, 1024)) {
    perror("mock_upstream: listen");
    return 1;
  }
  ep = epoll_create1(0);
  struct epoll_event lev = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(ep, EPOLL_CTL_ADD, ls, &lev);
  fprintf(stderr, "mock_upstream: listening on 127.0.0.1:%s\n", argv[1]);

  struct epoll_event evs[256];
  char chunk[256 << 10];
  while (!stopping) {
    int n = epoll_wait(ep, evs, 256, 200);
    for (int i = 0; i < n; ++i) {
      struct conn* c = evs[i].data.ptr;
      if (!c) {
        int fd;
        while ((fd = accept4(ls, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          c = calloc(1, sizeof *c);
          c->fd = fd;
          struct epoll_event ev = {.events = EPOLLIN, .data.ptr = c};
          epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        continue;
      }
      int alive = 1;
      if (evs[i].events & EPOLLOUT) alive = flush_out(c);
      if (alive && (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        for (;;) {
          ssize_t r = recv(c->fd, chunk, sizeof chunk, 0);
          if (r > 0) {
            put(&c->in, chunk, (size_t)r);
            if ((size_t)r < sizeof chunk) break;
            continue;
          }
          if (r < 0 && errno == EINTR) continue;
          if (r < 0 && errno == EAGAIN) break;
          alive = 0; /* closed or failed */
          break;
        }
        if (alive) alive = serve(c);
      }
      if (!alive) drop(c);
    }
  }
  return 0;
}
