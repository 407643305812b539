// The stub's own options on the kernel command line, and the small text
// routines the stub uses to read them.
//
// Every text here is 8-bit and NUL-terminated.  The option flags, the log
// level and the graphics request these routines set are declared in stub.h.
#ifndef UEFI_OPTIONS_H
#define UEFI_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#include "efi/efi_types.h"
#include "string_routines.h"

// Class bits of char_class_table (stub.h).
inline constexpr uint8_t char_class_upper = 0x01;
inline constexpr uint8_t char_class_lower = 0x02;
inline constexpr uint8_t char_class_digit = 0x04;
inline constexpr uint8_t char_class_control = 0x08;
inline constexpr uint8_t char_class_punct = 0x10;
inline constexpr uint8_t char_class_white = 0x20;
inline constexpr uint8_t char_class_hex_letter = 0x40;
inline constexpr uint8_t char_class_hard_space = 0x80;

// Reads the stub's options from the command line (at most its first 1023
// bytes are looked at) and sets the flags, the log level and the graphics
// request they name.  The command line is not changed: the parsing works on
// a pool copy.  A NULL command line is EFI_SUCCESS with nothing done; the
// only failure is the pool allocation of the copy, whose status is returned
// before any option takes effect.
EFI_STATUS parse_stub_options(const char* cmdline);

// Cuts the parameter that begins at `text` in place: its name goes to
// *name, its value to *value (NULL when it has no '=').  Blanks inside
// double quotes do not end a parameter; quotes around the whole parameter
// or around the value are removed.  Returns where the next parameter
// begins (past any white space), which is the NUL at the end of the text
// when none is left.
char* split_next_param(char* text, char** name, char** value);

// The first byte of `text` that is not white space (tab, LF, VT, FF, CR,
// space, 0xA0); the NUL stops it.
char* skip_white(const char* text);

// True when one of the comma-separated elements of `list` equals `word`.
bool option_list_has(const char* list, const char* word);

// Parses the comma-separated items that follow "efifb:" in a "video"
// option into graphics_mode_request; items of no known form are skipped.
void parse_graphics_option(const char* text);

// True when `text` begins with `prefix`; an empty prefix matches every text.
bool starts_with(const char* text, const char* prefix);

// Number parsers.  Base 0 takes 0x (hexadecimal), a leading 0 (octal) or
// decimal from the text; base 16 also skips a leading 0x.  No sign and no
// white space; an overflow wraps modulo 2^64.  *end (when end is not NULL)
// receives the first character not used.
uint64_t parse_unsigned(const char* text, const char** end, uint32_t base);
// As parse_unsigned after one optional '-': the low 32 bits, negated for '-'.
int32_t parse_signed(const char* text, const char** end, uint32_t base);

// Results of parse_int_item.
inline constexpr int int_item_none = 0;   // no number at the cursor
inline constexpr int int_item_last = 1;   // a number, nothing list-like behind
inline constexpr int int_item_comma = 2;  // a number and a ',' (stepped over)
inline constexpr int int_item_range = 3;  // a number and a '-' (left in place)

// Reads one integer (optional '-', then base 0) at *cursor and moves the
// cursor behind its digits; the low 32 bits go to *value when value is not
// NULL.  Returns one of the int_item_ results.
int parse_int_item(const char** cursor, int32_t* value);

// Reads a list of integers and ranges a-b (a up to b) into values[1 ..
// count-1] and their number into values[0].  With count 0 nothing is stored
// and the list is only walked.  Returns where reading stopped.
const char* parse_int_list(const char* text, uint32_t count, int32_t* values);

// A number in base 0 optionally followed by K, M, G, T, P or E (either case),
// which multiply it by 2^10 ... 2^60; wraps modulo 2^64.
uint64_t parse_size_with_suffix(const char* text, const char** end);

extern "C" {
// Compares at most n bytes as unsigned values, stopping after a shared NUL;
// returns -1, 0 or 1.
int QUARN_STRING_ROUTINE(strncmp)(const char* a, const char* b, size_t n);
// The first place of `needle` in `haystack`, the haystack for an empty
// needle, NULL when there is none.
char* QUARN_STRING_ROUTINE(strstr)(const char* haystack, const char* needle);
}

#endif
