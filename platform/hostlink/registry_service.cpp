// The machine's registry for programs of kestrel-host: requests decoded with
// every length bounded, and answered from the one store through the kernel.
#include <hostlink/registry_requests.h>
#include <hostlink/wire.h>
#include <ksim/counted_name.h>
#include <ksim/registry.h>
#include <wdm.h>

#include <cstring>

namespace hostlink {
namespace {

// A body is one of these fixed headers, then the UTF-16 path and name, then the raw data, in that
// order.
constexpr size_t kRequestHeader = sizeof(wire::RegistryRequestBody);
constexpr size_t kAnswerHeader = sizeof(wire::RegistryAnswerBody);

void Append(std::vector<uint8_t>* out, const void* bytes, size_t length) {
  // With nothing to copy, the empty container's data() pointer, which may be null, is not used for
  // arithmetic.
  if (length == 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), p, p + length);
}

std::u16string TextAt(const std::vector<uint8_t>& body, size_t at, size_t characters) {
  std::u16string text(characters, u'\0');
  // Copies 2 bytes per character as they are. Callers have already checked that the body holds
  // them.
  if (characters != 0) std::memcpy(text.data(), body.data() + at, characters * sizeof(char16_t));
  return text;
}

// Only ASCII a–z are folded, so every other character must match exactly.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The path's components after "\Registry"; empty when the path is not a key
// below \Registry\Machine or \Registry\User with sound components.
std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  // The path must begin with a backslash and hold at least one more character.
  if (path.size() < 2 || path.front() != u'\\') return {};
  size_t at = 1;
  // The `<=` lets a trailing backslash yield an empty last part, which is rejected. So
  // "\Registry\Machine\" fails, as does a doubled backslash anywhere.
  while (at <= path.size()) {
    size_t end = path.find(u'\\', at);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(at, end - at);
    // An empty part, a part longer than a key name may be, or an embedded NUL voids the whole
    // path.
    if (part.empty() || part.size() > kMaxRegistryKeyNameCharacters ||
        part.find(u'\0') != std::u16string_view::npos) {
      return {};
    }
    parts.push_back(part);
    at = end + 1;
  }
  // "\Registry\Machine\Software" gives three parts. "Registry", then "Machine" or "User", must
  // lead, in any ASCII case.
  if (parts.size() < 2 || !SameText(parts[0], u"REGISTRY") ||
      !(SameText(parts[1], u"MACHINE") || SameText(parts[1], u"USER"))) {
    return {};
  }
  return parts;
}

using ksim::CountedName;

// A kernel handle on one key, closed with it.
class KeyHandle {
 public:
  ~KeyHandle() {
    // The handle is closed when the KeyHandle leaves scope, so each request opens and closes its
    // own key.
    if (m_Handle != nullptr) ZwClose(m_Handle);
  }
  NTSTATUS Open(std::u16string_view path, ACCESS_MASK access) {
    CountedName name(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name.name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwOpenKey(&m_Handle, access, &attributes);
  }
  // Makes every key of the path that is missing.
  NTSTATUS CreatePath(std::u16string_view path, ACCESS_MASK access, ULONG options, ULONG* disposition) {
    CountedName name(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name.name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ksim::CreateRegistryKeyPath(&m_Handle, access, &attributes, options, disposition);
  }
  HANDLE Get() const { return m_Handle; }

 private:
  HANDLE m_Handle = nullptr;
};

// Queries a record of any size; the record, or the failure. A record that
// grew between asking its size and reading it (another program wrote it
// meanwhile) is asked for again, so the answer is whole or a real failure.
template <typename Query>
NTSTATUS QueryRecord(Query query, std::vector<uint8_t>* record) {
  // The largest record accepted: the largest value and name an answer may carry, plus room for the
  // record's fixed fields.
  constexpr size_t kLargest = kMaxRegistryValueBytes + 2 * kMaxRegistryValueNameCharacters + 64;
  constexpr int kTries = 64;
  // The first try uses 512 bytes. A larger record reports its size through `needed`, and the next
  // try uses that size.
  record->resize(512);
  for (int i = 0; i < kTries; ++i) {
    ULONG needed = 0;
    const NTSTATUS status = query(record->data(), static_cast<ULONG>(record->size()), &needed);
    // Any status other than a too-small buffer ends the loop. On success the record is cut to the
    // length the kernel wrote.
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) {
      if (NT_SUCCESS(status)) record->resize(needed);
      return status;
    }
    // A size beyond any answerable record is refused without allocating it.
    if (needed > kLargest) return STATUS_INSUFFICIENT_RESOURCES;
    record->resize(needed);
  }
  return STATUS_INSUFFICIENT_RESOURCES;  // rewritten larger every time it was read
}

NTSTATUS OpenOrCreate(const RegistryRequest& request, RegistryAnswer* answer) {
  KeyHandle key;
  // Open only shows that the key exists with the access asked. The handle closes on return, and no
  // disposition is set.
  if (request.Create == 0) return key.Open(request.Path, request.Access);
  // Every missing key of the path in one walk, not a walk from the root for each.
  ULONG disposition = REG_OPENED_EXISTING_KEY;
  const NTSTATUS status =
      key.CreatePath(request.Path, request.Access, request.Options & REG_OPTION_VOLATILE, &disposition);
  answer->Disposition = disposition;
  return status;
}

}  // namespace

