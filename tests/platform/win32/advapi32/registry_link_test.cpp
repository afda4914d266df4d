// The registry is one store for the machine's programs: programs of
// kestrel-host (registry_peer_program.cpp) reach the host's store over the
// link, so what one writes another reads, and so does the machine itself.
// The host answers requests a hostile program crafts with an error and goes
// on serving.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <hostlink/registry_requests.h>
#include <hostlink/wire.h>
#include <ksim/registry.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/registry_store.h"
#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/win32_fixture.h"

namespace {

namespace wire = hostlink::wire;

constexpr char16_t kUserHive[] = u"\\Registry\\User\\S-1-5-21-1004336348-1177238915-682003330-1000";
constexpr int32_t kStatusInvalidParameter = static_cast<int32_t>(0xC000000D);
constexpr int32_t kStatusAccessDenied = static_cast<int32_t>(0xC0000022);

class RegistryLinkTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    ktest::Win32Test::SetUp();
    ksim::ResetRegistry();
    ASSERT_TRUE(machine_.Serve("/tmp/kestrel-registry-XXXXXX"));
  }
  void TearDown() override {
    machine_.Stop();
    ksim::ResetRegistry();
    ktest::Win32Test::TearDown();
  }
  void StartProgram(ktest::ChildProgram& program, uint32_t id) {
    ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(REGISTRY_PEER_PROGRAM), machine_.Socket(),
                               std::to_string(id)}));
    ASSERT_EQ(program.Line(), "joined");
  }
  static std::string Ask(ktest::ChildProgram& program, const std::string& command) {
    program.Tell(command.c_str());
    return program.Line();
  }
  static void Quit(ktest::ChildProgram& program) {
    program.Tell("quit");
    EXPECT_EQ(program.Line(), "done");
    EXPECT_EQ(program.Wait(), 0);
  }

  ktest::ServedMachine machine_;
};

