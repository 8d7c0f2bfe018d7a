/* Declarations that the speech engine's CPU backend expects from the Windows headers and that
   Debian 12's MinGW-w64 headers (version 10) lack: it declares the ThreadPowerThrottling class
   of SetThreadInformation but not the record that goes with it. Included first into the
   backend's C files by cmake/windows/CMakeLists.txt. */
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#ifndef THREAD_POWER_THROTTLING_CURRENT_VERSION
#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1
typedef struct _THREAD_POWER_THROTTLING_STATE {
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
} THREAD_POWER_THROTTLING_STATE;
#endif
