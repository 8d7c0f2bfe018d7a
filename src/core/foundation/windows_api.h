#pragma once
// <windows.h> without its rarely used parts, for the few files that call the Windows API
// directly. Includes nothing on other systems.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