TEST_F(RegistryLinkTest, AValueOneProgramWritesIsReadByAnotherAndByTheMachine) {
  ktest::ChildProgram writer, reader;
  StartProgram(writer, 0x5101);
  StartProgram(reader, 0x5102);
  EXPECT_EQ(Ask(reader, "get Software\\DurerUZ\\Shared Greeting"), "get 2 ") << "not there yet";
  EXPECT_EQ(Ask(writer, "set Software\\DurerUZ\\Shared Greeting hello there"), "set 0");
  EXPECT_EQ(Ask(reader, "get Software\\DurerUZ\\Shared Greeting"), "get 0 hello there");
  EXPECT_EQ(ksim::GetRegistryString(std::u16string(kUserHive) + u"\\Software\\DurerUZ\\Shared", u"Greeting"),
            u"hello there")
      << "in the machine's own store";

  // What the machine's own process writes, a program reads.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\DurerUZ\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const char text[] = "from the machine";
  ASSERT_EQ(RegSetValueExA(key, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Ask(writer, "get Software\\DurerUZ\\Shared Greeting"), "get 0 from the machine");
  Quit(writer);
  Quit(reader);
}

TEST_F(RegistryLinkTest, EnumerationQueriesAndDeletesReachTheOneStore) {
  ktest::ChildProgram one, two;
  StartProgram(one, 0x5103);
  StartProgram(two, 0x5104);
  EXPECT_EQ(Ask(one, "set Software\\VoiceEX\\Dev VOIPList1 C:\\Chat\\Talk.exe"), "set 0");
  EXPECT_EQ(Ask(one, "set Software\\VoiceEX\\Dev VOIPList2 D:\\x.exe"), "set 0");
  EXPECT_EQ(Ask(one, "set Software\\VoiceEX\\Dev\\Sub Level 7"), "set 0");
  // Counts: one subkey (3 characters), two values (names of 9, data of 34 bytes: 16 UTF-16 units and the NUL).
  EXPECT_EQ(Ask(two, "list Software\\VoiceEX\\Dev"),
            "list 0 1 2 9 34 | Sub | VOIPList1=C:\\Chat\\Talk.exe,VOIPList2=D:\\x.exe");

  EXPECT_EQ(Ask(two, "delvalue Software\\VoiceEX\\Dev VOIPList1"), "delvalue 0");
  EXPECT_EQ(Ask(two, "delvalue Software\\VoiceEX\\Dev VOIPList1"), "delvalue 2") << "gone already";
  EXPECT_EQ(Ask(two, "delkey Software\\VoiceEX\\Dev"), "delkey 5") << "a key with subkeys stays";
  EXPECT_EQ(Ask(two, "delkey Software\\VoiceEX\\Dev\\Sub"), "delkey 0");
  EXPECT_EQ(Ask(one, "list Software\\VoiceEX\\Dev"), "list 0 0 1 9 18 | | VOIPList2=D:\\x.exe");
  EXPECT_EQ(Ask(one, "get Software\\VoiceEX\\Dev\\Sub Level"), "get 2 ");

  // A key opened for reading writes nothing, and 2 MiB are refused without reaching the store.
  EXPECT_EQ(Ask(one, "readonly Software\\VoiceEX\\Dev Blob"), "readonly 5");
  EXPECT_EQ(Ask(one, "big Software\\VoiceEX\\Dev Blob"), "big 87");
  EXPECT_FALSE(ksim::GetRegistryValue(std::u16string(kUserHive) + u"\\Software\\VoiceEX\\Dev", u"Blob").has_value());
  Quit(one);
  Quit(two);
}

// A program's raw connection to the host, after its Hello.
class RawProgram {
 public:
  bool Connect(const std::string& socketPath, uint32_t id) {
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    wire::Message answer;
    return wire::Send(socket_, wire::Hello, wire::Bytes(wire::HelloBody{id, 0})) && wire::Receive(socket_, &answer) &&
           answer.Type == wire::HelloAnswer;
  }
  ~RawProgram() {
    if (socket_ >= 0) close(socket_);
  }
  // The answer's type and status; type 0 when the host hung up.
  std::pair<uint32_t, int32_t> Call(uint32_t type, const std::vector<uint8_t>& body, hostlink::RegistryAnswer* out) {
    wire::Message answer;
    if (!wire::Send(socket_, type, body) || !wire::Receive(socket_, &answer)) return {0, 0};
    int32_t status = 0;
    hostlink::RegistryAnswer decoded;
    if (!hostlink::DecodeRegistryAnswer(answer.Body, &status, &decoded)) return {answer.Type, 1};
    if (out != nullptr) *out = decoded;
    return {answer.Type, status};
  }

 private:
  int socket_ = -1;
};

TEST_F(RegistryLinkTest, HostileRequestsGetAnErrorAndTheHostGoesOnServing) {
  const std::u16string shared = std::u16string(kUserHive) + u"\\Software\\Shared";
  ASSERT_TRUE(ksim::SetRegistryString(shared, u"Kept", u"yes"));
  const std::string before = ksim::RegistryToText();
  RawProgram program;
  ASSERT_TRUE(program.Connect(machine_.Socket(), 0x5105));

  const auto request = [&](hostlink::RegistryOperation operation, std::u16string path) {
    hostlink::RegistryRequest r;
    r.Operation = operation;
    r.Path = std::move(path);
    r.Name = u"Kept";
    r.Access = KEY_ALL_ACCESS;
    return r;
  };
  const auto set = static_cast<uint32_t>(hostlink::RegistryOperation::SetValue);
  // Well-framed requests the host must refuse.
  std::vector<std::pair<const char*, hostlink::RegistryRequest>> refused;
  refused.push_back({"a device path", request(hostlink::RegistryOperation::SetValue, u"\\Device\\Kestrel")});
  refused.push_back({"an empty component", request(hostlink::RegistryOperation::SetValue,
                                                   u"\\Registry\\User\\\\Software")});
  refused.push_back({"a trailing separator", request(hostlink::RegistryOperation::OpenKey, shared + u"\\")});
  refused.push_back({"no hive", request(hostlink::RegistryOperation::OpenKey, u"\\Registry")});
  refused.push_back({"another root", request(hostlink::RegistryOperation::OpenKey, u"\\Registry\\Other\\x")});
  refused.push_back({"a relative path", request(hostlink::RegistryOperation::OpenKey, u"Software\\Shared")});
  refused.push_back({"a NUL inside", request(hostlink::RegistryOperation::OpenKey,
                                             shared + std::u16string(1, u'\0') + u"x")});
  refused.push_back({"a key name of 256",
                     request(hostlink::RegistryOperation::OpenKey, shared + u"\\" + std::u16string(256, u'k'))});
  refused.back().second.Create = 1;
  refused.push_back({"a value name of 16384", request(hostlink::RegistryOperation::SetValue, shared)});
  refused.back().second.Name = std::u16string(16384, u'n');
  refused.push_back({"a path of 4097", request(hostlink::RegistryOperation::OpenKey, shared)});
  refused.back().second.Path += std::u16string(4097 - shared.size(), u'p');
  refused.push_back({"data of 1 MiB and one", request(hostlink::RegistryOperation::SetValue, shared)});
  refused.back().second.Data.assign((1u << 20) + 1, 0x5A);
  for (const auto& [what, r] : refused) {
    const auto type = static_cast<uint32_t>(r.Operation);
    EXPECT_EQ(program.Call(type, hostlink::EncodeRegistryRequest(r), nullptr),
              std::make_pair(type + 1, kStatusInvalidParameter))
        << what;
  }

  // Bodies whose lengths lie: each checked against the body before anything is made.
  const std::vector<uint8_t> good = hostlink::EncodeRegistryRequest(request(hostlink::RegistryOperation::SetValue,
                                                                            shared));
  const auto withHeader = [&](auto change) {
    std::vector<uint8_t> body = good;
    wire::RegistryRequestBody header{};
    std::memcpy(&header, body.data(), sizeof header);
    change(header);
    std::memcpy(body.data(), &header, sizeof header);
    return body;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> body;
  } lies[] = {
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
      {"one byte more", [&] { auto b = good; b.push_back(0); return b; }()},
      {"a path longer than the body", withHeader([](auto& h) { h.PathLength += 1; })},
      {"2 MiB of data claimed", withHeader([](auto& h) { h.DataLength = 2u << 20; })},
      {"lengths that wrap", withHeader([](auto& h) { h.PathLength = h.NameLength = 0x80000000u; })},
      {"every length at its end", withHeader([](auto& h) { h.PathLength = h.NameLength = h.DataLength = ~0u; })},
  };
  for (const auto& lie : lies) {
    EXPECT_EQ(program.Call(set, lie.body, nullptr), std::make_pair(set + 1, kStatusInvalidParameter)) << lie.what;
  }

  // A hive's root is never deleted.
  for (const std::u16string& root : {std::u16string(kUserHive), std::u16string(u"\\Registry\\Machine")}) {
    auto r = request(hostlink::RegistryOperation::DeleteKey, root);
    EXPECT_EQ(program.Call(static_cast<uint32_t>(r.Operation), hostlink::EncodeRegistryRequest(r), nullptr).second,
              kStatusAccessDenied);
  }
  EXPECT_EQ(ksim::RegistryToText(), before) << "nothing refused reached the store";

  // The same connection is still served.
  hostlink::RegistryAnswer answer;
  const auto query = request(hostlink::RegistryOperation::QueryValue, shared);
  EXPECT_EQ(program.Call(static_cast<uint32_t>(query.Operation), hostlink::EncodeRegistryRequest(query), &answer),
            std::make_pair(static_cast<uint32_t>(query.Operation) + 1, 0));
  EXPECT_EQ(answer.Type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(answer.Data.size(), 8u) << "\"yes\" and its NUL in UTF-16";
}

// A program's share of the store is bounded (the real status, and other
// programs go on writing), and the machine's own keys are not its to
// delete, nor may it make a hive of its own. A program is one OS process:
// the ids its connections claim share its one share.
TEST_F(RegistryLinkTest, AProgramIsBoundedAndKeepsOffTheMachinesKeys) {
  RawProgram flood[3];
  const uint32_t claimed[] = {0x5106, 0x5107, 0x510A};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(flood[i].Connect(machine_.Socket(), claimed[i]));
  const auto call = [](RawProgram& program, hostlink::RegistryOperation operation, std::u16string path,
                       std::u16string name = {}, size_t bytes = 0, uint32_t create = 0) {
    hostlink::RegistryRequest r;
    r.Operation = operation;
    r.Path = std::move(path);
    r.Name = std::move(name);
    r.Data.assign(bytes, 0x5A);
    r.Type = REG_BINARY;
    r.Access = KEY_ALL_ACCESS;
    r.Create = create;
    return program.Call(static_cast<uint32_t>(operation), hostlink::EncodeRegistryRequest(r), nullptr).second;
  };
  using Op = hostlink::RegistryOperation;
  const std::u16string flooded = std::u16string(kUserHive) + u"\\Software\\Flood";
  ASSERT_EQ(call(flood[0], Op::OpenKey, flooded, {}, 0, 1), 0);
  // Round the three connections, 1 MiB each time, until the host says no.
  int accepted = 0;
  std::vector<int32_t> refusals;
  for (int i = 0; i < 60 && refusals.size() < 3; ++i) {
    const int32_t status = call(flood[i % 3], Op::SetValue, flooded,
                                u"V" + std::u16string{static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10)},
                                1u << 20);
    if (status == 0) {
      ++accepted;
    } else {
      refusals.push_back(status);
    }
  }
  EXPECT_EQ(refusals, std::vector<int32_t>(3, static_cast<int32_t>(0xC000009A))) << "STATUS_INSUFFICIENT_RESOURCES";
  EXPECT_EQ(accepted, 15) << "16 MiB for the process, whatever ids it claims";
  ktest::ChildProgram other;
  StartProgram(other, 0x5108);
  EXPECT_EQ(Ask(other, "set Software\\Flood Other its own share"), "set 0") << "another process's share is its own";
  Quit(other);

  const std::u16string controlSet = u"\\Registry\\Machine\\System\\CurrentControlSet";
  for (const std::u16string& key : {controlSet + u"\\Services", controlSet + u"\\Enum"}) {
    EXPECT_EQ(call(flood[0], Op::DeleteKey, key), kStatusAccessDenied);
    EXPECT_TRUE(ksim::RegistryKeyExists(key));
  }
  for (const char16_t* hive : {u"\\Registry\\User\\Mine", u"\\Registry\\Machine\\Mine"}) {
    EXPECT_EQ(call(flood[1], Op::OpenKey, hive, {}, 0, 1), kStatusAccessDenied);
    EXPECT_FALSE(ksim::RegistryKeyExists(hive));
  }
}

// Opening with Create=1 walks a path once, however deep: the store looks up
// each component about once, whether the key is there, half there or new,
// not once for every prefix of the path.
TEST_F(RegistryLinkTest, ACreatingOpenWalksADeepPathOnce) {
  constexpr int kDepth = 2000;  // the deepest a path of 4096 characters reaches below the user's Software
  std::u16string path = std::u16string(kUserHive) + u"\\Software";
  for (int i = 0; i < kDepth; ++i) path += u"\\d";
  ASSERT_LE(path.size(), 4096u);
  const size_t components = static_cast<size_t>(std::count(path.begin(), path.end(), u'\\')) - 1;
  std::u16string half = std::u16string(kUserHive) + u"\\Software";
  for (int i = 0; i < kDepth / 2; ++i) half += u"\\d";
  const auto lookups = [] {
    std::lock_guard<ksim::registry::StoreLock> lock(ksim::registry::StoreMutex());
    return ksim::registry::SubkeyLookupsLocked();
  };
  const struct {
    const char* what;
    std::u16string before;  // made first, if any
    uint32_t disposition;
  } cases[] = {
      {"the key there", path, REG_OPENED_EXISTING_KEY},
      {"half of the path there", half, REG_CREATED_NEW_KEY},
      {"only the hive there", {}, REG_CREATED_NEW_KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ksim::ResetRegistry();
    if (!c.before.empty()) {
      ASSERT_TRUE(ksim::CreateRegistryKey(c.before));
    }
    hostlink::RegistryRequest r;
    r.Operation = hostlink::RegistryOperation::OpenKey;
    r.Path = path;
    r.Access = KEY_ALL_ACCESS;
    r.Create = 1;
    hostlink::RegistryAnswer answer;
    const uint64_t start = lookups();
    EXPECT_EQ(hostlink::ServeRegistryRequest(r, 0x510B, &answer), 0);
    EXPECT_LE(lookups() - start, components + 2) << components << " components";
    EXPECT_EQ(answer.Disposition, c.disposition);
    EXPECT_TRUE(ksim::RegistryKeyExists(path));
  }
}

// A value rewritten larger while a program enumerates it: each answer is
// whole, never a short-buffer status the program could not have caused.
TEST_F(RegistryLinkTest, EnumValueUnderConcurrentWritersAnswersWhole) {
  const std::u16string path = std::u16string(kUserHive) + u"\\Software\\Race";
  const std::vector<uint8_t> first(16, 0xFF);
  ASSERT_TRUE(ksim::SetRegistryValue(path, u"V", REG_BINARY, first.data(), first.size()));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    hostlink::RegistryRequest r;
    r.Operation = hostlink::RegistryOperation::SetValue;
    r.Path = path;
    r.Name = u"V";
    r.Type = REG_BINARY;
    r.Access = KEY_ALL_ACCESS;
    for (size_t i = 0; !done; ++i) {
      r.Data.assign(i % 2 == 0 ? 16 : 32768, static_cast<uint8_t>(i));
      hostlink::RegistryAnswer answer;
      EXPECT_EQ(hostlink::ServeRegistryRequest(r, 0x5108, &answer), 0);
    }
  });
  hostlink::RegistryRequest r;
  r.Operation = hostlink::RegistryOperation::EnumValue;
  r.Path = path;
  r.Access = KEY_READ;
  std::map<int32_t, int> statuses;
  int torn = 0;
  for (int i = 0; i < 5000; ++i) {
    hostlink::RegistryAnswer answer;
    const int32_t status = hostlink::ServeRegistryRequest(r, 0x5109, &answer);
    ++statuses[status];
    const bool whole = (answer.Data.size() == 16 || answer.Data.size() == 32768) &&
                       std::count(answer.Data.begin(), answer.Data.end(), answer.Data[0]) ==
                           static_cast<ptrdiff_t>(answer.Data.size());
    if (status == 0 && !whole) ++torn;
  }
  done = true;
  writer.join();
  EXPECT_EQ(statuses, (std::map<int32_t, int>{{0, 5000}}));
  EXPECT_EQ(torn, 0) << "each answer is one write's bytes";
}

}  // namespace
