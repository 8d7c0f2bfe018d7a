/* A stand-in for NVIDIA's management library with the four entry points the resource monitor
 * uses. The tests load it by path and set its answers through fake_nvml_configure(). */

#include <stdatomic.h>

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

/* Only the result codes this library returns are defined. */
enum {
    NVML_SUCCESS = 0,
    NVML_ERROR_UNINITIALIZED = 1,
    NVML_ERROR_NOT_FOUND = 6,
    NVML_ERROR_UNKNOWN = 999
};

/* The caller passes a pointer to its own struct, so field order and types must match on both
   sides. */
typedef struct {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
} nvmlMemory_t;

/* Only its address matters: it is the handle given out for every valid index. */
static int device_token;
static atomic_int init_result = NVML_SUCCESS;
static atomic_int device_count = 1;
static atomic_int memory_result = NVML_SUCCESS;
static atomic_ullong used_bytes;
static atomic_ullong total_bytes;
static atomic_int initialised;
static atomic_int shutdown_calls;

/* Resets the shutdown count but leaves the initialised flag alone, so a library already started
   stays started until nvmlShutdown is called. */
FAKE_EXPORT void fake_nvml_configure(int init_fails, int devices, int memory_fails,
                                     unsigned long long used, unsigned long long total) {
    init_result = init_fails ? NVML_ERROR_UNKNOWN : NVML_SUCCESS;
    device_count = devices;
    memory_result = memory_fails ? NVML_ERROR_UNKNOWN : NVML_SUCCESS;
    used_bytes = used;
    total_bytes = total;
    shutdown_calls = 0;
}

FAKE_EXPORT int fake_nvml_shutdown_calls(void) {
    return shutdown_calls;
}

FAKE_EXPORT int nvmlInit_v2(void) {
    if (init_result == NVML_SUCCESS) {
        initialised = 1;
    }
    return init_result;
}

FAKE_EXPORT int nvmlShutdown(void) {
    /* Counts each call, even one without a successful start before it. */
    ++shutdown_calls;
    initialised = 0;
    return NVML_SUCCESS;
}

FAKE_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
    if (!initialised) {
        return NVML_ERROR_UNINITIALIZED;
    }
    /* Indexes start at 0, so with one device only index 0 is found. */
    if ((int)index >= device_count) {
        return NVML_ERROR_NOT_FOUND;
    }
    *device = &device_token;
    return NVML_SUCCESS;
}

FAKE_EXPORT int nvmlDeviceGetMemoryInfo(void* device, nvmlMemory_t* memory) {
    if (!initialised) {
        return NVML_ERROR_UNINITIALIZED;
    }
    if (device != &device_token || memory_result != NVML_SUCCESS) {
        /* A configured memory failure takes precedence over the error for a foreign handle. */
        return memory_result != NVML_SUCCESS ? memory_result : NVML_ERROR_UNKNOWN;
    }
    memory->used = used_bytes;
    memory->total = total_bytes;
    /* The values are unsigned, so subtracting a larger used figure would wrap to a huge number;
       free is 0 then. */
    memory->free = total_bytes > used_bytes ? total_bytes - used_bytes : 0;
    return NVML_SUCCESS;
}
