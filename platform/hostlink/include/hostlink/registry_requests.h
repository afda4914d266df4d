// The machine's registry for programs of kestrel-host: a program's Reg* calls
// become these requests, each naming its key by absolute path
// ("\Registry\Machine\...", "\Registry\User\..."), and the host answers them
// from the machine's one store through the kernel's Zw* calls, with the access
// the program's key was opened with. The host keeps no state for a program's
// keys. It trusts no program: lengths are bounded before anything is made of
// them, a path must name a key below \Registry\Machine or \Registry\User with
// non-empty components of at most 255 characters, and a bad request is
// answered with STATUS_INVALID_PARAMETER.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hostlink {

// The message type of each request (its answer is the next type).
enum class RegistryOperation : uint32_t {
  OpenKey = 0x50,      // Access; Create 1 makes missing keys (Options: REG_OPTION_VOLATILE) -> Disposition
  QueryValue = 0x52,   // Name -> Type, Data
  SetValue = 0x54,     // Name, Type, Data
  DeleteValue = 0x56,  // Name
  DeleteKey = 0x58,    // the key itself (no subkeys; never a hive's root)
  EnumKey = 0x5A,      // Index -> Name, LastWrite
  EnumValue = 0x5C,    // Index -> Name, Type, Data
  QueryKey = 0x5E,     // -> Info, LastWrite
};

constexpr size_t kMaxRegistryPathCharacters = 4096;
constexpr size_t kMaxRegistryKeyNameCharacters = 255;
constexpr size_t kMaxRegistryValueNameCharacters = 16383;
constexpr size_t kMaxRegistryValueBytes = 1u << 20;

struct RegistryRequest {
  RegistryOperation Operation = RegistryOperation::OpenKey;
  std::u16string Path;
  std::u16string Name;
  std::vector<uint8_t> Data;
  uint32_t Type = 0;
  uint32_t Index = 0;
  uint32_t Access = 0;  // every operation: the rights the program's key was opened with
  uint32_t Create = 0;
  uint32_t Options = 0;
};

struct RegistryKeyInfo {
  uint32_t SubKeys = 0;
  uint32_t MaxNameBytes = 0;
  uint32_t MaxClassBytes = 0;
  uint32_t Values = 0;
  uint32_t MaxValueNameBytes = 0;
  uint32_t MaxValueDataBytes = 0;
};

struct RegistryAnswer {
  uint32_t Type = 0;
  std::u16string Name;
  std::vector<uint8_t> Data;
  uint32_t Disposition = 0;  // REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY
  int64_t LastWrite = 0;
  RegistryKeyInfo Info;
};

bool IsRegistryRequest(uint32_t type);
// Wire bodies (wire.h's RegistryRequestBody / RegistryAnswerBody and the texts
// and bytes after them). Decoding checks every length against the body and
// the bounds above before it copies anything; false for a malformed body.
std::vector<uint8_t> EncodeRegistryRequest(const RegistryRequest& request);
bool DecodeRegistryRequest(uint32_t type, const std::vector<uint8_t>& body, RegistryRequest* request);
std::vector<uint8_t> EncodeRegistryAnswer(int32_t status, const RegistryAnswer& answer);
bool DecodeRegistryAnswer(const std::vector<uint8_t>& body, int32_t* status, RegistryAnswer* answer);

// The host's side: one request of the program `programId` on the machine's
// store (NTSTATUS). What it stores counts against the program's bounds
// (ksim/registry.h), so the host names a program by its OS process, not by
// the ids its connections claim; the keys the machine made at boot are not
// its to delete.
int32_t ServeRegistryRequest(const RegistryRequest& request, uint32_t programId, RegistryAnswer* answer);
// One message of a program: its answer's type and body.
void ServeRegistryMessage(uint32_t type, const std::vector<uint8_t>& body, uint32_t programId, uint32_t* answerType,
                          std::vector<uint8_t>* answer);

}  // namespace hostlink