bool IsRegistryRequest(uint32_t type) {
  return type >= static_cast<uint32_t>(RegistryOperation::OpenKey) &&
         type <= static_cast<uint32_t>(RegistryOperation::QueryKey) && (type & 1) == 0;
}

std::vector<uint8_t> EncodeRegistryRequest(const RegistryRequest& r) {
  // Path and name lengths are counts of characters, the data length a count of bytes. The decoder
  // doubles the first two.
  const wire::RegistryRequestBody body{static_cast<uint32_t>(r.Path.size()), static_cast<uint32_t>(r.Name.size()),
                                       static_cast<uint32_t>(r.Data.size()),  r.Type,
                                       r.Index,  r.Access, r.Create, r.Options};
  std::vector<uint8_t> out = wire::Bytes(body);
  Append(&out, r.Path.data(), r.Path.size() * sizeof(char16_t));
  Append(&out, r.Name.data(), r.Name.size() * sizeof(char16_t));
  Append(&out, r.Data.data(), r.Data.size());
  return out;
}

bool DecodeRegistryRequest(uint32_t type, const std::vector<uint8_t>& body, RegistryRequest* request) {
  wire::RegistryRequestBody header{};
  if (!IsRegistryRequest(type) || !wire::Read(body, &header)) return false;
  // Each length is bounded before it is used, so the sum below stays small.
  if (header.PathLength > kMaxRegistryPathCharacters || header.NameLength > kMaxRegistryValueNameCharacters ||
      header.DataLength > kMaxRegistryValueBytes) {
    return false;
  }
  // The sum is taken in 64 bits and must match exactly. Path 20, name 4 and data 8 give the header
  // plus 40 + 8 + 8 bytes, and any extra byte rejects the request.
  const uint64_t expected = kRequestHeader + 2ull * header.PathLength + 2ull * header.NameLength + header.DataLength;
  if (body.size() != expected) return false;
  request->Operation = static_cast<RegistryOperation>(type);
  request->Path = TextAt(body, kRequestHeader, header.PathLength);
  const size_t nameAt = kRequestHeader + 2 * size_t{header.PathLength};
  request->Name = TextAt(body, nameAt, header.NameLength);
  const size_t dataAt = nameAt + 2 * size_t{header.NameLength};
  // The data runs to the body's end, its length already fixed by the exact-size check.
  request->Data.assign(body.begin() + static_cast<ptrdiff_t>(dataAt), body.end());
  request->Type = header.Type;
  request->Index = header.Index;
  request->Access = header.Access;
  request->Create = header.Create;
  request->Options = header.Options;
  return true;
}

std::vector<uint8_t> EncodeRegistryAnswer(int32_t status, const RegistryAnswer& a) {
  const wire::RegistryAnswerBody body{status,
                                      a.Type,
                                      static_cast<uint32_t>(a.Name.size()),
                                      static_cast<uint32_t>(a.Data.size()),
                                      a.Disposition,
                                      0,
                                      a.LastWrite,
                                      a.Info.SubKeys,
                                      a.Info.MaxNameBytes,
                                      a.Info.MaxClassBytes,
                                      a.Info.Values,
                                      a.Info.MaxValueNameBytes,
                                      a.Info.MaxValueDataBytes};
  std::vector<uint8_t> out = wire::Bytes(body);
  // The same layout as a request: header, then the UTF-16 name, then raw data.
  Append(&out, a.Name.data(), a.Name.size() * sizeof(char16_t));
  Append(&out, a.Data.data(), a.Data.size());
  return out;
}

bool DecodeRegistryAnswer(const std::vector<uint8_t>& body, int32_t* status, RegistryAnswer* answer) {
  wire::RegistryAnswerBody header{};
  if (!wire::Read(body, &header)) return false;
  // Bounded like requests, so a reader never copies more than the limits allow.
  if (header.NameLength > kMaxRegistryValueNameCharacters || header.DataLength > kMaxRegistryValueBytes) return false;
  // An exact size, summed in 64 bits as for requests.
  if (body.size() != kAnswerHeader + 2ull * header.NameLength + header.DataLength) return false;
  *status = header.Status;
  answer->Type = header.Type;
  answer->Name = TextAt(body, kAnswerHeader, header.NameLength);
  // The data starts after the name's 2 bytes per character.
  answer->Data.assign(body.begin() + static_cast<ptrdiff_t>(kAnswerHeader + 2 * size_t{header.NameLength}),
                      body.end());
  answer->Disposition = header.Disposition;
  answer->LastWrite = header.LastWrite;
  answer->Info = {header.SubKeys,           header.MaxNameBytes,     header.MaxClassBytes, header.Values,
                  header.MaxValueNameBytes, header.MaxValueDataBytes};
  return true;
}

