// Single instance: the running navigator listens on a per-user socket in
// $XDG_RUNTIME_DIR (else in a private directory under /tmp); a second start
// connects, asks the first to bring its window forward and ends. Only
// connections from the same user are heard, and only the one request.
#pragma once

constexpr int INSTANCE_PATHLEN = 108; // socket path, terminator included (sockaddr_un)

// --- start and reset
// Closes the socket and removes its file when this process owns it (tests, exit).
void instance_release();

// --- the two sides
// 1 when another instance answers on the socket of the name, else 0.
int instance_find(const char *name);
// Asks the instance found by instance_find to raise its window; 1 when the request was delivered.
int instance_raise_other(const char *name);
// Takes the socket of the name for this process (a dead instance's file is
// replaced); 1 on success, 0 when another instance holds it, -1 on failure.
int instance_listen(const char *name);
// Handles waiting connections without blocking; returns the number of raise requests heard.
int instance_poll();
// The listening socket, readable while a request waits; -1 when not listening.
int instance_fd();
// The socket path of the name, "" when no private directory can be had.
const char *instance_path(const char *name);
