// The machine's registry through the Zw* key calls and the machine
// controls: values byte for byte, short-buffer statuses, access rights,
// relative opens, enumeration, deleted keys, and the text file.
#include <wdm.h>

#include <ksim/files.h>
#include <ksim/handles.h>
#include <ksim/registry.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/registry_store.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/nt_name.h"

namespace {

constexpr std::u16string_view kSoftware = u"\\Registry\\Machine\\Software";
constexpr std::u16string_view kOrvane = u"\\Registry\\Machine\\Software\\Orvane";

using Name = ktest::NtName;

// `prefix` followed by `n` written in `digits` decimal digits: names that
// sort as their numbers do.
std::u16string Numbered(std::u16string_view prefix, uint32_t n, size_t digits) {
  std::u16string name = std::u16string(prefix) + std::u16string(digits, u'0');
  for (size_t i = name.size() - 1; n != 0; --i, n /= 10) name[i] = static_cast<char16_t>(u'0' + n % 10);
  return name;
}

std::vector<uint8_t> Bytes(std::u16string_view units) {
  std::vector<uint8_t> b(units.size() * 2);
  std::memcpy(b.data(), units.data(), b.size());
  return b;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RegistryTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ResetRegistry();
    handles_ = ksim::OpenHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(ksim::OpenHandleCount(), handles_) << "key handles left open";
    KernelTest::TearDown();
  }

  NTSTATUS Create(std::u16string_view path, ACCESS_MASK access, HANDLE* key, ULONG* disposition = nullptr,
                  HANDLE root = nullptr, ULONG options = REG_OPTION_NON_VOLATILE) {
    Name name(path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    ULONG d = 0;
    NTSTATUS status = ZwCreateKey(key, access, &oa, 0, nullptr, options, &d);
    if (disposition) *disposition = d;
    return status;
  }
  NTSTATUS Open(std::u16string_view path, ACCESS_MASK access, HANDLE* key, HANDLE root = nullptr) {
    Name name(path);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    return ZwOpenKey(key, access, &oa);
  }
  static NTSTATUS Set(HANDLE key, std::u16string_view valueName, ULONG type, const std::vector<uint8_t>& data) {
    Name name(valueName);
    return ZwSetValueKey(key, name.get(), 0, type, const_cast<uint8_t*>(data.data()),
                         static_cast<ULONG>(data.size()));
  }
  // A volatile key `name` under `parentPath` holding one value: gone with the machine.
  void MakeVolatileKey(std::u16string_view parentPath, std::u16string_view name) {
    HANDLE parent, key;
    ASSERT_EQ(Open(parentPath, KEY_ALL_ACCESS, &parent), STATUS_SUCCESS);
    ASSERT_EQ(Create(name, KEY_ALL_ACCESS, &key, nullptr, parent, REG_OPTION_VOLATILE), STATUS_SUCCESS);
    ASSERT_EQ(Set(key, u"Gone", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);
    ZwClose(key);
    ZwClose(parent);
  }
  // The value through a partial-information query with a buffer that fits.
  static NTSTATUS Query(HANDLE key, std::u16string_view valueName, ULONG* type, std::vector<uint8_t>* data) {
    Name name(valueName);
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, name.get(), KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL) return status;
    std::vector<uint8_t> buffer(needed);
    status = ZwQueryValueKey(key, name.get(), KeyValuePartialInformation, buffer.data(), needed, &needed);
    if (!NT_SUCCESS(status)) return status;
    KEY_VALUE_PARTIAL_INFORMATION info;
    std::memcpy(&info, buffer.data(), offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
    *type = info.Type;
    data->assign(buffer.begin() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data),
                 buffer.begin() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + info.DataLength);
    return status;
  }

 private:
  size_t handles_ = 0;
};

struct TypedValue {
  const char16_t* name;
  ULONG type;
  std::vector<uint8_t> data;
};

// One value of every kind, with shapes that test the edges: embedded NULs,
// odd lengths, empty data, names outside ASCII.
std::vector<TypedValue> AllKinds() {
  return {
      {u"None", REG_NONE, {}},
      {u"Text", REG_SZ, Bytes(std::u16string_view(u"Orvane Audio Center\0", 20))},
      {u"Path", REG_EXPAND_SZ, Bytes(std::u16string_view(u"%SystemRoot%\\System32\\\"x\"`y\0", 28))},
      {u"Blob", REG_BINARY, {0x00, 0xFF, 0x00, 0x7F, 0x80, 0x0A, 0x0D, 0x22}},
      {u"Level", REG_DWORD, {0x2A, 0x00, 0x00, 0x80}},
      {u"List", REG_MULTI_SZ, Bytes(std::u16string_view(u"one\0two\0\0", 9))},
      {u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xF8}},
      {u"Größe", REG_DWORD_BIG_ENDIAN, {0, 0, 1, 0}},
      {u"Odd", 0x12345, {0xDE, 0xAD, 0xBE}},
      // Not the usual shapes: the store keeps them as they are.
      {u"SzEmbeddedNul", REG_SZ, Bytes(std::u16string_view(u"a\0b\0", 4))},
      {u"SzOddLength", REG_SZ, {'a', 0, 'b'}},
      {u"DwordShort", REG_DWORD, {1, 2}},
      {u"MultiEmpty", REG_MULTI_SZ, Bytes(std::u16string_view(u"\0", 1))},
      {u"MultiHole", REG_MULTI_SZ, Bytes(std::u16string_view(u"a\0\0b\0\0", 6))},
      {u"BinaryEmpty", REG_BINARY, {}},
  };
}

TEST_F(RegistryTest, EveryKindOfValueComesBackByteForByte) {
  HANDLE key;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  for (const TypedValue& v : AllKinds()) ASSERT_EQ(Set(key, v.name, v.type, v.data), STATUS_SUCCESS) << "set";
  for (const TypedValue& v : AllKinds()) {
    SCOPED_TRACE(testing::Message() << "value of type " << v.type);
    ULONG type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Query(key, v.name, &type, &data), STATUS_SUCCESS);
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(data, v.data);
  }
  // Value names are case-insensitive and setting again replaces in place.
  ASSERT_EQ(Set(key, u"LEVEL", REG_DWORD, {7, 0, 0, 0}), STATUS_SUCCESS);
  ULONG type;
  std::vector<uint8_t> data;
  ASSERT_EQ(Query(key, u"level", &type, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(ksim::RegistryValueNames(kOrvane)[4], u"Level") << "the first spelling and place stay";

  // The full record: name, then the data at DataOffset.
  Name name(u"Blob");
  std::vector<uint8_t> buffer(256);
  ULONG length = 0;
  ASSERT_EQ(ZwQueryValueKey(key, name.get(), KeyValueFullInformation, buffer.data(), 256, &length), STATUS_SUCCESS);
  KEY_VALUE_FULL_INFORMATION full;
  std::memcpy(&full, buffer.data(), sizeof(full));
  EXPECT_EQ(full.Type, static_cast<ULONG>(REG_BINARY));
  EXPECT_EQ(full.NameLength, 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + 20), 4), u"Blob");
  EXPECT_GE(full.DataOffset, 28u);
  EXPECT_EQ(full.DataOffset % 8, 0u);
  EXPECT_EQ(length, full.DataOffset + 8);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + full.DataOffset, buffer.begin() + full.DataOffset + 8),
            AllKinds()[3].data);

  Name missing(u"Missing");
  EXPECT_EQ(ZwQueryValueKey(key, missing.get(), KeyValuePartialInformation, buffer.data(), 256, &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwDeleteValueKey(key, missing.get()), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwDeleteValueKey(key, name.get()), STATUS_SUCCESS);
  EXPECT_EQ(ZwQueryValueKey(key, name.get(), KeyValuePartialInformation, buffer.data(), 256, &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(key);
}

TEST_F(RegistryTest, ShortBufferStatusesAndNeededLength) {
  HANDLE key;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  std::vector<uint8_t> aec(40);
  for (size_t i = 0; i < aec.size(); ++i) aec[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(Set(key, u"AECPROP", REG_BINARY, aec), STATUS_SUCCESS);
  Name name(u"AECPROP");

  struct Case {
    ULONG length;
    NTSTATUS status;
  };
  const ULONG needed = 12 + 40;
  for (const Case& c : {Case{0, STATUS_BUFFER_TOO_SMALL}, Case{11, STATUS_BUFFER_TOO_SMALL},
                        Case{12, STATUS_BUFFER_OVERFLOW}, Case{16, STATUS_BUFFER_OVERFLOW},
                        Case{needed - 1, STATUS_BUFFER_OVERFLOW}, Case{needed, STATUS_SUCCESS}}) {
    SCOPED_TRACE(testing::Message() << "buffer of " << c.length << " bytes");
    std::vector<uint8_t> buffer(64, 0xCC);
    ULONG result = 0;
    EXPECT_EQ(ZwQueryValueKey(key, name.get(), KeyValuePartialInformation, c.length ? buffer.data() : nullptr,
                              c.length, &result),
              c.status);
    EXPECT_EQ(result, needed);
    KEY_VALUE_PARTIAL_INFORMATION info;
    std::memcpy(&info, buffer.data(), 12);
    if (c.status != STATUS_BUFFER_TOO_SMALL) {
      EXPECT_EQ(info.Type, static_cast<ULONG>(REG_BINARY)) << "the fixed part is filled in";
      EXPECT_EQ(info.DataLength, 40u);
    }
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 12, buffer.begin() + 52), aec);
    }
    EXPECT_EQ(buffer[needed], 0xCC) << "nothing written past the record";
    if (c.length < needed) {
      EXPECT_EQ(buffer[c.length], 0xCC) << "nothing written past the buffer";
    }
  }

  // The basic record copies what fits of the name.
  std::vector<uint8_t> buffer(64, 0xCC);
  ULONG result = 0;
  EXPECT_EQ(ZwQueryValueKey(key, name.get(), KeyValueBasicInformation, buffer.data(), 16, &result),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(result, 12u + 14u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + 12), 2), u"AE");
  EXPECT_EQ(buffer[16], 0xCC);
  ZwClose(key);
}

