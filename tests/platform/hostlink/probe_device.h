// A small device for the user-mode link's tests: it answers who sent a
// request, maps a ring into the caller, reads the ring back, and signals an
// event by the caller's handle, the way a driver does these things.
#pragma once
#include <wdm.h>

#include <cstdint>

namespace hostlink_test {

constexpr char16_t kProbeDeviceName[] = u"\\Device\\KestrelProbe";
constexpr ULONG kProbeIdentify = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kProbeMap = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kProbeRead = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kProbeSignal = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x903, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The file keeps its mapping past cleanup (a driver that forgets to unmap).
constexpr ULONG kProbeKeepMapping = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x904, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Reads the word the caller left in its output buffer and answers it plus one
// there (a driver of METHOD_NEITHER reads the output buffer, as KS sets do).
constexpr ULONG kProbeIncrement = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x905, METHOD_NEITHER, FILE_ANY_ACCESS);

// Left pending until cancelled (a driver waiting for something that never comes).
constexpr ULONG kProbePend = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x906, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Requests of kProbePend (and of the kinds below) cancelled so far.
int ProbeCancelledRequests();
// Reads the probe holds pending now.
int ProbePendingReads();
// Waits until the probe holds `count` reads pending, each wait for the next
// one bounded by `milliseconds` of the machine's clock; false when none came.
bool WaitForPendingReads(int count, ULONG milliseconds);

// Left pending until a kProbeRelease answers it: its output is the word the
// release carried (4 bytes).
constexpr ULONG kProbeAwait = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x907, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: a word; ends every kProbeAwait pending (on any file) with it.
constexpr ULONG kProbeRelease = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x908, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Input: an event handle of the caller's; the driver resets (clears) it.
constexpr ULONG kProbeReset = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x909, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Reads (buffered I/O) wait for the next write on any file of the device and
// take its bytes, as many as fit; a write with no read waiting is kept for
// the next read (one at a time; a later one replaces it).

struct ProbeIdentity {
  uint32_t ProcessId;
  uint32_t Is32Bit;
  uint32_t RequestorMode;
};
struct ProbeMapAnswer {
  uint64_t UserAddress;
  uint64_t KernelAddress;
};
// The ring's bytes start as (i * 7) & 0xFF, written by the kernel side.
inline uint8_t ProbePattern(size_t i) { return static_cast<uint8_t>(i * 7); }

// Creates the driver and its named device; Remove undoes both, first undoing
// what a file kept mapped (in the process it was mapped in).
void CreateProbeDevice();
void RemoveProbeDevice();

}  // namespace hostlink_test
