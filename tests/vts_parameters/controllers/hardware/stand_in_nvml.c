/* A stand-in for libnvidia-ml.so.1 with one GPU: 37 % busy, 8 GiB of memory
 * of which 2 GiB are used, 72 degrees Celsius. Calls made before nvmlInit_v2
 * (or after nvmlShutdown) fail as the real library's do. The variable
 * STAND_IN_NVML_FAIL names calls that fail, separated by commas: "init",
 * "count", "handle", "utilization", "memory", "temperature"; "no_devices"
 * makes the count succeed with 0. stand_in_nvml_calls reports how often the
 * library was started and shut down since it was loaded. */
#include <stdlib.h>
#include <string.h>

typedef int nvmlReturn_t;
typedef struct stand_in_device* nvmlDevice_t;

enum {
  kSuccess = 0,
  kUninitialized = 1,
  kInvalidArgument = 2,
  kNotFound = 6,
  kVersionMismatch = 25,
  kUnknown = 999
};

typedef struct {
  unsigned int gpu;
  unsigned int memory;
} nvmlUtilization_t;

typedef struct {
  unsigned int version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
} nvmlMemory_v2_t;

static struct stand_in_device {
  int unused;
} the_device;
static int initialised;
static int inits;
static int shutdowns;

static int fails(const char* call) {
  const char* list = getenv("STAND_IN_NVML_FAIL");
  if (list == NULL) return 0;
  const size_t length = strlen(call);
  for (const char* at = list; (at = strstr(at, call)) != NULL; at += length) {
    const int starts = at == list || at[-1] == ',';
    const int ends = at[length] == '\0' || at[length] == ',';
    if (starts && ends) return 1;
  }
  return 0;
}

void stand_in_nvml_calls(int* init_count, int* shutdown_count) {
  *init_count = inits;
  *shutdown_count = shutdowns;
}

nvmlReturn_t nvmlInit_v2(void) {
  if (fails("init")) return kUnknown;
  ++inits;
  initialised = 1;
  return kSuccess;
}

nvmlReturn_t nvmlShutdown(void) {
  if (!initialised) return kUninitialized;
  ++shutdowns;
  initialised = 0;
  return kSuccess;
}

nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* count) {
  if (!initialised) return kUninitialized;
  if (count == NULL) return kInvalidArgument;
  if (fails("count")) return kUnknown;
  *count = fails("no_devices") ? 0 : 1;
  return kSuccess;
}

nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvmlDevice_t* device) {
  if (!initialised) return kUninitialized;
  if (device == NULL) return kInvalidArgument;
  if (fails("handle") || fails("no_devices") || index != 0) return kNotFound;
  *device = &the_device;
  return kSuccess;
}

nvmlReturn_t nvmlDeviceGetUtilizationRates(nvmlDevice_t device, nvmlUtilization_t* utilization) {
  if (!initialised) return kUninitialized;
  if (device != &the_device || utilization == NULL) return kInvalidArgument;
  if (fails("utilization")) return kUnknown;
  utilization->gpu = 37;
  utilization->memory = 61;
  return kSuccess;
}

nvmlReturn_t nvmlDeviceGetMemoryInfo_v2(nvmlDevice_t device, nvmlMemory_v2_t* memory) {
  if (!initialised) return kUninitialized;
  if (device != &the_device || memory == NULL) return kInvalidArgument;
  if (memory->version != ((unsigned int)sizeof(nvmlMemory_v2_t) | (2u << 24))) return kVersionMismatch;
  if (fails("memory")) return kUnknown;
  const unsigned long long gib = 1024ULL * 1024 * 1024;
  memory->total = 8 * gib;
  memory->reserved = gib / 4;
  memory->used = 2 * gib;
  memory->free = memory->total - memory->reserved - memory->used;
  return kSuccess;
}

nvmlReturn_t nvmlDeviceGetTemperature(nvmlDevice_t device, int sensor, unsigned int* temperature) {
  if (!initialised) return kUninitialized;
  if (device != &the_device || temperature == NULL || sensor != 0) return kInvalidArgument;
  if (fails("temperature")) return kUnknown;
  *temperature = 72;
  return kSuccess;
}
