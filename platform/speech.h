// Spoken texts through a speech program started as a separate process with
// an argument vector (never through a shell): the program's words, then the
// text as its last argument. The window never waits for it: texts queue while
// one is spoken and speech_poll, called from the timer, starts the next. A
// program that cannot be started, fails, or hangs beyond speech_hang_seconds
// switches speech off for the rest of the run, with one status line.
#pragma once

constexpr int SPEECH_TEXTLEN = 256;
constexpr int SPEECH_PROGRAMLEN = 256;
constexpr int SPEECH_QUEUE = 4; // texts waiting; a fifth drops the oldest

// The program and its fixed arguments, split at blanks ("espeak-ng", or
// "espeak-ng -v de -w /tmp/out.wav"). Configuration key "speech_program".
extern char speech_program[SPEECH_PROGRAMLEN];
// Seconds after which a program still speaking is ended and speech switched off (20).
extern double speech_hang_seconds;

// Stops a running program and forgets the queue, the failure and the program (tests).
void speech_reset();
// Queues text to be spoken; 0 when queued, -1 when speech has failed in this run.
int speech_say(const char *text);
// Reaps a finished program and starts the next text; call it often (every tick).
void speech_poll();
// 1 while a program speaks or texts wait, else 0.
int speech_busy();
// 1 once speech has failed in this run (nothing more is started).
int speech_failed();
// Why speech was switched off ("" while it has not failed).
const char *speech_fail_text();
// Waits up to seconds for the queue to be spoken (for the command line and tests); 0 when done.
int speech_drain(double seconds);
