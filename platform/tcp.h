// A TCP stream client on POSIX sockets, for the map download: connect to a
// host name (any address family getaddrinfo offers, IPv4 and IPv6), send a
// request, poll for reply bytes in short waits, close. The module owns no
// state: a socket belongs to the caller from tcp_connect to tcp_close.
#pragma once

#include <cstddef>

constexpr int TCP_POLL_US = 100;         // tcp_get waits at most this long for bytes
constexpr int TCP_CONNECT_MS = 10000;    // default time a connection may take to be set up
constexpr int TCP_CONNECT_STEP_MS = 100; // the connect wait is cut into steps this long

// tcp_get results besides a byte count.
constexpr int TCP_GET_NONE = 0;    // nothing arrived within TCP_POLL_US
constexpr int TCP_GET_CLOSED = -1; // the peer closed the connection
constexpr int TCP_GET_ERROR = -2;  // receive error (a reset, a bad socket)

// Connects to host (a name or a numeric address) on port (decimal text).
// Every address the name resolves to is tried in turn, each for at most
// timeout_ms; idle (optional) is called between the waiting steps, so a
// caller can keep its window alive. The connected socket (blocking, with
// close-on-exec), or -1 when no address took the connection; no socket is
// left open then.
int tcp_connect(const char *host, const char *port, int timeout_ms = TCP_CONNECT_MS, void (*idle)() = nullptr);
// Sends all len bytes; the number sent, or -1 on an error (never a signal).
int tcp_send(int sock, const void *data, int len);
// Waits at most TCP_POLL_US for bytes and receives at most maxlen of them
// into buf (which holds maxlen + 1 bytes), followed by a zero byte: the
// count; TCP_GET_NONE, TCP_GET_CLOSED or TCP_GET_ERROR (also for maxlen < 1).
int tcp_get(int sock, int maxlen, char *buf);
// The same with a wait of its own: at most wait_us microseconds for bytes
// when none are waiting (bytes that arrive meanwhile end the wait at once).
int tcp_get_wait(int sock, int maxlen, char *buf, int wait_us);
// Closes the socket (a negative one is ignored).
void tcp_close(int sock);