enum class Op { Query, Set, DeleteValue, EnumerateKeys, EnumerateValues, QueryKey, CreateSubkey, DeleteKey };

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  ASSERT_TRUE(ksim::SetRegistryDword(kOrvane, u"Level", 5));
  ASSERT_TRUE(ksim::CreateRegistryKey(std::u16string(kOrvane) + u"\\Victim"));
  struct Case {
    ACCESS_MASK access;
    Op op;
    NTSTATUS status;
  };
  const Case cases[] = {
      {KEY_QUERY_VALUE, Op::Set, STATUS_ACCESS_DENIED},
      {KEY_QUERY_VALUE, Op::Query, STATUS_SUCCESS},
      {KEY_QUERY_VALUE, Op::EnumerateKeys, STATUS_ACCESS_DENIED},
      {KEY_SET_VALUE, Op::Query, STATUS_ACCESS_DENIED},
      {KEY_SET_VALUE, Op::Set, STATUS_SUCCESS},
      {KEY_READ, Op::Set, STATUS_ACCESS_DENIED},
      {KEY_READ, Op::DeleteValue, STATUS_ACCESS_DENIED},
      {KEY_READ, Op::EnumerateKeys, STATUS_SUCCESS},
      {KEY_READ, Op::EnumerateValues, STATUS_SUCCESS},
      {KEY_READ, Op::QueryKey, STATUS_SUCCESS},
      {KEY_READ, Op::CreateSubkey, STATUS_ACCESS_DENIED},
      {KEY_READ, Op::DeleteKey, STATUS_ACCESS_DENIED},
      {KEY_ENUMERATE_SUB_KEYS, Op::EnumerateValues, STATUS_ACCESS_DENIED},
      {KEY_CREATE_SUB_KEY, Op::CreateSubkey, STATUS_SUCCESS},
      {KEY_WRITE, Op::Set, STATUS_SUCCESS},
      {KEY_WRITE, Op::Query, STATUS_ACCESS_DENIED},
      {GENERIC_READ, Op::Query, STATUS_SUCCESS},
      {GENERIC_READ, Op::Set, STATUS_ACCESS_DENIED},
      {GENERIC_WRITE, Op::Set, STATUS_SUCCESS},
      {KEY_ALL_ACCESS, Op::DeleteValue, STATUS_SUCCESS},
      {KEY_ALL_ACCESS, Op::DeleteKey, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ksim::SetRegistryDword(kOrvane, u"Level", 5);
    ksim::CreateRegistryKey(std::u16string(kOrvane) + u"\\Victim");
    const bool onVictim = c.op == Op::DeleteKey;
    HANDLE key;
    ASSERT_EQ(Open(onVictim ? std::u16string(kOrvane) + u"\\Victim" : std::u16string(kOrvane), c.access, &key),
              STATUS_SUCCESS);
    Name name(u"Level");
    std::vector<uint8_t> buffer(128);
    ULONG length;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    switch (c.op) {
      case Op::Query:
        status = ZwQueryValueKey(key, name.get(), KeyValuePartialInformation, buffer.data(), 128, &length);
        break;
      case Op::Set: status = Set(key, u"Level", REG_DWORD, {1, 0, 0, 0}); break;
      case Op::DeleteValue: status = ZwDeleteValueKey(key, name.get()); break;
      case Op::EnumerateKeys: status = ZwEnumerateKey(key, 0, KeyBasicInformation, buffer.data(), 128, &length); break;
      case Op::EnumerateValues:
        status = ZwEnumerateValueKey(key, 0, KeyValueBasicInformation, buffer.data(), 128, &length);
        break;
      case Op::QueryKey: status = ZwQueryKey(key, KeyFullInformation, buffer.data(), 128, &length); break;
      case Op::CreateSubkey: {
        HANDLE sub;
        status = Create(u"NewSub", KEY_READ, &sub, nullptr, key);
        if (NT_SUCCESS(status)) ZwClose(sub);
        ksim::DeleteRegistryKey(std::u16string(kOrvane) + u"\\NewSub");
        break;
      }
      case Op::DeleteKey: status = ZwDeleteKey(key); break;
    }
    EXPECT_EQ(status, c.status);
    ZwClose(key);
  }
  // What a query-only key refused did not happen.
  EXPECT_EQ(ksim::GetRegistryDword(kOrvane, u"Level"), 5u);
}

