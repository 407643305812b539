// The string and memory routines of the boot image core.  Every other piece
// of code in the image links against these (the XZ decoder, libfdt, the RAM
// start resolver, the UEFI stub).  They run with the MMU off and on any
// alignment, so they touch memory one byte at a time only, keep no state and
// call nothing but each other (memmove calls memcpy).
//
// On the target they carry the standard names.  Host builds give them a
// quarn_ prefix so that tests can call them beside the C library's own.
#ifndef INCLUDE_STRING_ROUTINES_H
#define INCLUDE_STRING_ROUTINES_H

#include <stddef.h>

#ifdef QUARN_HOST_BUILD
#define QUARN_STRING_ROUTINE(name) quarn_##name
#else
#define QUARN_STRING_ROUTINE(name) name
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Bytes before the first NUL.
size_t QUARN_STRING_ROUTINE(strlen)(const char* s);
// The smaller of strlen(s) and maxlen; never reads s[maxlen] or beyond.
size_t QUARN_STRING_ROUTINE(strnlen)(const char* s, size_t maxlen);
// Stores the low 8 bits of c into n bytes, lowest address first; returns d.
void* QUARN_STRING_ROUTINE(memset)(void* d, int c, size_t n);
// Copies n bytes upwards, each byte read and then written before the next is
// read, so d below s may overlap; returns d.
void* QUARN_STRING_ROUTINE(memcpy)(void* d, const void* s, size_t n);
// Overlap-safe copy: upwards (memcpy) when d is below s, downwards when it is
// above; returns d.
void* QUARN_STRING_ROUTINE(memmove)(void* d, const void* s, size_t n);
// 0 when the first n bytes are equal, else the first differing byte of a
// minus that of b as unsigned values (-255..255).
int QUARN_STRING_ROUTINE(memcmp)(const void* a, const void* b, size_t n);
// First of the n bytes equal to the low 8 bits of c, or NULL.
void* QUARN_STRING_ROUTINE(memchr)(const void* s, int c, size_t n);
// 0 when equal up to and including the NUL, else the first differing byte of
// a minus that of b as unsigned values.
int QUARN_STRING_ROUTINE(strcmp)(const char* a, const char* b);
// First byte equal to the low 8 bits of c, or NULL; c = 0 finds the NUL.
char* QUARN_STRING_ROUTINE(strchr)(const char* s, int c);
// Last byte equal to the low 8 bits of c, or NULL; c = 0 finds the NUL.
char* QUARN_STRING_ROUTINE(strrchr)(const char* s, int c);

#ifdef __cplusplus
}
#endif

#endif
