// Conversion between the system's UTF-8 text and UTF-16, the form text takes
// at the platform boundary. Both directions cut to the destination size,
// never split a character, always terminate, and turn each invalid sequence
// into U+FFFD.
#pragma once

#include <cstdint>

// Converts UTF-8 text into dst (size units, terminator included); returns the units before the terminator.
int char2wchar(uint16_t *dst, int size, const char *src);
// Converts UTF-16 text into dst (size bytes, terminator included); returns the length of src in units.
int wchar2char(char *dst, int size, const uint16_t *src);
// Units of a terminated UTF-16 text.
int wchar_len(const uint16_t *s);