TEST_F(RegistryTest, CreateOpenAndRelativeNames) {
  HANDLE orvane, again, settings, reopened;
  ULONG disposition = 0;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &orvane, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Create(u"\\REGISTRY\\machine\\SOFTWARE\\orvane", KEY_READ, &again, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY)) << "names are case-insensitive";
  EXPECT_EQ(ksim::RegistrySubkeyNames(kSoftware), std::vector<std::u16string>{u"Orvane"}) << "first spelling kept";

  // A subkey below an open key, as the driver makes its "Settings" key.
  ASSERT_EQ(Create(u"Settings", KEY_ALL_ACCESS, &settings, &disposition, orvane), STATUS_SUCCESS);
  EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Set(settings, u"NeoParam", REG_BINARY, {1, 2, 3}), STATUS_SUCCESS);
  ASSERT_TRUE(ksim::GetRegistryValue(std::u16string(kOrvane) + u"\\SETTINGS", u"neoparam").has_value());
  ASSERT_EQ(Open(u"", KEY_QUERY_VALUE, &reopened, settings), STATUS_SUCCESS) << "an empty name reopens the root";
  ULONG type;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(reopened, u"NeoParam", &type, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));

  // The full name of a key, as stored.
  std::vector<uint8_t> buffer(256);
  ULONG length;
  ASSERT_EQ(ZwQueryKey(reopened, KeyNameInformation, buffer.data(), 256, &length), STATUS_SUCCESS);
  ULONG nameLength;
  std::memcpy(&nameLength, buffer.data(), 4);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + 4), nameLength / 2),
            u"\\REGISTRY\\MACHINE\\SOFTWARE\\Orvane\\Settings");

  struct Bad {
    std::u16string_view path;
    bool relative;
    NTSTATUS status;
  };
  const Bad bad[] = {
      {u"\\Registry\\Machine\\Software\\Missing", false, STATUS_OBJECT_NAME_NOT_FOUND},
      {u"Software\\Orvane", false, STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"\\Registry\\Machine\\\\Software", false, STATUS_OBJECT_NAME_INVALID},
      {u"\\Registry\\Machine\\Software\\", false, STATUS_OBJECT_NAME_INVALID},
      {u"\\Elsewhere\\Key", false, STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Settings", true, STATUS_OBJECT_PATH_SYNTAX_BAD},
      {u"Missing", true, STATUS_OBJECT_NAME_NOT_FOUND},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(testing::Message() << "case " << (&b - bad));
    HANDLE h = nullptr;
    EXPECT_EQ(Open(b.path, KEY_READ, &h, b.relative ? orvane : nullptr), b.status);
    EXPECT_EQ(h, nullptr);
  }
  // ZwCreateKey makes only the last component; new keys never go directly below \REGISTRY.
  HANDLE h = nullptr;
  EXPECT_EQ(Create(u"\\Registry\\Machine\\Software\\A\\B", KEY_ALL_ACCESS, &h), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_FALSE(ksim::RegistryKeyExists(u"\\Registry\\Machine\\Software\\A"));
  EXPECT_EQ(Create(u"\\Registry\\Hive", KEY_ALL_ACCESS, &h), STATUS_ACCESS_DENIED);
  // A volatile key holds only volatile keys.
  HANDLE vol, sub;
  ASSERT_EQ(Create(u"Session", KEY_ALL_ACCESS, &vol, nullptr, orvane, REG_OPTION_VOLATILE), STATUS_SUCCESS);
  EXPECT_EQ(Create(u"Lasting", KEY_ALL_ACCESS, &sub, nullptr, vol), STATUS_CHILD_MUST_BE_VOLATILE);
  ASSERT_EQ(Create(u"Passing", KEY_ALL_ACCESS, &sub, nullptr, vol, REG_OPTION_VOLATILE), STATUS_SUCCESS);

  for (HANDLE k : {orvane, again, settings, reopened, vol, sub}) EXPECT_EQ(ZwClose(k), STATUS_SUCCESS);
}

TEST_F(RegistryTest, EnumeratesSubkeysByNameAndValuesInOrderSet) {
  HANDLE key;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  for (const char16_t* sub : {u"beta", u"Alpha", u"gamma"}) {
    HANDLE h;
    ASSERT_EQ(Create(sub, KEY_READ, &h, nullptr, key), STATUS_SUCCESS);
    ZwClose(h);
  }
  for (const char16_t* value : {u"Zed", u"Ayy", u"Emm"}) ASSERT_EQ(Set(key, value, REG_DWORD, {1, 0, 0, 0}), 0);

  std::vector<std::u16string> keys, values;
  std::vector<uint8_t> buffer(256);
  ULONG length;
  for (ULONG i = 0;; ++i) {
    NTSTATUS status = ZwEnumerateKey(key, i, KeyBasicInformation, buffer.data(), 256, &length);
    if (status == STATUS_NO_MORE_ENTRIES) break;
    ASSERT_EQ(status, STATUS_SUCCESS);
    ULONG nameLength;
    std::memcpy(&nameLength, buffer.data() + offsetof(KEY_BASIC_INFORMATION, NameLength), 4);
    keys.emplace_back(reinterpret_cast<const char16_t*>(buffer.data() + 16), nameLength / 2);
  }
  for (ULONG i = 0;; ++i) {
    NTSTATUS status = ZwEnumerateValueKey(key, i, KeyValueBasicInformation, buffer.data(), 256, &length);
    if (status == STATUS_NO_MORE_ENTRIES) break;
    ASSERT_EQ(status, STATUS_SUCCESS);
    ULONG nameLength;
    std::memcpy(&nameLength, buffer.data() + 8, 4);
    values.emplace_back(reinterpret_cast<const char16_t*>(buffer.data() + 12), nameLength / 2);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"Zed", u"Ayy", u"Emm"}));

  ASSERT_EQ(ZwQueryKey(key, KeyFullInformation, buffer.data(), 256, &length), STATUS_SUCCESS);
  KEY_FULL_INFORMATION full;
  std::memcpy(&full, buffer.data(), offsetof(KEY_FULL_INFORMATION, Class));
  EXPECT_EQ(full.SubKeys, 3u);
  EXPECT_EQ(full.Values, 3u);
  EXPECT_EQ(full.MaxNameLen, 10u);  // "gamma" / "Alpha"
  EXPECT_EQ(full.MaxValueDataLen, 4u);
  EXPECT_EQ(ZwQueryKey(key, KeyFullInformation, buffer.data(), 43, &length), STATUS_BUFFER_TOO_SMALL);
  ZwClose(key);
}

TEST_F(RegistryTest, DeletedKeysFailCleanly) {
  HANDLE parent, first, second;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &parent), STATUS_SUCCESS);
  ASSERT_EQ(Create(u"Doomed", KEY_ALL_ACCESS, &first, nullptr, parent), STATUS_SUCCESS);
  ASSERT_EQ(Open(std::u16string(kOrvane) + u"\\doomed", KEY_ALL_ACCESS, &second), STATUS_SUCCESS);
  ASSERT_EQ(Set(second, u"v", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS);

  EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE) << "a key with subkeys stays";
  ASSERT_EQ(ZwDeleteKey(first), STATUS_SUCCESS);
  ULONG type;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(second, u"v", &type, &data), STATUS_KEY_DELETED);
  EXPECT_EQ(Set(second, u"v", REG_DWORD, {2, 0, 0, 0}), STATUS_KEY_DELETED);
  EXPECT_EQ(ZwDeleteKey(second), STATUS_KEY_DELETED);
  HANDLE h = nullptr;
  EXPECT_EQ(Create(u"Child", KEY_ALL_ACCESS, &h, nullptr, second), STATUS_KEY_DELETED);
  EXPECT_EQ(Open(std::u16string(kOrvane) + u"\\Doomed", KEY_READ, &h), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwClose(first), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(second), STATUS_SUCCESS);

  // A reset store leaves the old handles pointing at nothing.
  ksim::ResetRegistry();
  EXPECT_EQ(ZwFlushKey(parent), STATUS_KEY_DELETED);
  EXPECT_EQ(ZwClose(parent), STATUS_SUCCESS);
  HANDLE software;
  ASSERT_EQ(Open(kSoftware, KEY_READ, &software), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(software), STATUS_ACCESS_DENIED) << "no DELETE right";
  EXPECT_EQ(ZwFlushKey(software), STATUS_SUCCESS);
  ZwClose(software);
  EXPECT_EQ(ZwFlushKey(software), STATUS_INVALID_HANDLE);
}

