// kestrel-host: the simulated machine as a process of its own. Boots the
// machine, plugs a device of a chip family, starts the driver, runs the clock
// in real time and serves user-mode programs over a unix socket (the
// user-mode link) until it is told to stop (SIGINT, SIGTERM, or end of
// standard input with --stdin-stop). With --record FILE it writes what a
// listener at the device's outputs hears to FILE (device_recorder.h). Prints one "interface PATH" line for each
// audio device interface (the paths programs open), then "ready SOCKET" once
// programs may connect.
#include <hostlink/hostlink.h>
#include <ks.h>
#include <pcsim/portcls.h>
#include <ksim/clock.h>
#include <ksim/usb_hid_functions.h>
#include <ksim/usb_trace_limit.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <unistd.h>
#include <w32sim/machine.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/kestrel-host/device_recorder.h"
#include "tools/kestrel-sim/sim_machine.h"

using namespace kestrel::sim;

namespace {

const char kUsage[] =
    "usage: kestrel-host --socket PATH [--state DIR] [--family NAME] [--usb-ids VVVV:PPPP] [--record FILE.wav]\n"
    "                    [--stdin-stop]\n"
    "  --socket PATH   unix socket the user-mode programs connect to\n"
    "  --state DIR     the machine's state folder, kept between runs: its files and\n"
    "                  its registry (DIR/registry.txt); default: a temporary one\n"
    "  --family NAME   chip family of the plugged device (default r307; 9112-hook: the\n"
    "                  9112 product whose driver allows the hook library)\n"
    "  --usb-ids V:P   the device's USB vendor and product ids (hex), as a maker's\n"
    "                  product on the chip reports them (default: the family's)\n"
    "  --record FILE   write what a listener at the device's outputs hears (its\n"
    "                  volume and mute applied) to FILE, finished when the host stops\n"
    "  --stdin-stop    also stop when standard input ends\n";

int g_signalPipe[2] = {-1, -1};

// The fewest open descriptors with which the host serves the application and
// its monitor copy: the 256 it keeps for itself, and the rest fitted into
// totals whose shares hold each copy's three connections, events and mappings.
constexpr size_t kDescriptorsToServeTheApplication = 512;

// What the simulated bus and device record for tests (every request, every
// sample played, every register and HID report written) grows with each
// stream and request the host serves; here nobody reads it, so the bus keeps
// a few requests and the device's records are dropped as they come.
constexpr size_t kTraceEntries = 64;
constexpr int kRecordDropMilliseconds = 1000;
void DropDeviceRecords(SimMachine& machine) {
  ksim::usb::SimDevice& device = machine.Device();
  // The render endpoint's blocks go to the recorder, which takes them all.
  for (uint8_t endpoint = 2; endpoint < 16; ++endpoint) device.ClearOut(endpoint);
  device.ClearRegisterWrites();
  if (const std::shared_ptr<ksim::usb::HidFunction> hid = device.Hid()) hid->ClearOutputReports();
}

// The family's device under a maker's own ids.
ksim::usb::DeviceProfile (*g_familyProfile)() = nullptr;
uint16_t g_vendorId = 0, g_productId = 0;
ksim::usb::DeviceProfile ProfileWithIds() {
  ksim::usb::DeviceProfile profile = g_familyProfile();
  if (profile.device.size() >= 12) {
    profile.device[8] = static_cast<uint8_t>(g_vendorId), profile.device[9] = static_cast<uint8_t>(g_vendorId >> 8);
    profile.device[10] = static_cast<uint8_t>(g_productId), profile.device[11] = static_cast<uint8_t>(g_productId >> 8);
  }
  return profile;
}

bool ParseIds(const std::string& text) {
  unsigned vendor = 0, product = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%4x:%4x%c", &vendor, &product, &end) != 2) return false;
  g_vendorId = static_cast<uint16_t>(vendor), g_productId = static_cast<uint16_t>(product);
  return true;
}

void OnSignal(int) { (void)!write(g_signalPipe[1], "x", 1); }

// The 9112 as the product whose driver allows the hook library (its variant
// register says so): the control application's hook switch works on it.
ksim::usb::DeviceProfile HookingChip9112() {
  ksim::usb::Chip9112Options options;
  options.variant = 0x05;
  options.productId = 0x2C5A;
  return ksim::usb::Chip9112Profile(options);
}
const FamilyChoice kHookingFamily{"9112-hook", "9112 product that allows the hook library", HookingChip9112};

const FamilyChoice* FindHostFamily(const std::string& name) {
  return name == kHookingFamily.name ? &kHookingFamily : FindFamily(name);
}

// The state folder is this host's while it runs: a lock file in it, held
// (flock) until the process ends, keeps a second host from loading and
// saving the same registry. Its text is the holder's process id, for the
// message a second host gives.
constexpr char kLockFile[] = "kestrel-host.lock";

bool HoldStateFolder(const std::string& folder, std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string path = folder + "/" + kLockFile;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char holder[32] = {};
    const ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
    holder[n > 0 ? n : 0] = '\0';
    *error = "the state folder " + folder + " is in use by another kestrel-host" +
             (holder[0] != '\0' ? " (process " + std::string(holder) + ")" : std::string()) +
             "; stop it first or give another --state";
    close(fd);
    return false;
  }
  const std::string pid = std::to_string(getpid());
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds all the same; only the message of a second host lacks the id.
  }
  return true;  // the descriptor stays open, and the lock with it, for the host's life
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath;
  std::string familyName = "r307";
  std::string stateFolder;
  bool stdinStop = false;
  bool ownIds = false;
  std::string recordPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      socketPath = argv[++i];
    } else if (arg == "--state" && i + 1 < argc) {
      stateFolder = argv[++i];
    } else if (arg == "--family" && i + 1 < argc) {
      familyName = argv[++i];
    } else if (arg == "--usb-ids" && i + 1 < argc) {
      ownIds = ParseIds(argv[++i]);
      if (!ownIds) {
        std::fprintf(stderr, "kestrel-host: --usb-ids takes VVVV:PPPP in hex\n");
        return 2;
      }
    } else if (arg == "--record" && i + 1 < argc) {
      recordPath = argv[++i];
    } else if (arg == "--stdin-stop") {
      stdinStop = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kestrel-host: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  const FamilyChoice* family = FindHostFamily(familyName);
  if (socketPath.empty() || family == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  FamilyChoice plugged = *family;
  if (ownIds) {
    g_familyProfile = family->profile;
    plugged.profile = ProfileWithIds;
  }
  // A program's descriptor that breaks under a write fails that write, never the host.
  signal(SIGPIPE, SIG_IGN);
  // Every descriptor the system allows: what the host grants programs is
  // fitted to it. With too few it would start and serve no one.
  const size_t descriptors = hostlink::RaiseDescriptorLimit();
  if (descriptors < kDescriptorsToServeTheApplication) {
    std::fprintf(stderr,
                 "kestrel-host: %zu open descriptors leave no room for the application and its monitor; "
                 "it needs at least %zu (ulimit -n)\n",
                 descriptors, kDescriptorsToServeTheApplication);
    return 1;
  }
  // Large blocks (programs' bodies, queues) are mapped apart and unmapped
  // when freed. Left to itself the allocator raises that threshold to the
  // largest block freed so far, and then keeps what later ones leave in the
  // threads' arenas, where no trim reaches it.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  std::string error;
  if (!stateFolder.empty() && !HoldStateFolder(stateFolder, &error)) {
    std::fprintf(stderr, "kestrel-host: %s\n", error.c_str());
    return 1;
  }
  ksim::usb::SetTraceLimit(kTraceEntries);
  SimMachine machine;
  if (!machine.Boot(stateFolder, &error) || !machine.PlugAndStart(plugged, &error)) {
    std::fprintf(stderr, "kestrel-host: %s\n", error.c_str());
    return 1;
  }
  // Paced: a host busy with other work slows the machine's clock rather than
  // making its driver miss the bus's frames.
  ksim::SetClockMode(ksim::ClockMode::RealTime, 1.0, true);
  w32sim::ServeProgramAudio();
  hostlink::Status status = 0;
  auto server = hostlink::HostServer::Listen(socketPath, &status, hostlink::FitToDescriptors({}, descriptors));
  if (!server) {
    std::fprintf(stderr, "kestrel-host: cannot listen at %s (status 0x%08x)\n", socketPath.c_str(),
                 static_cast<unsigned>(status));
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    machine.Shutdown();
    return 1;
  }

  if (pipe(g_signalPipe) != 0) return 1;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(KSCATEGORY_AUDIO)) {
    std::printf("interface %s\n", std::string(i.SymbolicLink.begin(), i.SymbolicLink.end()).c_str());
  }
  std::printf("ready %s\n", socketPath.c_str());
  std::fflush(stdout);

  // The render endpoint's blocks are taken as they come even when nobody
  // records them, so the host's memory does not grow with the time it plays.
  kestrel::host::DeviceRecorder recorder(machine, recordPath);
  const int takeEveryMs = recordPath.empty() ? kRecordDropMilliseconds : 50;
  pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  int exitCode = 0;
  for (;;) {
    const int n = poll(fds, stdinStop ? 2 : 1, takeEveryMs);
    if (!recorder.Poll(&error)) {
      std::fprintf(stderr, "kestrel-host: --record: %s\n", error.c_str());
      exitCode = 1;
      break;
    }
    DropDeviceRecords(machine);
    if (n <= 0) continue;
    if (fds[0].revents != 0) break;
    if (stdinStop && fds[1].revents != 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) break;
    }
  }
  server->Stop();
  ksim::SetClockMode(ksim::ClockMode::Stepped);
  if (!recorder.Finish(&error)) {
    std::fprintf(stderr, "kestrel-host: --record: %s\n", error.c_str());
    exitCode = 1;
  }
  machine.Shutdown();
  return exitCode;
}
