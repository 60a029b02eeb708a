// Loopback ports for the tests that run a server beside the program: a port
// free at the moment, and the wait until a server takes connections on one.
#pragma once

#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// A TCP port on 127.0.0.1 that nobody listened on a moment ago (the system
// picks it); 0 when none could be had.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// True when something on 127.0.0.1 takes a connection on the port now.
inline bool port_listening(int port) {
    int fd = tcp_connect("127.0.0.1", std::to_string(port).c_str(), 1000);
    tcp_close(fd);
    return fd >= 0;
}

// True once something takes connections on the port, polled every 50 ms for
// at most ms; gone (optional) ends the wait early when it returns true (a
// server that exited).
template <typename F> bool wait_listening(int port, int ms, F gone) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (gone())
            return false;
        if (port_listening(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
inline bool wait_listening(int port, int ms) {
    return wait_listening(port, ms, [] { return false; });
}
