// Folding of names and queries for the search: case and accents folded
// (letters by their Unicode decomposition, plus a written table for those
// that do not decompose, in search_fold_table.inc), everything that is
// neither a letter nor a digit turned into one blank between words, and the
// abbreviation "str." written out as "strasse" (so "straße", "strasse" and
// "str." compare equal). The module has no state.
#pragma once

#include <cstddef>

constexpr int SEARCH_FOLD_WORDS_MAX = 16; // words of one text that the search looks at

// The next code point of [*p, end): its value, *p moved behind it; -1 for an
// invalid or cut sequence (*p moved by one byte). Plain UTF-8 decoding, kept
// apart from the folding so that a shared decoder can take its place.
int search_utf8_next(const char **p, const char *end);

// text (UTF-8, n bytes) folded into out (size bytes, terminator included):
// lower case ASCII letters, digits and the bytes of letters of other
// scripts, words separated by one blank, no blank at either end. Invalid
// UTF-8 separates words. Cut at a character boundary when out is full.
// Returns the length written.
int search_fold(const char *text, size_t n, char *out, int size);

// One word of a folded text: its start and length.
struct search_word {
    const char *p;
    int len;
};
// The words of a folded text (at most max); their number.
int search_fold_words(const char *folded, search_word *out, int max);
