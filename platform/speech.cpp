// The speech program as a child process.
#include "platform/speech.h"

#include "core/hooks.h"
#include "core/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Speaks queued texts one at a time, each by its own child process. speech_say appends a text and
// calls speech_poll, which reaps or times out the running child and then lets start_next launch
// the oldest waiting text. The queue, the child's pid and the failure flag are shared by all of
// these without a lock, so the calls belong on one thread. A failure empties the queue and blocks
// further starts until speech_reset.
extern char **environ;

char speech_program[SPEECH_PROGRAMLEN] = "espeak-ng";
double speech_hang_seconds = 20;

namespace {
constexpr int ARGS_MAX = 16;

// Slots 0 to queued - 1 are waiting, oldest first. A text leaves the queue when its program is
// about to be started, so the one being spoken does not count towards SPEECH_QUEUE.
char queue[SPEECH_QUEUE][SPEECH_TEXTLEN];
int queued = 0;
pid_t child = 0;
double child_started = 0;
int failed = 0;
char fail_text[SPEECH_PROGRAMLEN + 64];

double now_seconds() {
    return static_cast<double>(now_ms()) / 1000.0;
}

// Leaves child alone, so a caller with a running program must end it first. Emptying the queue
// lets speech_busy drop to 0 afterwards.
void fail(const char *why) {
    failed = 1;
    snprintf(fail_text, sizeof fail_text, "%s", why);
    queued = 0;
    char msg[SPEECH_PROGRAMLEN + 96];
    snprintf(msg, sizeof msg, "speech off: %s", why);
    d_printf("speech: %s", why);
    status_report(msg, -1);
}

// Starts the program for the first queued text.
void start_next() {
    if (failed || child || queued == 0)
        return;
    // strtok_r writes into the string it splits, so it works on a copy and speech_program stays
    // whole for the next text.
    char words[SPEECH_PROGRAMLEN];
    snprintf(words, sizeof words, "%s", speech_program);
    char *argv[ARGS_MAX + 2];
    int argc = 0;
    // "espeak-ng -v de" fills argv[0] to argv[2]; the text then goes to argv[3] and the null to
    // argv[4]. The two slots beyond ARGS_MAX are kept for these, and words past the sixteenth are
    // dropped.
    for (char *save = nullptr, *w = strtok_r(words, " \t", &save); w && argc < ARGS_MAX;
         w = strtok_r(nullptr, " \t", &save))
        argv[argc++] = w;
    if (argc == 0) {
        fail("no speech program set");
        return;
    }
    // Copied out first, since the shift below overwrites slot 0 while argv still needs the text.
    char text[SPEECH_TEXTLEN];
    snprintf(text, sizeof text, "%s", queue[0]);
    memmove(queue[0], queue[1], sizeof queue[0] * (SPEECH_QUEUE - 1));
    queued--;
    argv[argc++] = text;
    argv[argc] = nullptr;
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The program's own chatter stays out of the terminal and the JSON output.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own (with the program as its leader), so that a stop
    // ends whatever the program started as well.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns its error code instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        char why[SPEECH_PROGRAMLEN + 64];
        snprintf(why, sizeof why, "%s cannot be started (%s)", argv[0], strerror(rc));
        fail(why);
        return;
    }
    child = pid;
    child_started = now_seconds();
}
// Ends the running program's whole process group and reaps the program.
void stop_child() {
    // The guard matters for kill: with child 0 the call would signal this program's own process
    // group.
    if (child <= 0)
        return;
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = 0;
}
} // namespace

void speech_reset() {
    stop_child();
    queued = 0;
    failed = 0;
    fail_text[0] = 0;
    snprintf(speech_program, sizeof speech_program, "%s", "espeak-ng");
    speech_hang_seconds = 20;
}

int speech_say(const char *text) {
    if (failed)
        return -1;
    // With A, B, C, D waiting, a new E drops A and leaves B, C, D, E.
    if (queued == SPEECH_QUEUE) {
        memmove(queue[0], queue[1], sizeof queue[0] * (SPEECH_QUEUE - 1));
        queued--;
    }
    snprintf(queue[queued++], SPEECH_TEXTLEN, "%s", text ? text : "");
    speech_poll();
    return failed ? -1 : 0;
}

void speech_poll() {
    if (child > 0) {
        int status = 0;
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            child = 0;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                char why[SPEECH_PROGRAMLEN + 64];
                if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                    snprintf(why, sizeof why, "%s not found", speech_program);
                else
                    snprintf(why, sizeof why, "%s failed (status %d)", speech_program,
                             WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                fail(why);
                return;
            }
        } else if (r < 0) {
            // waitpid has no such child to report on, so the slot is freed without counting it as
            // a failure and the next text can start.
            child = 0;
        } else if (now_seconds() - child_started > speech_hang_seconds) {
            stop_child();
            char why[SPEECH_PROGRAMLEN + 64];
            snprintf(why, sizeof why, "%s did not finish within %g s", speech_program, speech_hang_seconds);
            fail(why);
            return;
        }
    }
    start_next();
}

int speech_busy() {
    return child > 0 || queued > 0;
}

int speech_failed() {
    return failed;
}

const char *speech_fail_text() {
    return fail_text;
}

int speech_drain(double seconds) {
    double end = now_seconds() + seconds;
    while (speech_busy() && !failed) {
        if (now_seconds() > end)
            return -1;
        speech_poll();
        usleep(10000);
    }
    return speech_busy() ? -1 : 0;
}