TEST_F(RegistryTest, KeyCallsAtDispatchAreCaughtByTheVerifier) {
  ASSERT_TRUE(ksim::SetRegistryDword(kOrvane, u"Level", 1));
  HANDLE key;
  ASSERT_EQ(Open(kOrvane, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  // Each call takes the key and may leave a handle it opened in `opened`.
  const std::vector<std::function<void(HANDLE*)>> calls = {
      [&](HANDLE* opened) { Open(kOrvane, KEY_READ, opened); },
      [&](HANDLE* opened) { Create(u"Sub", KEY_READ, opened, nullptr, key); },
      [&](HANDLE*) { Set(key, u"Level", REG_DWORD, {2, 0, 0, 0}); },
      [&](HANDLE*) {
        ULONG type;
        std::vector<uint8_t> data;
        Query(key, u"Level", &type, &data);
      },
      [&](HANDLE*) { ZwFlushKey(key); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i);
    HANDLE opened = nullptr;
    {
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      calls[i](&opened);
    }
    ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
    if (opened != nullptr) ZwClose(opened);
  }
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    ZwClose(key);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
}

TEST_F(RegistryTest, SaveResetLoadKeepsEveryValueByteForByte) {
  const std::u16string base = std::u16string(kOrvane) + u"\\Ünïcödé 😀 [x] \"q\" `b`";
  const std::u16string userKey = u"\\Registry\\User\\S-1-5-18\\Software\\Orvane";
  for (const TypedValue& v : AllKinds()) ASSERT_TRUE(ksim::SetRegistryValue(base, v.name, v.type, v.data.data(), v.data.size()));
  // Names that only escapes can carry: an embedded NUL, a lone surrogate, control characters, the default value.
  const std::u16string oddNames[] = {std::u16string(u"nul\0inside", 10), u"lone\xD800surrogate", u"tab\there\nline",
                                     u""};
  for (const std::u16string& n : oddNames) ASSERT_TRUE(ksim::SetRegistryDword(base, n, 0xDEADBEEF));
  ASSERT_TRUE(ksim::SetRegistryString(userKey, u"Skin", u"Dark"));
  ASSERT_TRUE(ksim::CreateRegistryKey(std::u16string(kOrvane) + u"\\EmptyKey"));
  // A volatile key does not outlive the machine.
  ASSERT_NO_FATAL_FAILURE(MakeVolatileKey(kOrvane, u"Volatile"));

  const std::string text = ksim::RegistryToText();
  // Readable where the value allows it.
  EXPECT_NE(text.find("\"Level\"=dword:8000002a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Text\"=sz:\"Orvane Audio Center\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"List\"=multi_sz:\"one\",\"two\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"Path\"=expand_sz:\"%SystemRoot%\\System32\\`0022x`0022`0060y\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"Blob\"=binary:00 ff 00 7f 80 0a 0d 22\n"), std::string::npos);
  EXPECT_NE(text.find("\"SzOddLength\"=hex(1):61 00 62\n"), std::string::npos);
  EXPECT_NE(text.find("Ünïcödé 😀"), std::string::npos) << "non-ASCII names stay readable";
  EXPECT_EQ(text.find("Volatile"), std::string::npos);

  const std::string folder = ksim::UseTemporaryStateFolder();
  ASSERT_FALSE(folder.empty());
  const std::string file = folder + "/registry.txt";
  std::string error;
  ASSERT_TRUE(ksim::SaveRegistry(file, &error)) << error;
  ksim::ResetRegistry();
  EXPECT_FALSE(ksim::RegistryKeyExists(base));
  ASSERT_TRUE(ksim::LoadRegistry(file, &error)) << error;
  ksim::RemoveTemporaryStateFolder();

  for (const TypedValue& v : AllKinds()) {
    SCOPED_TRACE(testing::Message() << "value of type " << v.type);
    std::optional<ksim::RegistryValue> back = ksim::GetRegistryValue(base, v.name);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->type, v.type);
    EXPECT_EQ(back->data, v.data);
  }
  for (const std::u16string& n : oddNames) EXPECT_EQ(ksim::GetRegistryDword(base, n), 0xDEADBEEFu);
  EXPECT_EQ(ksim::RegistryValueNames(base).size(), AllKinds().size() + 4) << "nothing added";
  EXPECT_EQ(ksim::GetRegistryString(userKey, u"Skin"), u"Dark");
  EXPECT_TRUE(ksim::RegistryKeyExists(std::u16string(kOrvane) + u"\\EmptyKey"));
  EXPECT_FALSE(ksim::RegistryKeyExists(std::u16string(kOrvane) + u"\\Volatile"));
  EXPECT_EQ(ksim::RegistryToText(), text) << "a second trip changes nothing";

  // The kernel side sees the loaded values through its handles.
  HANDLE key;
  ASSERT_EQ(Open(base, KEY_READ, &key), STATUS_SUCCESS);
  ULONG type;
  std::vector<uint8_t> data;
  ASSERT_EQ(Query(key, u"Blob", &type, &data), STATUS_SUCCESS);
  EXPECT_EQ(data, AllKinds()[3].data);
  ZwClose(key);
}

TEST_F(RegistryTest, LoadRefusesBrokenTextAndKeepsTheStore) {
  ASSERT_TRUE(ksim::SetRegistryDword(kOrvane, u"Keep", 1));
  const std::string header = "; Kestrel registry 1\n";
  struct Case {
    std::string text;
    const char* where;
  };
  const Case cases[] = {
      {"[\\REGISTRY\\MACHINE\\X]\n", "line 1"},
      {header + "\"v\"=dword:1\n", "line 2"},
      {header + "[\\REGISTRY\\MACHINE\\X]\n\"v\"=dword:123456789\n", "line 3"},
      {header + "[\\REGISTRY\\MACHINE\\X]\n\"v\"=binary:0g\n", "line 3"},
      {header + "[\\REGISTRY\\MACHINE\\X]\n\"v\"=sz:\"open\n", "line 3"},
      {header + "[\\REGISTRY\\MACHINE\\X]\n\"v\"=float:1\n", "line 3"},
      {header + "[\\REGISTRY\\MACHINE\\X]\n\"v\"=multi_sz:\"a\",\"\"\n", "line 3"},
      {header + "[\\REGISTRY\\MACHINE\\X]\n\"v\"=hex(4294967296):00\n", "line 3"},
      {header + "[\\REGISTRY\\MACHINE\\X]\n\"v\"=dword:1\n\"V\"=dword:2\n", "line 4"},
      {header + "[\\REGISTRY\\ELSEWHERE\\X]\n", "line 2"},
      {header + "[\\REGISTRY\\MACHINE\\\\X]\n", "line 2"},
      {header + "[\\REGISTRY\\MACHINE\\X`00zz]\n", "line 2"},
      {header + "[\\REGISTRY\\MACHINE\\X\xff]\n", "line 2"},
      {header + "junk\n", "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ksim::RegistryFromText(c.text, &error));
    EXPECT_NE(error.find(c.where), std::string::npos) << error;
  }
  EXPECT_EQ(ksim::GetRegistryDword(kOrvane, u"Keep"), 1u) << "a failed load leaves the store alone";
  std::string error;
  EXPECT_FALSE(ksim::LoadRegistry("/nonexistent/kestrel/registry.txt", &error));

  // Hand-written text: short numbers, CRLF line ends, comments, spacing, a
  // key before its parent, and a key named twice (a value set again takes
  // the later data).
  ASSERT_TRUE(ksim::RegistryFromText(header +
                                         "; settings\r\n\r\n[\\Registry\\Machine\\Software\\Hand\\Child]\r\n"
                                         "[\\Registry\\Machine\\Software\\Hand]\r\n"
                                         "\"n\" = dword:1\r\n\"b\"=binary:0102,03\r\n"
                                         "[\\REGISTRY\\MACHINE\\SOFTWARE\\HAND]\r\n\"N\"=dword:2a\r\n",
                                     &error))
      << error;
  EXPECT_EQ(ksim::GetRegistryDword(u"\\Registry\\Machine\\Software\\Hand", u"n"), 42u);
  EXPECT_EQ(ksim::RegistryValueNames(u"\\Registry\\Machine\\Software\\Hand"),
            (std::vector<std::u16string>{u"n", u"b"}));
  EXPECT_TRUE(ksim::RegistryKeyExists(u"\\Registry\\Machine\\Software\\Hand\\Child"));
  EXPECT_EQ(ksim::GetRegistryValue(u"\\Registry\\Machine\\Software\\Hand", u"b")->data,
            (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ksim::RegistryKeyExists(kOrvane)) << "a load replaces the store";
}

// A saved file ends with its length and checksum: one cut short at any
// byte, or changed in one, is refused whole, and a machine that keeps its
// registry there starts from its defaults rather than from half a hive.
TEST_F(RegistryTest, ASavedFileCutShortAnywhereIsRefusedAndTheMachineStartsFromItsDefaults) {
  const std::u16string user = std::u16string(u"\\Registry\\User\\") + ksim::kCurrentUserSid + u"\\Software\\Orvane";
  ASSERT_TRUE(ksim::SetRegistryDword(kOrvane, u"Level", 7));
  ASSERT_TRUE(ksim::SetRegistryString(user, u"Skin", u"Dark"));
  ASSERT_TRUE(ksim::SetRegistryString(kOrvane, u"Last", u"the last value of the file"));
  const std::string folder = ksim::UseTemporaryStateFolder();
  ASSERT_FALSE(folder.empty());
  const std::string file = folder + "/registry.txt";
  ASSERT_TRUE(ksim::SaveRegistry(file));
  std::ifstream in(file, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 100u);

  ksim::ResetRegistry();
  ASSERT_TRUE(ksim::SetRegistryDword(kOrvane, u"Sentinel", 1));
  const std::string before = ksim::RegistryToText();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    ASSERT_FALSE(ksim::RegistryFromText(whole.substr(0, cut))) << "cut at byte " << cut;
  }
  for (size_t at = 0; at < whole.size(); at += 7) {
    std::string changed = whole;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    ASSERT_FALSE(ksim::RegistryFromText(changed)) << "byte " << at << " changed";
  }
  EXPECT_EQ(ksim::RegistryToText(), before) << "nothing refused reached the store";
  ASSERT_TRUE(ksim::RegistryFromText(whole));
  EXPECT_EQ(ksim::GetRegistryString(user, u"Skin"), u"Dark");

  // The machine's boot: a file cut in the middle of its last value.
  const std::string cut = whole.substr(0, whole.find("the last value") + 8);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;
  std::string why;
  EXPECT_FALSE(ksim::KeepRegistryIn(file, &why));
  EXPECT_NE(why.find("cut short"), std::string::npos) << why;
  EXPECT_FALSE(ksim::RegistryKeyExists(kOrvane)) << "nothing of the cut file";
  EXPECT_FALSE(ksim::RegistryKeyExists(user));
  EXPECT_TRUE(ksim::RegistryKeyExists(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services"));
  EXPECT_EQ(ReadFile(file + ".damaged"), cut) << "kept for a person to look at";
  EXPECT_TRUE(ksim::StopKeepingRegistry());
  EXPECT_TRUE(ksim::LoadRegistry(file)) << "shutdown wrote a whole file";

  // A second damaged file at a later boot is set aside beside the first.
  const std::string second = whole.substr(0, whole.size() / 2);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << second;
  EXPECT_FALSE(ksim::KeepRegistryIn(file, &why));
  EXPECT_TRUE(ksim::StopKeepingRegistry());
  EXPECT_EQ(ReadFile(file + ".damaged"), cut) << "the older copy stays";
  EXPECT_EQ(ReadFile(file + ".damaged.1"), second);
  ksim::RemoveTemporaryStateFolder();
}

// The files earlier hosts saved ("2": every key line a whole path, with the
// end line) and hand-written ones ("1") load as they did; a "2" file is still
// refused when changed.
TEST_F(RegistryTest, FilesOfEarlierVersionsStillLoad) {
  const auto crc32 = [](const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char b : bytes) {
      crc ^= static_cast<uint8_t>(b);
      for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
  };
  const std::string keys =
      "\n[\\REGISTRY\\MACHINE\\SOFTWARE\\Orvane]\n\"Level\"=dword:00000007\n"
      "\n[\\REGISTRY\\MACHINE\\SOFTWARE\\Orvane\\Deep\\Er]\n\"Skin\"=sz:\"Dark\"\n";
  const std::string two = "; Kestrel registry 2\n" + keys;
  char end[64];
  std::snprintf(end, sizeof end, "; end %zu %08x\n", two.size(), static_cast<unsigned>(crc32(two)));
  const struct {
    const char* what;
    std::string text;
  } files[] = {{"version 1", "; Kestrel registry 1\n" + keys}, {"version 2", two + end}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    ksim::ResetRegistry();
    std::string error;
    ASSERT_TRUE(ksim::RegistryFromText(f.text, &error)) << error;
    EXPECT_EQ(ksim::GetRegistryDword(kOrvane, u"Level"), 7u);
    EXPECT_EQ(ksim::GetRegistryString(std::u16string(kOrvane) + u"\\Deep\\Er", u"Skin"), u"Dark");
    // Saved again in today's form, it reads back the same.
    const std::string saved = ksim::RegistryToText();
    EXPECT_EQ(saved.rfind("; Kestrel registry 3\n", 0), 0u);
    ksim::ResetRegistry();
    ASSERT_TRUE(ksim::RegistryFromText(saved, &error)) << error;
    EXPECT_EQ(ksim::RegistryToText(), saved);
  }
  std::string changed = two + end;
  changed[changed.find("00000007") + 7] = '8';
  EXPECT_FALSE(ksim::RegistryFromText(changed)) << "a saved file of version 2 is still checked";
  // Key lines by depth are today's saved form only: in a hand-written file they are no key.
  EXPECT_FALSE(ksim::RegistryFromText("; Kestrel registry 1\n[1:MACHINE]\n"));
  ksim::ResetRegistry();
}

// The file grows with what the store holds, however deep its keys go: a
// chain of keys with the longest names, each written once.
TEST_F(RegistryTest, TheFileGrowsWithTheStoreNotWithTheDepthOfItsKeys) {
  constexpr int kDepth = 400;
  const std::u16string name(255, u'k');
  std::u16string path(kSoftware);
  for (int i = 0; i < kDepth; ++i) path += u"\\" + name;
  ASSERT_TRUE(ksim::CreateRegistryKey(path));
  ASSERT_TRUE(ksim::SetRegistryDword(path, u"Bottom", 1));
  const std::string text = ksim::RegistryToText();
  // What the chain is charged in the store: 96 bytes a key and its name's.
  const size_t charged = kDepth * (96 + 2 * name.size());
  EXPECT_LT(text.size(), charged) << "the file holds each key's name once";
  ksim::ResetRegistry();
  std::string error;
  ASSERT_TRUE(ksim::RegistryFromText(text, &error)) << error;
  EXPECT_EQ(ksim::GetRegistryDword(path, u"Bottom"), 1u);
  ksim::ResetRegistry();
}

// Whatever the store took loads again whole: a store filled to each of its
// bounds is written out, and loading the text gives the same store.
TEST_F(RegistryTest, AStoreFilledToEachBoundIsSavedAndLoadedWhole) {
  const auto deepChain = [] {
    // Deeper than a program's longest path (4096 characters) reaches.
    std::u16string path(kSoftware);
    for (int i = 0; i < 2100; ++i) path += u"\\d";
    ASSERT_TRUE(ksim::CreateRegistryKey(path));
  };
  const auto allBytes = [] {
    std::vector<uint8_t> data(1u << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 >> 3);
    int values = 0;
    while (ksim::SetRegistryValue(kOrvane,
                                  std::u16string{u'V', static_cast<char16_t>(u'0' + values / 10),
                                                 static_cast<char16_t>(u'0' + values % 10)},
                                  REG_BINARY, data.data(), data.size())) {
      ++values;
    }
    ASSERT_EQ(values, 63);
    // The largest last value that still fits: the store is then full to the byte.
    size_t fits = 0, refused = data.size();
    while (fits + 1 < refused) {
      const size_t size = (fits + refused) / 2;
      (ksim::SetRegistryValue(kOrvane, u"Last", REG_BINARY, data.data(), size) ? fits : refused) = size;
    }
    ASSERT_TRUE(ksim::SetRegistryValue(kOrvane, u"Last", REG_BINARY, data.data(), fits));
    ASSERT_GT(fits, 0u);
  };
  const auto allKeys = [this] {
    HANDLE parent;
    ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &parent), STATUS_SUCCESS);
    int keys = 0;
    for (;; ++keys) {
      HANDLE key;
      if (Create(Numbered(u"", keys, 6), KEY_READ, &key, nullptr, parent) != STATUS_SUCCESS) break;
      ZwClose(key);
    }
    ZwClose(parent);
    ASSERT_EQ(keys, 200000 - 12) << "the root, the keys every store has and Orvane hold the rest";
  };
  const struct {
    const char* what;
    std::function<void()> fill;
  } cases[] = {{"a chain 2100 keys deep", deepChain}, {"64 MiB", allBytes}, {"200,000 keys", allKeys}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ksim::ResetRegistry();
    c.fill();
    ASSERT_FALSE(HasFatalFailure());
    const std::string saved = ksim::RegistryToText();
    ksim::ResetRegistry();
    std::string error;
    EXPECT_TRUE(ksim::RegistryFromText(saved, &error)) << error;
    EXPECT_TRUE(ksim::RegistryToText() == saved) << "the store as it was saved";
  }
  ksim::ResetRegistry();
}

// A save takes the store in a moment; while it formats and writes, every
// registry call goes on. The keeper is held inside its formatting until a
// call made meanwhile is answered.
// A save keeps what it took of each key for the next one; every kind of
// change after a save is in the next, and what it undid is gone.
TEST_F(RegistryTest, EveryChangeAfterASaveIsInTheNext) {
  const std::u16string deep = std::u16string(kOrvane) + u"\\Deep\\Deeper";
  ASSERT_TRUE(ksim::SetRegistryDword(deep, u"Kept", 1));
  ASSERT_TRUE(ksim::SetRegistryDword(deep, u"Changed", 2));
  ASSERT_TRUE(ksim::SetRegistryDword(deep, u"Deleted", 3));
  ASSERT_TRUE(ksim::CreateRegistryKey(deep + u"\\Removed"));
  const struct {
    const char* what;
    std::function<bool()> change;
    const char* present;
    const char* absent;
  } changes[] = {
      {"a value added", [&] { return ksim::SetRegistryDword(deep, u"Added", 4); }, "\"Added\"=dword:00000004", nullptr},
      {"a value changed", [&] { return ksim::SetRegistryDword(deep, u"Changed", 5); }, "\"Changed\"=dword:00000005",
       "\"Changed\"=dword:00000002"},
      {"a value deleted", [&] { return ksim::DeleteRegistryValue(deep, u"Deleted"); }, nullptr, "\"Deleted\""},
      {"a key added", [&] { return ksim::CreateRegistryKey(deep + u"\\Added"); }, ":Added]", nullptr},
      {"a key deleted", [&] { return ksim::DeleteRegistryKey(deep + u"\\Removed"); }, nullptr, ":Removed]"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    (void)ksim::RegistryToText();  // the save before the change
    ASSERT_TRUE(c.change());
    const std::string text = ksim::RegistryToText();
    if (c.present != nullptr) {
      EXPECT_NE(text.find(c.present), std::string::npos) << text;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
    EXPECT_NE(text.find("\"Kept\"=dword:00000001"), std::string::npos) << "what did not change stays";
  }
}

// A save holds the store only to take again the keys a change touched: the
// records and child links it writes do not grow with the number of children
// the changed keys' parents hold.
TEST_F(RegistryTest, ASaveTakesAgainOnlyWhatAChangeTouched) {
  constexpr int kChildren = 20000;
  const std::u16string parent = std::u16string(kOrvane) + u"\\Wide";
  const auto child = [&](int n) { return Numbered(parent + u"\\K", n, 5); };
  for (int n = 0; n < kChildren; ++n) ASSERT_TRUE(ksim::SetRegistryDword(child(n), u"Level", n));
  HANDLE wide;
  ASSERT_EQ(Open(parent, KEY_ALL_ACCESS, &wide), STATUS_SUCCESS);
  const auto work = [] {
    std::lock_guard<ksim::registry::StoreLock> lock(ksim::registry::StoreMutex());
    return ksim::registry::LastSnapshotWorkLocked();
  };
  // The records on the path from the root: \REGISTRY, MACHINE, SOFTWARE, Orvane, Wide.
  constexpr uint64_t kToParent = 5;
  const struct {
    const char* what;
    std::function<bool()> change;
    uint64_t records;
  } changes[] = {
      {"a value of one child set", [&] { return ksim::SetRegistryDword(child(12345), u"Level", 1); }, kToParent + 1},
      {"a child added", [&] { return ksim::CreateRegistryKey(child(12345) + u"a"); }, kToParent + 1},
      {"a child deleted", [&] { return ksim::DeleteRegistryKey(child(7)); }, kToParent},
      {"a value of the parent set", [&] { return ksim::SetRegistryDword(parent, u"Own", 1); }, kToParent},
      {"a volatile child added",
       [&] {
         HANDLE key;
         const bool made = Create(u"Passing", KEY_ALL_ACCESS, &key, nullptr, wide, REG_OPTION_VOLATILE) ==
                           STATUS_SUCCESS;
         if (made) ZwClose(key);
         return made;
       },
       kToParent},
      {"two children changed", [&] {
         return ksim::SetRegistryDword(child(3), u"Level", 2) && ksim::SetRegistryDword(child(19999), u"Level", 2);
       }, kToParent + 2},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    (void)ksim::RegistryToText();  // the save before the change
    ASSERT_TRUE(c.change());
    (void)ksim::RegistryToText();
    const ksim::registry::SnapshotWork done = work();
    EXPECT_EQ(done.records, c.records);
    EXPECT_LT(done.childLinks, kChildren / 20u) << "links written for one change among " << kChildren << " children";
  }
  (void)ksim::RegistryToText();
  EXPECT_EQ(work().records, 0u) << "nothing changed since the last save";
  ZwClose(wide);
}

// The records a save patches write what records taken whole write: after
// each stretch of a run of changes of every kind among thousands of
// children, the text saved is the one of a store that made the same changes
// and was saved once.
TEST_F(RegistryTest, PatchedRecordsSaveWhatAWholeSaveWould) {
  const std::u16string parent = std::u16string(kOrvane) + u"\\Wide";
  const auto key = [&](uint32_t n, bool upper) { return Numbered(parent + (upper ? u"\\K" : u"\\k"), n, 4); };
  constexpr uint32_t kFilled = 5000;  // k0000, k0002, ..., k9998
  // The `n`th change, the same each time it is made; names that differ in
  // case only name the same key.
  const auto change = [&](uint32_t n) {
    if (n < kFilled) {
      ksim::SetRegistryDword(key(2 * n, false), u"Level", n);
      return;
    }
    std::mt19937 random(n);
    const uint32_t at = random() % 10000;
    const std::u16string path = key(at, random() % 2 == 0);
    const std::u16string value = random() % 2 == 0 ? u"A" : u"b";
    const uint32_t kind = random() % 100;
    if (kind == 0) {  // a run of keys deleted: whole leaves of the records' tree go
      for (uint32_t k = at; k < std::min(at + 150, 10000u); ++k) ksim::DeleteRegistryKey(key(k, false));
    } else if (kind < 25) {
      ksim::SetRegistryDword(path, value, n);
    } else if (kind < 40) {
      ksim::DeleteRegistryValue(path, value);
    } else if (kind < 60) {
      ksim::DeleteRegistryKey(path);
    } else if (kind < 75) {
      ksim::SetRegistryString(path + u"\\Below", value, u"deeper");
    } else if (kind < 90) {
      HANDLE passing;
      if (Create(path, KEY_ALL_ACCESS, &passing, nullptr, nullptr, REG_OPTION_VOLATILE) == STATUS_SUCCESS) {
        ZwClose(passing);
      }
    } else {
      ksim::SetRegistryDword(parent, value, n);
    }
  };
  constexpr uint32_t kChanges = kFilled + 2000, kStretch = 250;
  std::vector<std::string> saved;
  for (uint32_t n = 0; n < kChanges; ++n) {
    change(n);
    if ((n + 1) % kStretch == 0) saved.push_back(ksim::RegistryToText());
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "after change " << (i + 1) * kStretch);
    ksim::ResetRegistry();
    for (uint32_t n = 0; n < (i + 1) * kStretch; ++n) change(n);
    EXPECT_TRUE(ksim::RegistryToText() == saved[i]) << "the store as a whole save takes it";
  }
  ksim::ResetRegistry();
}

// A save lets the store go between slices of its snapshot: after 5,000
// keys made, changed or deleted, no hold makes more than a slice's steps,
// and the text is the one a store that made the same changes writes.
TEST_F(RegistryTest, ASaveOfManyChangesHoldsTheStoreASliceAtATime) {
  constexpr int kKeys = 5000;
  const std::u16string parent = std::u16string(kOrvane) + u"\\Wide";
  const auto key = [&](int n) { return Numbered(parent + u"\\K", n, 4); };
  const auto make = [&] {
    for (int n = 0; n < kKeys; ++n) ASSERT_TRUE(ksim::SetRegistryDword(key(n), u"Level", n));
  };
  const struct {
    const char* what;
    bool madeBefore;  // the keys made and saved before the change
    std::function<void()> change;
  } cases[] = {
      {"5,000 keys made", false, make},
      {"a value of 5,000 keys set", true,
       [&] {
         for (int n = 0; n < kKeys; ++n) ASSERT_TRUE(ksim::SetRegistryDword(key(n), u"Level", n + 1));
       }},
      {"5,000 keys deleted", true,
       [&] {
         for (int n = 0; n < kKeys; ++n) ASSERT_TRUE(ksim::DeleteRegistryKey(key(n)));
       }},
  };
  const auto work = [] {
    std::lock_guard<ksim::registry::StoreLock> lock(ksim::registry::StoreMutex());
    return ksim::registry::LastSnapshotWorkLocked();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ksim::ResetRegistry();
    ASSERT_TRUE(ksim::CreateRegistryKey(parent));
    if (c.madeBefore) make();
    (void)ksim::RegistryToText();  // the save before the change
    c.change();
    ASSERT_FALSE(HasFatalFailure());
    uint64_t letGo = 0;  // the store let go between slices, whether a thread waits or not
    ksim::registry::SetSnapshotSliceHook([&] { ++letGo; });
    const std::string text = ksim::RegistryToText();
    ksim::registry::SetSnapshotSliceHook(nullptr);
    const ksim::registry::SnapshotWork done = work();
    EXPECT_LE(done.mostStepsInOneSlice, ksim::registry::kSaveSlice);
    EXPECT_GE(done.slices, kKeys / ksim::registry::kSaveSlice) << "each changed key is a step";
    EXPECT_EQ(letGo + 1, done.slices);
    // The same changes without the save between.
    ksim::ResetRegistry();
    ASSERT_TRUE(ksim::CreateRegistryKey(parent));
    if (c.madeBefore) make();
    c.change();
    EXPECT_TRUE(ksim::RegistryToText() == text) << "the store as a whole save takes it";
  }
  ksim::ResetRegistry();
}

// Between two slices a save hands the store to a call waiting for it: it
// takes the store back only once that call had it, and keeps it when none
// waits.
TEST_F(RegistryTest, TheStoreGoesToAWaitingCallBetweenSlices) {
  ksim::registry::StoreLock& store = ksim::registry::StoreMutex();
  std::unique_lock<ksim::registry::StoreLock> held(store);
  EXPECT_FALSE(store.PassToWaiting()) << "none waits";
  std::atomic<bool> had{false};
  std::thread call([&] {
    std::lock_guard<ksim::registry::StoreLock> lock(store);
    had = true;
  });
  // The call waits once it is blocked in lock(); until then none does.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool passed = false;
  while (!(passed = store.PassToWaiting()) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(passed) << "the call never waited";
  EXPECT_TRUE(had) << "the store came back before the waiting call had it";
  held.unlock();
  call.join();
}

// What changes while a save has the store let go between its slices is in
// that save, which ends on the store at one moment: keys taken already and
// keys not yet, each changed, deleted, made again; keys made behind and
// ahead of it, whole subtrees; the keys it is taking now; the store reset.
// The text is the one a store that made the same changes writes, and so is
// the next save's after a later change.
TEST_F(RegistryTest, ChangesBetweenASavesSlicesAreInThatSave) {
  const std::u16string parent = std::u16string(kOrvane) + u"\\Wide";
  const auto key = [&](int n) { return Numbered(parent + u"\\K", n, 4); };
  // 2,000 keys, each changed since the last save: the save takes them by
  // name, so the low ones are taken first and the high ones last.
  const auto prepare = [&] {
    ksim::ResetRegistry();
    for (int n = 0; n < 2000; ++n) ksim::SetRegistryDword(key(n), u"Level", n);
    (void)ksim::RegistryToText();
    for (int n = 0; n < 2000; ++n) ksim::SetRegistryDword(key(n), u"Level", n + 1);
  };
  const auto subtree = [&](const std::u16string& top) {
    for (int n = 0; n < 300; ++n) {
      const char16_t name[] = {u'N', static_cast<char16_t>(u'A' + n % 26), static_cast<char16_t>(u'A' + n / 26), 0};
      ksim::SetRegistryDword(top + u"\\Sub\\" + name, u"N", static_cast<uint32_t>(n));
    }
  };
  const auto again = [&](int n) {
    ksim::DeleteRegistryKey(key(n));
    ksim::SetRegistryString(key(n), u"Again", u"made again");
  };
  const auto volatileKey = [this, parent] { MakeVolatileKey(parent, u"Passing"); };
  using Changes = std::vector<std::function<void()>>;
  const struct {
    const char* what;
    Changes changes;  // one between each two slices
  } cases[] = {
      {"keys taken and keys not yet",
       {[&] { ksim::SetRegistryDword(key(3), u"Level", 100); },
        [&] { ksim::SetRegistryDword(key(1903), u"Level", 101); },
        [&] { ksim::DeleteRegistryKey(key(4)); },
        [&] { ksim::DeleteRegistryKey(key(1904)); },
        [&] { ksim::SetRegistryDword(key(5) + u"a", u"Behind", 1); },
        [&] { ksim::SetRegistryDword(key(1905) + u"a", u"Ahead", 1); },
        [&] { again(6); },
        [&] { again(1906); },
        [&] { subtree(key(7)); },
        [&] { subtree(key(1907)); },
        [&] { ksim::DeleteRegistryValue(key(8), u"Level"); },
        [&] { ksim::DeleteRegistryValue(key(1908), u"Level"); }}},
      {"the keys it is taking now",
       {[&] { ksim::SetRegistryDword(parent, u"Own", 1); },
        [&] { ksim::SetRegistryDword(kOrvane, u"Top", 1); },
        volatileKey,
        [&] { ksim::DeleteRegistryKey(parent); },
        [&] { ksim::SetRegistryDword(key(1999), u"Level", 102); }}},
      {"the store reset",
       {[&] { ksim::ResetRegistry(); },
        [&] { ksim::SetRegistryDword(key(1), u"Level", 103); }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    size_t made = 0;
    ksim::registry::SetSnapshotSliceHook([&] {
      if (made < c.changes.size()) c.changes[made++]();
    });
    const std::string text = ksim::RegistryToText();
    ksim::registry::SetSnapshotSliceHook(nullptr);
    EXPECT_EQ(made, c.changes.size()) << "the store was let go between slices";
    ksim::SetRegistryDword(key(1950), u"Later", 1);
    const std::string next = ksim::RegistryToText();
    // The same changes without a save between.
    prepare();
    for (size_t i = 0; i < made; ++i) c.changes[i]();
    EXPECT_TRUE(ksim::RegistryToText() == text) << "the store at the end of the save";
    ksim::SetRegistryDword(key(1950), u"Later", 1);
    EXPECT_TRUE(ksim::RegistryToText() == next) << "the store at the end of the next save";
  }
  ksim::ResetRegistry();
}

TEST_F(RegistryTest, RegistryCallsAreAnsweredWhileTheKeeperFormatsASave) {
  const std::string folder = ksim::UseTemporaryStateFolder();
  ASSERT_FALSE(folder.empty());
  const std::string file = folder + "/registry.txt";
  EXPECT_FALSE(ksim::KeepRegistryIn(file));
  std::promise<void> formatting;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  ksim::SetRegistryFormatHook([&] {
    if (!first.exchange(false)) return;
    formatting.set_value();
    released.wait_for(std::chrono::seconds(120));
  });
  EXPECT_TRUE(ksim::SetRegistryDword(kOrvane, u"Level", 1));
  const bool saving = formatting.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(saving) << "the keeper never saved";
  if (saving) {
    std::future<bool> call = std::async(std::launch::async, [] {
      return ksim::SetRegistryDword(kOrvane, u"Level", 2) && ksim::GetRegistryDword(kOrvane, u"Level") == 2u;
    });
    EXPECT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the call waited for the save to end";
    release.set_value();
    EXPECT_TRUE(call.get());
  }
  EXPECT_TRUE(ksim::WaitForRegistrySaved(60)) << "the change made during the save is saved after it";
  EXPECT_TRUE(ksim::StopKeepingRegistry());
  ksim::SetRegistryFormatHook(nullptr);
  ksim::ResetRegistry();
  ASSERT_TRUE(ksim::LoadRegistry(file));
  EXPECT_EQ(ksim::GetRegistryDword(kOrvane, u"Level"), 2u);
  ksim::RemoveTemporaryStateFolder();
}

// Changes reach the file once they settle, whole, without a shutdown; the
// next boot reads them.
TEST_F(RegistryTest, TheKeptRegistryIsWrittenOnceChangesSettleAndReadAtTheNextBoot) {
  const std::string folder = ksim::UseTemporaryStateFolder();
  ASSERT_FALSE(folder.empty());
  const std::string file = folder + "/registry.txt";
  EXPECT_FALSE(ksim::KeepRegistryIn(file)) << "no file yet";
  HANDLE key;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  ASSERT_EQ(Set(key, u"Volume", REG_DWORD, {0x2A, 0, 0, 0}), STATUS_SUCCESS);
  ZwClose(key);
  ASSERT_TRUE(ksim::WaitForRegistrySaved(60));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"Volume\"=dword:0000002a\n"), std::string::npos) << text.str();

  // What the file holds now is what a killed machine would boot with.
  ASSERT_TRUE(ksim::StopKeepingRegistry());
  ksim::ResetRegistry();
  EXPECT_TRUE(ksim::KeepRegistryIn(file));
  EXPECT_EQ(ksim::GetRegistryDword(kOrvane, u"Volume"), 42u);
  EXPECT_TRUE(ksim::StopKeepingRegistry());
  EXPECT_FALSE(ksim::WaitForRegistrySaved(1)) << "nothing kept any more";
  ksim::RemoveTemporaryStateFolder();
}

// A program's share of the store is bounded, and so is the whole store:
// what passes a bound is refused with STATUS_INSUFFICIENT_RESOURCES and
// nothing else changes; what a program deletes it may write again.
TEST_F(RegistryTest, ProgramsAreBoundedEachAndTogether) {
  const std::vector<uint8_t> mebibyte(1u << 20, 0x5A);
  const auto fill = [&](uint32_t program, int* accepted) {
    ksim::RegistryCallerScope caller(program);
    HANDLE key;
    const std::u16string path = std::u16string(kOrvane) + u"\\P" + static_cast<char16_t>(u'0' + program);
    EXPECT_EQ(Create(path, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    NTSTATUS status = STATUS_SUCCESS;
    for (*accepted = 0; *accepted < 100; ++*accepted) {
      status = Set(key, u"V" + std::u16string(1, static_cast<char16_t>(u'A' + *accepted)), REG_BINARY, mebibyte);
      if (status != STATUS_SUCCESS) break;
    }
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    ZwClose(key);
  };
  ASSERT_TRUE(ksim::CreateRegistryKey(kOrvane));
  int first = 0;
  fill(1, &first);
  EXPECT_EQ(first, 15) << "16 MiB a program, names and costs included";
  std::vector<int> others(4);
  for (uint32_t p = 2; p <= 5; ++p) fill(p, &others[p - 2]);
  EXPECT_EQ(others[0], 15) << "one program's share leaves another's alone";
  EXPECT_EQ(first + others[0] + others[1] + others[2] + others[3], 63) << "64 MiB in all";
  EXPECT_FALSE(ksim::SetRegistryValue(kOrvane, u"Machine", REG_BINARY, mebibyte.data(), mebibyte.size()))
      << "the machine's writes count against the whole store too";

  // Deleting gives room back.
  {
    ksim::RegistryCallerScope caller(1);
    HANDLE key;
    ASSERT_EQ(Open(std::u16string(kOrvane) + u"\\P1", KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    Name name(u"VA");
    EXPECT_EQ(ZwDeleteValueKey(key, name.get()), STATUS_SUCCESS);
    EXPECT_EQ(Set(key, u"New", REG_BINARY, mebibyte), STATUS_SUCCESS);
    EXPECT_EQ(Set(key, u"More", REG_BINARY, mebibyte), STATUS_INSUFFICIENT_RESOURCES);
    ZwClose(key);
  }
  ksim::ResetRegistry();
  EXPECT_TRUE(ksim::SetRegistryValue(kOrvane, u"Machine", REG_BINARY, mebibyte.data(), mebibyte.size()))
      << "a reset store is empty again";
}

TEST_F(RegistryTest, AProgramMakesAtMostFiftyThousandKeys) {
  ksim::RegistryCallerScope caller(9);
  HANDLE parent;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &parent), STATUS_SUCCESS);
  NTSTATUS status = STATUS_SUCCESS;
  int made = 1;  // Orvane itself
  for (; made < 60000; ++made) {
    HANDLE key;
    status = Create(Numbered(u"", made, 6), KEY_READ, &key, nullptr, parent);
    if (status != STATUS_SUCCESS) break;
    ZwClose(key);
  }
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(made, 50000);
  // Enumeration after the flood: first and last in order, then past the end.
  std::vector<uint8_t> buffer(256);
  ULONG length = 0;
  ASSERT_EQ(ZwEnumerateKey(parent, 49998, KeyBasicInformation, buffer.data(), 256, &length), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + 16), 6), u"049999");
  EXPECT_EQ(ZwEnumerateKey(parent, 49999, KeyBasicInformation, buffer.data(), 256, &length), STATUS_NO_MORE_ENTRIES);
  ZwClose(parent);
}

// Enumeration keeps up with keys made and deleted between its steps.
TEST_F(RegistryTest, EnumerationFollowsKeysMadeAndDeletedBetweenSteps) {
  HANDLE parent;
  ASSERT_EQ(Create(kOrvane, KEY_ALL_ACCESS, &parent), STATUS_SUCCESS);
  const auto names = [&] {
    std::vector<std::u16string> out;
    std::vector<uint8_t> buffer(256);
    ULONG length = 0;
    for (ULONG i = 0; ZwEnumerateKey(parent, i, KeyBasicInformation, buffer.data(), 256, &length) == STATUS_SUCCESS; ++i) {
      ULONG nameLength;
      std::memcpy(&nameLength, buffer.data() + offsetof(KEY_BASIC_INFORMATION, NameLength), 4);
      out.emplace_back(reinterpret_cast<const char16_t*>(buffer.data() + 16), nameLength / 2);
    }
    return out;
  };
  const auto make = [&](std::u16string_view name) {
    HANDLE h;
    EXPECT_EQ(Create(name, KEY_ALL_ACCESS, &h, nullptr, parent), STATUS_SUCCESS);
    return h;
  };
  ZwClose(make(u"b"));
  ZwClose(make(u"d"));
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"b", u"d"}));
  ZwClose(make(u"C"));
  HANDLE a = make(u"a");
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"a", u"b", u"C", u"d"}));
  EXPECT_EQ(ZwDeleteKey(a), STATUS_SUCCESS);
  ZwClose(a);
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"b", u"C", u"d"}));
  ZwClose(parent);
}

