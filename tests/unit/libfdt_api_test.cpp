// Our libfdt declarations against the library's own header: a declaration
// whose parameters or result differ from libfdt's is a conflicting
// declaration of a C function, and this file does not compile.
#include "libfdt_api.h"

#include <libfdt.h>
