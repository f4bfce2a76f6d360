// The Windows API as the platform files use it: <windows.h> without the
// rarely used parts (sockets, cryptography, ...) that slow every build and
// define macros that clash with ordinary names.
#pragma once
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif
