// The stub's bounded printf-style formatter.
//
// Writes into a caller's buffer of `size` bytes, never stores outside
// buffer[0 .. size-1] (nothing at all when size is 0), always NUL-terminates
// when size is not 0, and returns the length the whole output would have had
// (without its NUL).  A result of size or more means the text was cut.  It
// never allocates, keeps no state and does no 64-bit division.
//
// Conversions: %c %d %i %o %p %s %u %x %X and %% (only as "%%": "%5%" is
// not one), with the flags '-', '+', ' ', '0', '#', a width and a precision
// (decimal digits or '*', which takes an int argument before the value), and
// the lengths hh, h, l, ll.  Any other conversion character ends the output
// there: the text so far is NUL-terminated and its length returned.
//
// Argument types:
//   %d %i %u %o %x %X   int / unsigned int; also with l (l means 32 bits
//                        here: pass int32_t / uint32_t, never a 64-bit long);
//                        hh and h take an int and use its low 8 or 16 bits
//   %lld %llu ...       long long / unsigned long long (64 bits)
//   %p                  a pointer (void*), of which the low 32 bits print as
//                        at least 8 lower-case hex digits, no 0x unless '#'
//   %c                  an int; its low 8 bits as one byte (0 included)
//   %lc                 an int; its low 16 bits as one UTF-16 unit, in UTF-8
//   %s                  const char*; NULL prints "(null)", or nothing when a
//                        precision of 0 to 5 would cut it
//   %ls                 const uint16_t* (UTF-16), printed as UTF-8; the
//                        precision limits the UTF-8 bytes, and a string read
//                        up to a precision needs no terminating 0 unit: no
//                        unit at or past index `precision` is ever read
//
// Widths and precisions count bytes.  A UTF-8 character made from a %ls or
// %lc argument is never split at the buffer's end: one that does not fit
// leaves a NUL where it would have begun, and the result still counts it.
// A negative width (from '*', or decimal digits past 2^31 - 1, which wrap)
// sets '-'; a negative precision counts as none.  The output length
// saturates at 0x7FFFFFFF.
#ifndef UEFI_FORMAT_H
#define UEFI_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

int32_t format_bounded_va(char* buffer, uint32_t size, const char* format, va_list args);
int32_t format_bounded(char* buffer, uint32_t size, const char* format, ...);

// The conversion's width or precision at *cursor: decimal digits (32-bit,
// wrapping; the cursor moves past them), or for '*' the next int of *args
// (the cursor moves past the '*'), or else 0 with the cursor left alone.
// `args` must point to a va_list object of the caller's own (va_copy one
// when the list came in as a parameter).
int32_t read_width_or_star(const char** cursor, va_list* args);

// Writes the four decimal digits of value % 10000 (with leading zeros) into
// the four bytes before `end` and returns value / 10000.  Exact for every
// value below 1,128,869,999.
uint32_t write_low_4_digits(char* end, uint32_t value);

// Writes value (0 to 9999) as exactly four decimal digits into the four
// bytes before `end`; returns end.
char* write_4_decimal_digits(char* end, uint32_t value);

#endif
