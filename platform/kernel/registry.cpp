// The Zw* registry calls: key handles on the machine's one store, with the
// access each handle was opened with checked on every call.
#include <ksim/verifier.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "object_manager.h"
#include "registry_store.h"

namespace {

using ksim::registry::Key;
using ksim::registry::StoreLock;
using ksim::registry::StoreMutex;
using ksim::registry::Value;

// The body of a key object: the key it names (kept alive while open).
struct KeyBody {
  std::shared_ptr<Key> key;
};

void DeleteKeyBody(PVOID body) { static_cast<KeyBody*>(body)->~KeyBody(); }

ACCESS_MASK MapKeyAccess(ACCESS_MASK access) {
  if (access & MAXIMUM_ALLOWED) access |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
  if (access & GENERIC_ALL) access |= KEY_ALL_ACCESS;
  return access & ~(MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                    KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

NTSTATUS InsertKeyHandle(const std::shared_ptr<Key>& key, ACCESS_MASK granted, ULONG attributes, PHANDLE handle) {
  static std::once_flag once;
  std::call_once(once, [] { KiKeyType->Delete = DeleteKeyBody; });
  PVOID body = KiCreateObject(KiKeyType, sizeof(KeyBody));
  if (body == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  new (body) KeyBody{key};
  NTSTATUS status = KiInsertHandle(body, granted, attributes & OBJ_KERNEL_HANDLE, handle);
  ObDereferenceObject(body);
  return status;
}

// The key behind a handle, if the handle grants `needed`.
NTSTATUS ReferenceKey(HANDLE handle, ACCESS_MASK needed, std::shared_ptr<Key>* key,
                      ACCESS_MASK* granted = nullptr) {
  PVOID body = nullptr;
  OBJECT_HANDLE_INFORMATION info{};
  NTSTATUS status = ObReferenceObjectByHandle(handle, 0, KiKeyType, KernelMode, &body, &info);
  if (!NT_SUCCESS(status)) return status;
  *key = static_cast<KeyBody*>(body)->key;
  ObDereferenceObject(body);
  if ((info.GrantedAccess & needed) != needed) {
    key->reset();
    return STATUS_ACCESS_DENIED;
  }
  if (granted) *granted = info.GrantedAccess;
  return STATUS_SUCCESS;
}

// A counted name as a view; false when the counts are inconsistent.
bool NameOf(PCUNICODE_STRING s, std::u16string_view* name) {
  if (s == nullptr) {
    *name = {};
    return true;
  }
  if ((s->Length & 1) != 0 || s->Length > s->MaximumLength || (s->Length != 0 && s->Buffer == nullptr)) return false;
  *name = std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR));
  return true;
}

// ---- Information records ---------------------------------------------------------

class Record {
 public:
  void U32(ULONG v) { Append(&v, sizeof(v)); }
  void I64(LONGLONG v) { Append(&v, sizeof(v)); }
  void Text(std::u16string_view s) { Append(s.data(), s.size() * sizeof(char16_t)); }
  void Bytes(const std::vector<uint8_t>& d) { Append(d.data(), d.size()); }
  void AlignTo(size_t n) { bytes_.resize((bytes_.size() + n - 1) / n * n, 0); }
  size_t size() const { return bytes_.size(); }
  void PatchU32(size_t offset, ULONG v) { std::memcpy(bytes_.data() + offset, &v, sizeof(v)); }

  // Hands the record to the caller: the whole of it when it fits; else, when
  // the fixed part fits, `prefix` bytes of it (the fixed part plus what
  // Windows copies along) with STATUS_BUFFER_OVERFLOW.
  NTSTATUS Deliver(size_t fixed, size_t prefix, PVOID buffer, ULONG length, PULONG resultLength) const {
    if (resultLength == nullptr || (buffer == nullptr && length != 0)) return STATUS_INVALID_PARAMETER;
    *resultLength = static_cast<ULONG>(bytes_.size());
    if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
    if (length < bytes_.size()) {
      std::memcpy(buffer, bytes_.data(), std::min<size_t>(length, prefix));
      return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, bytes_.data(), bytes_.size());
    return STATUS_SUCCESS;
  }

 private:
  void Append(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<uint8_t> bytes_;
};

ULONG Bytes(std::u16string_view s) { return static_cast<ULONG>(s.size() * sizeof(char16_t)); }

NTSTATUS DeliverValue(const Value& v, KEY_VALUE_INFORMATION_CLASS cls, PVOID buffer, ULONG length,
                      PULONG resultLength) {
  Record r;
  const auto dataLength = static_cast<ULONG>(v.data->size());
  switch (cls) {
    case KeyValueBasicInformation:
      r.U32(0);
      r.U32(v.type);
      r.U32(Bytes(v.name));
      r.Text(v.name);
      return r.Deliver(offsetof(KEY_VALUE_BASIC_INFORMATION, Name), r.size(), buffer, length, resultLength);
    case KeyValueFullInformation:
    case KeyValueFullInformationAlign64: {
      r.U32(0);
      r.U32(v.type);
      r.U32(0);  // DataOffset, below
      r.U32(dataLength);
      r.U32(Bytes(v.name));
      r.Text(v.name);
      const size_t prefix = r.size();
      r.AlignTo(8);
      r.PatchU32(8, static_cast<ULONG>(r.size()));
      r.Bytes(*v.data);
      return r.Deliver(offsetof(KEY_VALUE_FULL_INFORMATION, Name), prefix, buffer, length, resultLength);
    }
    case KeyValuePartialInformation:
      r.U32(0);
      r.U32(v.type);
      r.U32(dataLength);
      r.Bytes(*v.data);
      return r.Deliver(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data),
                       buffer, length, resultLength);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS DeliverKey(const Key& key, KEY_INFORMATION_CLASS cls, PVOID buffer, ULONG length, PULONG resultLength) {
  Record r;
  switch (cls) {
    case KeyBasicInformation:
      r.I64(0);  // LastWriteTime: not kept
      r.U32(0);
      r.U32(Bytes(key.name));
      r.Text(key.name);
      return r.Deliver(offsetof(KEY_BASIC_INFORMATION, Name), r.size(), buffer, length, resultLength);
    case KeyNodeInformation: {
      r.I64(0);
      r.U32(0);
      r.U32(static_cast<ULONG>(offsetof(KEY_NODE_INFORMATION, Name) + Bytes(key.name)));
      r.U32(Bytes(key.className));
      r.U32(Bytes(key.name));
      r.Text(key.name);
      const size_t prefix = r.size();
      r.Text(key.className);
      return r.Deliver(offsetof(KEY_NODE_INFORMATION, Name), prefix, buffer, length, resultLength);
    }
    case KeyFullInformation: {
      ULONG maxName = 0, maxClass = 0, maxValueName = 0, maxValueData = 0;
      for (const auto& [folded, child] : key.subkeys) {
        maxName = std::max(maxName, Bytes(child->name));
        maxClass = std::max(maxClass, Bytes(child->className));
      }
      for (const Value& v : *key.values) {
        maxValueName = std::max(maxValueName, Bytes(v.name));
        maxValueData = std::max(maxValueData, static_cast<ULONG>(v.data->size()));
      }
      r.I64(0);
      r.U32(0);
      r.U32(offsetof(KEY_FULL_INFORMATION, Class));
      r.U32(Bytes(key.className));
      r.U32(static_cast<ULONG>(key.subkeys.size()));
      r.U32(maxName);
      r.U32(maxClass);
      r.U32(static_cast<ULONG>(key.values->size()));
      r.U32(maxValueName);
      r.U32(maxValueData);
      const size_t prefix = r.size();
      r.Text(key.className);
      return r.Deliver(offsetof(KEY_FULL_INFORMATION, Class), prefix, buffer, length, resultLength);
    }
    case KeyNameInformation: {
      const std::u16string path = ksim::registry::FullPath(key);
      r.U32(Bytes(path));
      r.Text(path);
      return r.Deliver(offsetof(KEY_NAME_INFORMATION, Name), r.size(), buffer, length, resultLength);
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// What an open makes of the keys its path names that are missing.
enum class Making {
  kNothing,  // ZwOpenKey
  kLast,     // ZwCreateKey: the last key only, its parents must exist
  kPath,     // every key missing on the way, each as ZwCreateKey would make it
};

NTSTATUS OpenOrCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                         Making making, PUNICODE_STRING className, ULONG createOptions, PULONG disposition) {
  const bool create = making != Making::kNothing;
  if (keyHandle == nullptr || objectAttributes == nullptr) return STATUS_INVALID_PARAMETER;
  *keyHandle = nullptr;
  if (create && (createOptions & ~(REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK)) != 0) {
    return STATUS_INVALID_PARAMETER;  // symbolic links are not modelled
  }
  std::u16string_view name, classText;
  if (!NameOf(objectAttributes->ObjectName, &name) || !NameOf(className, &classText)) {
    return STATUS_OBJECT_NAME_INVALID;
  }

  std::shared_ptr<Key> start;
  ACCESS_MASK rootAccess = 0;
  const bool relative = objectAttributes->RootDirectory != nullptr;
  if (relative) {
    NTSTATUS status = ReferenceKey(objectAttributes->RootDirectory, 0, &start, &rootAccess);
    if (!NT_SUCCESS(status)) return status;
    if (!name.empty() && name[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  } else {
    if (name.empty() || name[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    if (!ksim::registry::StripRegistryPrefix(name, &name)) return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::vector<std::u16string_view> components;
  if (!ksim::registry::SplitKeyPath(name, &components)) return STATUS_OBJECT_NAME_INVALID;

  std::shared_ptr<Key> key;
  ULONG result = REG_OPENED_EXISTING_KEY;
  {
    std::lock_guard<StoreLock> lock(StoreMutex());
    if (!relative) start = ksim::registry::Root();
    if (start->deleted) return STATUS_KEY_DELETED;
    key = start;
    for (size_t i = 0; i < components.size(); ++i) {
      std::shared_ptr<Key> next = ksim::registry::FindSubkey(*key, components[i]);
      if (!next) {
        const bool last = i + 1 == components.size();
        if (!create || (!last && making != Making::kPath)) return STATUS_OBJECT_NAME_NOT_FOUND;
        // Only the fixed hives live directly below \REGISTRY; and a program may
        // not make a key where it could never delete it (a hive of its own).
        if (key == ksim::registry::Root()) return STATUS_ACCESS_DENIED;
        if (ksim::registry::CurrentCaller().program && key->parent.lock() == ksim::registry::Root()) {
          return STATUS_ACCESS_DENIED;
        }
        if (relative && (rootAccess & KEY_CREATE_SUB_KEY) == 0) return STATUS_ACCESS_DENIED;
        const bool isVolatile = (createOptions & REG_OPTION_VOLATILE) != 0;
        if (key->isVolatile && !isVolatile) return STATUS_CHILD_MUST_BE_VOLATILE;
        next = ksim::registry::AddSubkey(key, components[i], isVolatile, last ? classText : std::u16string_view{});
        if (!next) return STATUS_INSUFFICIENT_RESOURCES;
        result = REG_CREATED_NEW_KEY;
      }
      key = next;
    }
  }
  NTSTATUS status = InsertKeyHandle(key, MapKeyAccess(desiredAccess), objectAttributes->Attributes, keyHandle);
  if (NT_SUCCESS(status) && disposition != nullptr) *disposition = result;
  return status;
}

}  // namespace

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING className, ULONG createOptions, PULONG disposition) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwCreateKey");
  return OpenOrCreateKey(keyHandle, desiredAccess, objectAttributes, Making::kLast, className, createOptions,
                         disposition);
}

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwOpenKey");
  return OpenOrCreateKey(keyHandle, desiredAccess, objectAttributes, Making::kNothing, nullptr, 0, nullptr);
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwQueryValueKey");
  std::shared_ptr<Key> key;
  NTSTATUS status = ReferenceKey(keyHandle, KEY_QUERY_VALUE, &key);
  if (!NT_SUCCESS(status)) return status;
  std::u16string_view name;
  if (!NameOf(valueName, &name)) return STATUS_INVALID_PARAMETER;
  std::lock_guard<StoreLock> lock(StoreMutex());
  if (key->deleted) return STATUS_KEY_DELETED;
  const Value* v = ksim::registry::FindValue(*key, name);
  if (v == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  return DeliverValue(*v, keyValueInformationClass, keyValueInformation, length, resultLength);
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwSetValueKey");
  std::shared_ptr<Key> key;
  NTSTATUS status = ReferenceKey(keyHandle, KEY_SET_VALUE, &key);
  if (!NT_SUCCESS(status)) return status;
  std::u16string_view name;
  if (!NameOf(valueName, &name) || name.size() > ksim::registry::kMaxValueNameChars ||
      (data == nullptr && dataSize != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (dataSize > ksim::registry::kMaxValueBytes) return STATUS_INSUFFICIENT_RESOURCES;
  std::lock_guard<StoreLock> lock(StoreMutex());
  if (key->deleted) return STATUS_KEY_DELETED;
  return ksim::registry::SetValue(*key, name, type, static_cast<const uint8_t*>(data), dataSize);
}

NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwDeleteValueKey");
  std::shared_ptr<Key> key;
  NTSTATUS status = ReferenceKey(keyHandle, KEY_SET_VALUE, &key);
  if (!NT_SUCCESS(status)) return status;
  std::u16string_view name;
  if (!NameOf(valueName, &name)) return STATUS_INVALID_PARAMETER;
  std::lock_guard<StoreLock> lock(StoreMutex());
  if (key->deleted) return STATUS_KEY_DELETED;
  return ksim::registry::DeleteValue(*key, name) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwDeleteKey(HANDLE keyHandle) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwDeleteKey");
  std::shared_ptr<Key> key;
  NTSTATUS status = ReferenceKey(keyHandle, DELETE, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<StoreLock> lock(StoreMutex());
  if (key->deleted) return STATUS_KEY_DELETED;
  std::shared_ptr<Key> root = ksim::registry::Root();
  if (key == root || key->parent.lock() == root) return STATUS_ACCESS_DENIED;
  // The keys the machine made are not a program's to delete.
  if (key->isProtected && ksim::registry::CurrentCaller().program) return STATUS_ACCESS_DENIED;
  if (!key->subkeys.empty()) return STATUS_CANNOT_DELETE;
  ksim::registry::DetachKey(key);
  return STATUS_SUCCESS;
}

NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwEnumerateKey");
  std::shared_ptr<Key> key;
  NTSTATUS status = ReferenceKey(keyHandle, KEY_ENUMERATE_SUB_KEYS, &key);
  if (!NT_SUCCESS(status)) return status;
  if (keyInformationClass == KeyNameInformation) return STATUS_INVALID_PARAMETER;
  std::lock_guard<StoreLock> lock(StoreMutex());
  if (key->deleted) return STATUS_KEY_DELETED;
  const Key* child = ksim::registry::SubkeyAt(*key, index);
  if (child == nullptr) return STATUS_NO_MORE_ENTRIES;
  return DeliverKey(*child, keyInformationClass, keyInformation, length, resultLength);
}

NTSTATUS ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                             PVOID keyValueInformation, ULONG length, PULONG resultLength) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwEnumerateValueKey");
  std::shared_ptr<Key> key;
  NTSTATUS status = ReferenceKey(keyHandle, KEY_QUERY_VALUE, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<StoreLock> lock(StoreMutex());
  if (key->deleted) return STATUS_KEY_DELETED;
  if (index >= key->values->size()) return STATUS_NO_MORE_ENTRIES;
  return DeliverValue((*key->values)[index], keyValueInformationClass, keyValueInformation, length, resultLength);
}

NTSTATUS ZwQueryKey(HANDLE keyHandle, KEY_INFORMATION_CLASS keyInformationClass, PVOID keyInformation, ULONG length,
                    PULONG resultLength) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwQueryKey");
  std::shared_ptr<Key> key;
  const ACCESS_MASK needed = keyInformationClass == KeyNameInformation ? 0 : KEY_QUERY_VALUE;
  NTSTATUS status = ReferenceKey(keyHandle, needed, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<StoreLock> lock(StoreMutex());
  if (key->deleted) return STATUS_KEY_DELETED;
  return DeliverKey(*key, keyInformationClass, keyInformation, length, resultLength);
}

NTSTATUS ZwFlushKey(HANDLE keyHandle) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwFlushKey");
  std::shared_ptr<Key> key;
  NTSTATUS status = ReferenceKey(keyHandle, 0, &key);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<StoreLock> lock(StoreMutex());
  return key->deleted ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

namespace ksim {

NTSTATUS CreateRegistryKeyPath(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                               ULONG createOptions, PULONG disposition) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwCreateKey");
  return OpenOrCreateKey(keyHandle, desiredAccess, objectAttributes, Making::kPath, nullptr, createOptions,
                         disposition);
}

}  // namespace ksim
