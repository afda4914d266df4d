// The ASIO host code of a program: the installed drivers as Windows keeps
// them (HKLM\SOFTWARE\ASIO\<key>, values "CLSID" and "Description"), one of
// them loaded through its CLSID, and the calls the host makes on that one.
#pragma once
#include <iasiodrv.h>

#include <cstdint>
#include <string>
#include <vector>

// Bytes of a driver name as hosts hold it, the terminator included.
constexpr int kAsioDriverNameBytes = 32;

struct ASIODriverInfo {
  int32_t asioVersion;  // the host's
  int32_t driverVersion;
  char name[32];
  char errorMessage[124];
  void* sysRef;  // handed to the driver's init
};

class AsioDrivers {
 public:
  // Reads the list; COM is initialised for the thread when it is not empty.
  AsioDrivers();
  // Closes the current driver.
  ~AsioDrivers();
  AsioDrivers(const AsioDrivers&) = delete;
  AsioDrivers& operator=(const AsioDrivers&) = delete;

  int32_t asioGetNumDev() const { return static_cast<int32_t>(entries_.size()); }
  // Copies up to `max` names, each cut to fit kAsioDriverNameBytes; answers how many.
  int32_t getDriverNames(char** names, int32_t max) const;
  // Makes the named driver the current one (the one loaded before is closed).
  bool loadDriver(const char* name);
  // Releases the current driver when this list loaded it.
  void asioCloseDriver();
  void removeCurrentDriver() { asioCloseDriver(); }

 private:
  struct Entry {
    std::string name;
    CLSID clsid;
  };
  std::vector<Entry> entries_;
  int current_ = -1;
  bool comInitialized_ = false;
};

// On the current driver: init (its name and version read, or its error text
// when init refuses), exit (which closes it) and its control panel.
// ASE_NotPresent without a current driver or when init refuses.
ASIOError ASIOInit(ASIODriverInfo* info);
ASIOError ASIOExit();
ASIOError ASIOControlPanel();

// Where the host code writes its trace lines (none until set).
void AsioSetHostLog(void (*log)(const char* line));