// The keys the machine makes are not a program's to delete, and a program
// may not make a key where it could not delete it; the machine itself may.
TEST_F(RegistryTest, TheMachinesKeysAreProtectedFromPrograms) {
  const std::u16string hive = std::u16string(u"\\Registry\\User\\") + ksim::kCurrentUserSid;
  const std::u16string settings = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\X\\Settings";
  ASSERT_TRUE(ksim::ProtectRegistryKey(settings));
  ksim::RegistryCallerScope caller(3);
  for (const std::u16string& path : {std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services"),
                                     std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum"),
                                     settings, hive}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    HANDLE key;
    ASSERT_EQ(Open(path, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(key), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Set(key, u"Mine", REG_DWORD, {1, 0, 0, 0}), STATUS_SUCCESS) << "its values are the program's to set";
    ZwClose(key);
  }
  for (const char16_t* path : {u"\\Registry\\User\\MyOwnHive", u"\\Registry\\Machine\\MyOwnHive"}) {
    HANDLE key = nullptr;
    EXPECT_EQ(Create(path, KEY_ALL_ACCESS, &key), STATUS_ACCESS_DENIED);
  }
  // Its own keys are its to delete.
  HANDLE own;
  ASSERT_EQ(Create(hive + u"\\Software", KEY_ALL_ACCESS, &own), STATUS_SUCCESS);
  HANDLE leaf;
  ASSERT_EQ(Create(u"Leaf", KEY_ALL_ACCESS, &leaf, nullptr, own), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(leaf), STATUS_SUCCESS);
  ZwClose(leaf);
  ZwClose(own);
  EXPECT_TRUE(ksim::RegistryKeyExists(settings));
}

}  // namespace
