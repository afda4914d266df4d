// A program that writes one INI key over and over, for the test that kills
// it at random moments: it uses the state folder given as its first argument
// and the INI file named by the second, says "ready PID", then
// "wrote N" after each write of Value=N to [Counter] returns.
#include <windows.h>
#include <ksim/files.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || !ksim::SetStateFolder(argv[1])) return 2;
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  for (unsigned n = 1;; ++n) {
    if (!WritePrivateProfileStringA("Counter", "Value", std::to_string(n).c_str(), argv[2])) return 3;
    std::printf("wrote %u\n", n);
    std::fflush(stdout);
  }
}
