// A second program of the user-mode world: it joins the machine in
// kestrel-host at the socket given as its argument and uses the named mutex,
// event and file mapping the test's program made. Its exit code names the
// first step that went wrong (0: all went as expected).
#include <windows.h>
#include <w32sim/machine.h>

#include <cstdint>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  w32sim::SetProcessId(0x2000);
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "KV_USB_MONITOR");
  if (mutex == nullptr) return 11;
  if (WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT) return 12;  // the other program owns it
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "KvAs2DsMapping");
  auto* view = static_cast<int32_t*>(mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr);
  if (view == nullptr || view[0] != 1234) return 13;
  view[1] = 5678;
  HANDLE done = OpenEventA(EVENT_ALL_ACCESS, FALSE, "{0b9f7c35-784f-11db-969a-00e08161165f}");
  if (done == nullptr || !SetEvent(done)) return 14;
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "KV_PEER_GO");
  if (go == nullptr || WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) return 15;
  if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 16;  // released by now
  if (!ReleaseMutex(mutex)) return 17;
  if (OpenEventA(SYNCHRONIZE, FALSE, "NoSuchEvent") != nullptr || GetLastError() != ERROR_FILE_NOT_FOUND) return 18;
  UnmapViewOfFile(view);
  for (HANDLE h : {mutex, mapping, done, go}) CloseHandle(h);
  w32sim::UseInProcessMachine();
  return 0;
}
