// Single instance over a Unix stream socket "<name>.sock" in the user's
// runtime directory. The request is the one line "raise\n"; the listener
// checks the peer's user id (SO_PEERCRED) and ignores anything else. When
// $XDG_RUNTIME_DIR is not set, a directory /tmp/<name>-<uid> is used, made
// mode 0700 and accepted only when it is ours, a real directory and private.
#include "platform/instance.h"

#include "core/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char REQUEST[] = "raise\n";
constexpr int REQUEST_LEN = 6;

int listen_fd = -1;
char listen_path[INSTANCE_PATHLEN] = "";
char path_buf[INSTANCE_PATHLEN];

// A private directory of this user, or 0.
int private_dir(const char *dir) {
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

int connect_to(const char *path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads the request of one accepted connection (a short wait for slow writers); 1 for a raise.
int read_request(int fd) {
    ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        d_printf("%s:%d instance request from another user ignored", "instance", __LINE__);
        return 0;
    }
    char buf[16];
    int got = 0;
    while (got < REQUEST_LEN) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            break;
        ssize_t n = read(fd, buf + got, sizeof buf - static_cast<size_t>(got));
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    return got == REQUEST_LEN && memcmp(buf, REQUEST, REQUEST_LEN) == 0;
}

} // namespace

const char *instance_path(const char *name) {
    path_buf[0] = 0;
    const char *rt = getenv("XDG_RUNTIME_DIR");
    char dir[INSTANCE_PATHLEN];
    if (rt && *rt) {
        snprintf(dir, sizeof dir, "%s", rt);
    } else {
        snprintf(dir, sizeof dir, "/tmp/%s-%u", name, static_cast<unsigned>(getuid()));
        if (mkdir(dir, 0700) != 0 && errno != EEXIST)
            return path_buf;
        if (!private_dir(dir))
            return path_buf;
    }
    int n = snprintf(path_buf, sizeof path_buf, "%s/%s.sock", dir, name);
    if (n < 0 || n >= static_cast<int>(sizeof path_buf))
        path_buf[0] = 0;
    return path_buf;
}

int instance_find(const char *name) {
    const char *p = instance_path(name);
    if (!*p)
        return 0;
    int fd = connect_to(p);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

int instance_raise_other(const char *name) {
    const char *p = instance_path(name);
    if (!*p)
        return 0;
    int fd = connect_to(p);
    if (fd < 0)
        return 0;
    ssize_t n = write(fd, REQUEST, REQUEST_LEN);
    close(fd);
    return n == REQUEST_LEN;
}

int instance_listen(const char *name) {
    if (listen_fd >= 0)
        return 1;
    const char *p = instance_path(name);
    if (!*p) {
        d_printf("%s:%d no private directory for the instance socket", "instance", __LINE__);
        return -1;
    }
    char path[INSTANCE_PATHLEN];
    snprintf(path, sizeof path, "%s", p);
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 4) == 0) {
            listen_fd = fd;
            snprintf(listen_path, sizeof listen_path, "%s", path);
            return 1;
        }
        int err = errno;
        close(fd);
        if (err != EADDRINUSE)
            return -1;
        // Someone holds the name: a live instance answers, a dead one left its file behind.
        int c = connect_to(path);
        if (c >= 0) {
            close(c);
            return 0;
        }
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode))
            return -1;
        unlink(path);
    }
    return -1;
}

int instance_poll() {
    if (listen_fd < 0)
        return 0;
    int raised = 0;
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        raised += read_request(fd);
        close(fd);
    }
    return raised;
}

int instance_fd() {
    return listen_fd;
}

void instance_release() {
    if (listen_fd >= 0) {
        close(listen_fd);
        unlink(listen_path);
    }
    listen_fd = -1;
    listen_path[0] = 0;
}
