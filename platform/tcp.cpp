// TCP client sockets for the map download.
#include "platform/tcp.h"

#include "core/system.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A non-blocking connect to one address, waited for in steps; true when it took.
bool connect_one(int fd, const struct addrinfo *ai, int timeout_ms, void (*idle)()) {
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
        return true;
    // EINPROGRESS is the normal answer of a non-blocking connect; after EINTR the attempt also
    // goes on in the background, so both are waited for.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    long long end = now_ms() + timeout_ms;
    for (;;) {
        long long left = end - now_ms();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, POLLOUT, 0};
        // The last step is cut to the time left: with 250 ms to go the waits are 100, 100 and 50
        // ms, with idle called after each.
        int r = poll(&p, 1, static_cast<int>(left < TCP_CONNECT_STEP_MS ? left : TCP_CONNECT_STEP_MS));
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            // A socket turns writable when the connect fails too; SO_ERROR tells the two outcomes
            // apart.
            return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (idle)
            idle();
    }
}

} // namespace

int tcp_connect(const char *host, const char *port, int timeout_ms, void (*idle)()) {
    if (!host || !*host || !port || !*port)
        return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Leaves the address family open, so IPv4 and IPv6 results both enter the loop below.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo *res = nullptr;
    int gai = getaddrinfo(host, port, &hints, &res);
    if (gai != 0) {
        d_printf("Error: Could not get hostname (%s): %s", host, gai_strerror(gai));
        return -1;
    }
    int fd = -1;
    for (const struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            d_printf("ERROR: could not get socket.");
            continue;
        }
        if (connect_one(fd, ai, timeout_ms, idle)) {
            // Back to blocking: tcp_get waits in poll, tcp_send sends whole requests.
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0)
                break;
        }
        d_printf("ERROR: could not connect.");
        // Closed and set back to -1 before the next address, so that running out of addresses
        // returns -1 with nothing left open.
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd;
}

int tcp_send(int sock, const void *data, int len) {
    const char *p = static_cast<const char *>(data);
    int sent = 0;
    while (sent < len) {
        // send may take only part of the data, so the loop goes on from sent. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of SIGPIPE.
        ssize_t w = send(sock, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        sent += static_cast<int>(w);
    }
    return sent;
}

int tcp_get(int sock, int maxlen, char *buf) {
    return tcp_get_wait(sock, maxlen, buf, TCP_POLL_US);
}

int tcp_get_wait(int sock, int maxlen, char *buf, int wait_us) {
    if (sock < 0 || maxlen < 1 || !buf)
        return TCP_GET_ERROR;
    // Bytes already waiting are taken at once; only an empty socket is
    // waited for, at most wait_us.
    for (int attempt = 0; attempt < 2; attempt++) {
        ssize_t n = recv(sock, buf, static_cast<size_t>(maxlen), MSG_DONTWAIT);
        if (n == 0)
            return TCP_GET_CLOSED;
        if (n > 0) {
            // Writes at index maxlen when the read is full, which is why buf must hold maxlen + 1
            // bytes.
            buf[n] = 0;
            return static_cast<int>(n);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return TCP_GET_ERROR;
        // The second pass follows a poll that reported the socket ready; if it still yields
        // nothing, the call ends as TCP_GET_NONE rather than waiting again.
        if (attempt == 1)
            break;
        struct pollfd p = {sock, POLLIN, 0};
        // Splits microseconds into seconds and nanoseconds: 2500000 gives 2 s and 500000000 ns.
        // ppoll is used because poll counts in whole milliseconds, too coarse for TCP_POLL_US.
        const struct timespec wait = {wait_us / 1000000, (wait_us % 1000000) * 1000L};
        int r = ppoll(&p, 1, &wait, nullptr);
        if (r == 0 || (r < 0 && errno == EINTR))
            return TCP_GET_NONE;
        if (r < 0)
            return TCP_GET_ERROR;
    }
    return TCP_GET_NONE;
}

void tcp_close(int sock) {
    if (sock >= 0)
        close(sock);
}
