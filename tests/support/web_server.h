// A scripted HTTP server on loopback for the download tests: it takes one
// connection, reads the request up to its empty line, then sends the steps of
// its script (bytes after a pause) and ends the connection as told: closed,
// reset, or held open without a byte until the client gives up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

struct web_step {
    int delay_ms;      // pause before the bytes are sent
    std::string bytes; // sent in one write (with no delay of their own)
};

enum web_end {
    WEB_END_CLOSE, // orderly close after the last step
    WEB_END_RESET, // a reset (linger 0) after the last step
    WEB_END_STALL, // no more bytes; closed when the client has gone (at most 10 s)
};

struct web_script {
    std::vector<web_step> steps;
    web_end end = WEB_END_CLOSE;
};

class web_server {
  public:
    // Listens on 127.0.0.1 (v6: ::1) on a free port; port() is 0 when that failed.
    explicit web_server(bool v6 = false) {
        lfd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (lfd_ < 0)
            return;
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (bind(lfd_, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(lfd_, 4) != 0)
            return;
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&ss), &len);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                         : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    ~web_server() {
        wait();
        if (lfd_ >= 0)
            close(lfd_);
    }
    int port() const { return port_; }

    // Serves the script to the next connection (in a thread).
    void serve(web_script s) {
        wait();
        request_.clear();
        th_ = std::thread([this, s]() { run(s); });
    }
    // Waits for the script to end; the request as received.
    const std::string &wait() {
        if (th_.joinable())
            th_.join();
        return request_;
    }

  private:
    void run(const web_script &s) {
        struct pollfd p = {lfd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return;
        int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[4096];
        while (request_.find("\n\n") == std::string::npos) {
            struct pollfd q = {c, POLLIN, 0};
            if (poll(&q, 1, 5000) != 1)
                break;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request_.append(buf, static_cast<size_t>(n));
        }
        for (const web_step &st : s.steps) {
            if (st.delay_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(st.delay_ms));
            size_t off = 0;
            while (off < st.bytes.size()) {
                ssize_t w = send(c, st.bytes.data() + off, st.bytes.size() - off, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += static_cast<size_t>(w);
            }
            if (off < st.bytes.size())
                break; // the client has gone
        }
        if (s.end == WEB_END_RESET) {
            struct linger lg = {1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        } else if (s.end == WEB_END_STALL) {
            // Held open until the client closes its side.
            struct pollfd q = {c, POLLIN, 0};
            while (poll(&q, 1, 10000) == 1 && recv(c, buf, sizeof buf, 0) > 0) {
            }
        }
        close(c);
    }

    int lfd_ = -1;
    int port_ = 0;
    std::thread th_;
    std::string request_;
};