int32_t ServeRegistryRequest(const RegistryRequest& request, uint32_t programId, RegistryAnswer* answer) {
  *answer = {};
  // Counted against the program's share of the store, and kept from the machine's own keys.
  ksim::RegistryCallerScope caller(programId);
  const std::vector<std::u16string_view> parts = Components(request.Path);
  // The bounds are checked again, so a request built without DecodeRegistryRequest meets the same
  // limits. An empty parts list means the path was malformed.
  if (parts.empty() || request.Path.size() > kMaxRegistryPathCharacters ||
      request.Name.size() > kMaxRegistryValueNameCharacters || request.Data.size() > kMaxRegistryValueBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  // OpenKey answers only with a status and a disposition. No handle outlives the call.
  if (request.Operation == RegistryOperation::OpenKey) return OpenOrCreate(request, answer);

  KeyHandle key;
  NTSTATUS status = key.Open(request.Path, request.Access);
  if (!NT_SUCCESS(status)) return status;
  // Built for every operation but used only by the value operations.
  CountedName name(request.Name);
  switch (request.Operation) {
    case RegistryOperation::QueryValue: {
      std::vector<uint8_t> record;
      status = QueryRecord(
          [&](PVOID buffer, ULONG length, PULONG needed) {
            return ZwQueryValueKey(key.Get(), &name.name, KeyValuePartialInformation, buffer, length, needed);
          },
          &record);
      if (!NT_SUCCESS(status)) return status;
      const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(record.data());
      // An answer carries at most kMaxRegistryValueBytes, and DecodeRegistryAnswer would reject
      // more.
      if (info->DataLength > kMaxRegistryValueBytes) return STATUS_INSUFFICIENT_RESOURCES;
      answer->Type = info->Type;
      answer->Data.assign(info->Data, info->Data + info->DataLength);
      return STATUS_SUCCESS;
    }
    case RegistryOperation::SetValue:
      // The const_cast only fits the kernel's signature. The data and type are passed on as the
      // program sent them.
      return ZwSetValueKey(key.Get(), &name.name, 0, request.Type, const_cast<uint8_t*>(request.Data.data()),
                           static_cast<ULONG>(request.Data.size()));
    case RegistryOperation::DeleteValue:
      return ZwDeleteValueKey(key.Get(), &name.name);
    case RegistryOperation::DeleteKey:
      // A hive's root stays: \Registry\Machine, \Registry\User and a user's hive.
      if (parts.size() <= 3) return STATUS_ACCESS_DENIED;
      return ZwDeleteKey(key.Get());
    case RegistryOperation::EnumKey: {
      std::vector<uint8_t> record;
      status = QueryRecord(
          [&](PVOID buffer, ULONG length, PULONG needed) {
            // request.Index picks the subkey. A failure from the kernel, such as running past the
            // last subkey, is returned as it is.
            return ZwEnumerateKey(key.Get(), request.Index, KeyBasicInformation, buffer, length, needed);
          },
          &record);
      if (!NT_SUCCESS(status)) return status;
      const auto* info = reinterpret_cast<const KEY_BASIC_INFORMATION*>(record.data());
      // NameLength is in bytes and is turned into characters here.
      if (info->NameLength / sizeof(WCHAR) > kMaxRegistryValueNameCharacters) return STATUS_INSUFFICIENT_RESOURCES;
      answer->Name.assign(info->Name, info->NameLength / sizeof(WCHAR));
      answer->LastWrite = info->LastWriteTime.QuadPart;
      return STATUS_SUCCESS;
    }
    case RegistryOperation::EnumValue: {
      std::vector<uint8_t> record;
      status = QueryRecord(
          [&](PVOID buffer, ULONG length, PULONG needed) {
            return ZwEnumerateValueKey(key.Get(), request.Index, KeyValueFullInformation, buffer, length, needed);
          },
          &record);
      if (!NT_SUCCESS(status)) return status;
      const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(record.data());
      if (info->DataLength > kMaxRegistryValueBytes ||
          info->NameLength / sizeof(WCHAR) > kMaxRegistryValueNameCharacters) {
        return STATUS_INSUFFICIENT_RESOURCES;  // more than an answer carries
      }
      answer->Type = info->Type;
      answer->Name.assign(info->Name, info->NameLength / sizeof(WCHAR));
      // DataOffset counts from the record's start, not from its Name field.
      answer->Data.assign(record.data() + info->DataOffset, record.data() + info->DataOffset + info->DataLength);
      return STATUS_SUCCESS;
    }
    case RegistryOperation::QueryKey: {
      std::vector<uint8_t> record;
      status = QueryRecord(
          [&](PVOID buffer, ULONG length, PULONG needed) {
            return ZwQueryKey(key.Get(), KeyFullInformation, buffer, length, needed);
          },
          &record);
      if (!NT_SUCCESS(status)) return status;
      const auto* info = reinterpret_cast<const KEY_FULL_INFORMATION*>(record.data());
      answer->Info = {info->SubKeys, info->MaxNameLen,      info->MaxClassLen,
                      info->Values,  info->MaxValueNameLen, info->MaxValueDataLen};
      // The kernel's 64-bit last-write time, copied as it is.
      answer->LastWrite = info->LastWriteTime.QuadPart;
      return STATUS_SUCCESS;
    }
    default:
      // Types that IsRegistryRequest accepts but no case handles end here.
      return STATUS_INVALID_PARAMETER;
  }
}

void ServeRegistryMessage(uint32_t type, const std::vector<uint8_t>& body, uint32_t programId, uint32_t* answerType,
                          std::vector<uint8_t>* answer) {
  *answerType = type + 1;
  RegistryRequest request;
  RegistryAnswer result;
  // A body that fails to decode is answered with STATUS_INVALID_PARAMETER. A failed request gets
  // an empty answer, so no partial result is sent.
  const int32_t status =
      DecodeRegistryRequest(type, body, &request) ? ServeRegistryRequest(request, programId, &result) : STATUS_INVALID_PARAMETER;
  *answer = EncodeRegistryAnswer(status, NT_SUCCESS(status) ? result : RegistryAnswer{});
}

}  // namespace hostlink
