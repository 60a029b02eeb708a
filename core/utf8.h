// UTF-8, the form every text of the system takes: decoding one character,
// validating, encoding a code point, cutting a text at a character boundary
// and counting its characters. The readers work on bytes between a cursor and
// an end; none of them reads past the end or needs a terminator.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t UTF8_REPLACEMENT = 0xfffd;  // what a converter puts for an invalid sequence
constexpr uint32_t UTF8_INVALID = 0xffffffffu; // utf8_decode's result for an invalid sequence (no code point)
constexpr int UTF8_MAXLEN = 4;                 // bytes of the longest sequence

// --- decoding and validating
// Decodes the character at *p (*p < end) and advances *p past it. Returns its
// code point, or UTF8_INVALID for bytes that are not one: a stray continuation
// byte or a lead byte that starts nothing (*p moves on by one), a sequence cut
// by a byte that does not continue it or by the end (*p stops at that byte),
// an overlong form, an encoded surrogate or a value above U+10FFFF (*p moves
// past the whole sequence).
uint32_t utf8_decode(const unsigned char **p, const unsigned char *end);
// Bytes of the valid sequence at p (1 to 4; p < end), 0 when the bytes there
// are none; its code point goes to *cp when cp is not nullptr.
int utf8_valid(const unsigned char *p, const unsigned char *end, uint32_t *cp = nullptr);

// --- encoding
// Writes the code point as UTF-8 into out (room for UTF8_MAXLEN bytes, no
// terminator); returns the bytes written, 0 for a surrogate or a value above
// U+10FFFF.
int utf8_encode(uint32_t cp, char *out);

// --- cutting and counting
// True when byte i of the text s (len bytes) starts a character, or i is the
// end (i <= len).
bool utf8_boundary(const char *s, size_t len, size_t i);
// The length of the text s (len bytes) cut to at most max bytes without
// splitting a character: len when it fits, else max stepped back over
// continuation bytes.
size_t utf8_cut(const char *s, size_t len, size_t max);
// Characters of the terminated text: every byte that does not continue a
// sequence counts once.
int utf8_count(const char *s);
