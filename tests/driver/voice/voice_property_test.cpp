// Creating the voice processor and its three property objects: the
// configuration from the coefficient file or the registry, the records the
// property objects take and store, their registration with the wave
// miniport, and allocation failures.
#include "driver/voice/voice_property.h"

#include <gtest/gtest.h>

#include <ksim/files.h>
#include <ksim/pool.h>
#include <ksim/registry.h>
#include <pcsim/pnp.h>

#include <cstring>
#include <optional>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace {

// Registry path of the Settings subkey under the driver key that SetUp gives the physical device
// (the same class key and instance 0003). Store writes values here, and the property tests read
// AECPROP, MICARRAYPROP and NOISEREDUCTIONPROP back from it.
const std::u16string kSettings =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}"
    u"\\0003\\Settings";
// Coefficient file that ReadVoiceProcessorConfig reads first. When it exists, its words win over
// the registry spacing, as the file cases show.
const char16_t kConfigFile[] = u"\\DosDevices\\C:\\AEC_MA_Coefs.ccs";

// The wave miniport as the voice objects see it: it records registrations.
class RecordingMiniport : public IMiniportPrivate {
 public:
  // Every interface query is refused and the out pointer is cleared, so the voice objects can
  // reach this miniport only through the calls below.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  // Fixed counts: the miniport is a fixture member, so no reference count ever frees it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Apart from RegisterPropertyHandler, WaitForIdle and DeviceStarted, the methods answer
  // STATUS_NOT_IMPLEMENTED because these tests never need them.
  STDMETHODIMP_(NTSTATUS) GetConnectionPins(PULONG, PULONG, PULONG, PULONG, PULONG, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  // Records each registration in call order and always succeeds. Tests index the record, for
  // example the processor at 0 with id 22 and the three property objects at 1 to 3.
  STDMETHODIMP_(NTSTATUS) RegisterPropertyHandler(ULONG Id, IParameterBlock* Object, ULONG Flag) override {
    registered.push_back({Id, Object, Flag});
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetEffectsEngine(IEffectsEngine**) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ValidateFormat(BOOLEAN, PKSDATAFORMAT, PWAVEFORMATEX*) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) WaitForIdle() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) DeviceStarted() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewInternalStream(PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*, PSERVICEGROUP*, PWAVEFORMATEX,
                                            BOOLEAN, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) NotifyPort(PSERVICEGROUP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceNames(PWSTR, PWSTR) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetStreamStatus(PULONG, PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }

  // One RegisterPropertyHandler call as received: the property id, the object that handles it and
  // the flag.
  struct Registration {
    ULONG id;
    IParameterBlock* object;
    ULONG flag;
  };
  std::vector<Registration> registered;
};

// Each test gets an empty registry, a fresh temporary state folder and a physical device whose
// driver key matches kSettings.
class VoicePropertyTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The registry is cleared before the device is created, so no value from an earlier test is
    // seen by the new device.
    ksim::ResetRegistry();
    ksim::UseTemporaryStateFolder();
    pcsim::PhysicalDeviceOptions options;
    options.DriverKeyName = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003";
    pdo_ = pcsim::CreatePhysicalDevice(options);
  }
  // The device is deleted before the base teardown, and the state folder is removed only after it.
  void TearDown() override {
    pcsim::DeletePhysicalDevice(pdo_);
    MachineTest::TearDown();
    ksim::RemoveTemporaryStateFolder();
  }

  // Stores a ULONG as 4 bytes of REG_BINARY, the same layout the property objects write back (for
  // example 1 becomes bytes 1, 0, 0, 0).
  void Store(const char16_t* name, ULONG value) {
    ksim::SetRegistryValue(kSettings, name, REG_BINARY, &value, sizeof(value));
  }
  // Pads the words to 8 SHORTs (16 bytes) so any byte count up to 16 can be written. A smaller
  // count truncates the file: 3 bytes of {70, 1} hold the word 70 and one byte of the word 1.
  void WriteConfigFile(std::vector<SHORT> words, size_t bytes) {
    words.resize(8, 0);
    ASSERT_EQ(ksim::WriteStateFile(kConfigFile, words.data(), bytes), STATUS_SUCCESS);
  }

  // Stays null until SetUp creates the device.
  PDEVICE_OBJECT pdo_ = nullptr;
  RecordingMiniport miniport_;
};

// The expected records are in field order. For example, 0x10002 stored as MicArrayEFCriteria keeps
// only its low 16 bits, 2. Array type 2 is read as endfire, and an empty file yields the endfire
// default of 21 even when the caller passes array type 1.
TEST_F(VoicePropertyTest, ConfigurationComesFromTheFileOrTheRegistryWithinRange) {
  struct Case {
    const char* what;
    std::optional<std::vector<SHORT>> file;
    size_t fileBytes;
    std::vector<std::pair<const char16_t*, ULONG>> settings;
    ULONG arrayType;
    VoiceProcessorConfig expected;
  } cases[] = {
      {"defaults, broadside", std::nullopt, 0, {}, 1, {70, 1, 0, 0, 0, 1, 0, 0}},
      {"defaults, endfire", std::nullopt, 0, {}, 0, {21, 0, 0, 0, 0, 1, 0, 0}},
      {"endfire 43 mm is out of range", std::nullopt, 0, {{u"MicArrayEFInterSpaceInMM", 43}}, 0, {21, 0, 0, 0, 0, 1, 0, 0}},
      {"endfire 30 mm", std::nullopt, 0, {{u"MicArrayEFInterSpaceInMM", 30}}, 2, {30, 0, 0, 0, 0, 1, 0, 0}},
      {"broadside 39 mm is out of range", std::nullopt, 0, {{u"MicArrayBSInterSpaceInMM", 39}}, 1, {70, 1, 0, 0, 0, 1, 0, 0}},
      {"broadside 100 mm", std::nullopt, 0, {{u"MicArrayBSInterSpaceInMM", 100}}, 1, {100, 1, 0, 0, 0, 1, 0, 0}},
      {"criteria and mode, low 16 bits",
       std::nullopt,
       0,
       {{u"MicArrayEFCriteria", 0x10002}, {u"MicArrayBSCriteria", 0}, {u"MicAECMode", 3}},
       1,
       {70, 1, 0, 0, 2, 0, 3, 0}},
      {"file: spacing and array type, registry spacing not read",
       std::vector<SHORT>{35, 0, 0, 0},
       8,
       {{u"MicArrayEFInterSpaceInMM", 30}},
       1,
       {35, 0, 0, 0, 0, 1, 0, 0}},
      {"short file: missing words 0", std::vector<SHORT>{70, 1}, 3, {}, 1, {70, 1, 0, 0, 0, 1, 0, 0}},
      {"empty file: endfire default", std::vector<SHORT>{}, 0, {}, 1, {21, 0, 0, 0, 0, 1, 0, 0}},
      {"file spacing out of range", std::vector<SHORT>{32767, 0, 0, 0}, 8, {}, 0, {21, 0, 0, 0, 0, 1, 0, 0}},
      {"file dump flag alone does nothing", std::vector<SHORT>{21, 0, 1, 5}, 8, {}, 0, {21, 0, 0, 5, 0, 1, 0, 0}},
      {"file dump flag with the debug setting",
       std::vector<SHORT>{21, 0, 1, 0},
       8,
       {{u"VoiceDebugDumps", 1}},
       0,
       {21, 0, 1, 0, 0, 1, 0, 0}},
  };
  // Registry, device and state folder are rebuilt for each case, and the folder is recreated empty
  // when the case has no file. This way no value or file from the previous case can leak in.
  for (const auto& c : cases) {
    ksim::ResetRegistry();
    pcsim::DeletePhysicalDevice(pdo_);
    pcsim::PhysicalDeviceOptions options;
    options.DriverKeyName = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003";
    pdo_ = pcsim::CreatePhysicalDevice(options);
    for (const auto& [name, value] : c.settings) Store(name, value);
    if (c.file) {
      WriteConfigFile(*c.file, c.fileBytes);
    } else {
      ksim::RemoveTemporaryStateFolder();
      ksim::UseTemporaryStateFolder();
    }
    VoiceProcessorConfig config;
    // Filling the record with 0xCC makes any field ReadVoiceProcessorConfig leaves unwritten fail
    // the memcmp.
    std::memset(&config, 0xCC, sizeof(config));
    ReadVoiceProcessorConfig(pdo_, c.arrayType, &config);
    EXPECT_EQ(std::memcmp(&config, &c.expected, sizeof(config)), 0)
        << c.what << ": " << config.SpacingMm << " " << config.ArrayType << " " << config.DumpFlag << " "
        << config.Reserved1 << " " << config.EndfireCriteria << " " << config.BroadsideCriteria << " "
        << config.EchoMode;
  }
  // Every file opened while reading the configurations has been closed again.
  EXPECT_EQ(ksim::OpenFileObjectCount(), 0u);
}

// With array type 1 and a stored broadside criteria of 2, creation registers exactly one handler,
// id 22 with flag 0. No dump file is opened because no dump configuration exists.
TEST_F(VoicePropertyTest, ProcessorIsCreatedConfiguredAndRegisteredForTheRecordSelector) {
  Store(u"MicArrayBSCriteria", 2);
  IParameterBlock* block = nullptr;
  ASSERT_EQ(CreateVoiceProcessorForDevice(&block, &miniport_, 1, pdo_), STATUS_SUCCESS);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(miniport_.registered.size(), 1u);
  EXPECT_EQ(miniport_.registered[0].id, 22u);
  EXPECT_EQ(miniport_.registered[0].flag, 0u);
  EXPECT_EQ(miniport_.registered[0].object, block);
  auto* processor = static_cast<CVoiceProcessor*>(block);
  EXPECT_EQ(processor->SpacingMm(), 70.0f);
  EXPECT_EQ(processor->ArrayType(), 1);
  EXPECT_EQ(processor->BroadsideCriteria(), 2);  // stored 2: criteria 2 at the reduced rate
  EXPECT_TRUE(processor->ReducedRate());
  EXPECT_EQ(processor->Mode(), VOICE_MODE_NONE);
  EXPECT_EQ(processor->CoreKind(), VoiceCoreKind::NoiseReducer);
  EXPECT_FALSE(processor->IsRunning());
  EXPECT_FALSE(ksim::StateFileExists(u"\\DosDevices\\C:\\out.pcm"));
  // Drops the reference that creation handed out.
  block->Release();
}

// A null miniport is accepted. Dumps need both the file's dump word and VoiceDebugDumps. Creation
// then opens the three files and one system thread, and the final release ends that thread.
TEST_F(VoicePropertyTest, ADumpConfigurationOpensTheThreeDumpFiles) {
  WriteConfigFile({21, 0, 1, 0}, 8);
  Store(u"VoiceDebugDumps", 1);
  IParameterBlock* block = nullptr;
  ASSERT_EQ(CreateVoiceProcessorForDevice(&block, nullptr, 0, pdo_), STATUS_SUCCESS);
  EXPECT_TRUE(ksim::StateFileExists(u"\\DosDevices\\C:\\DualMic_Record.pcm"));
  EXPECT_TRUE(ksim::StateFileExists(u"\\DosDevices\\C:\\Ref_AEC.pcm"));
  EXPECT_TRUE(ksim::StateFileExists(u"\\DosDevices\\C:\\out.pcm"));
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 1u);
  block->Release();
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u);
}

// MICARRAYPROP is stored before the array property object is created, so its value reaches the
// processor only through the object's load. Ids 100, 103 and 111 are all registered with flag 1.
TEST_F(VoicePropertyTest, PropertyObjectsLoadForwardStoreAndRegister) {
  Store(u"MICARRAYPROP", 1);
  IParameterBlock* block = nullptr;
  ASSERT_EQ(CreateVoiceProcessorForDevice(&block, &miniport_, 0, pdo_), STATUS_SUCCESS);
  auto* processor = static_cast<CVoiceProcessor*>(block);
  processor->SetCaptureFormat(48000, 16, 2);
  IParameterBlock *aec = nullptr, *array = nullptr, *noise = nullptr;
  ASSERT_EQ(CreateAecProp(&aec, &miniport_, pdo_, block), STATUS_SUCCESS);
  ASSERT_EQ(CreateMicArrayProp(&array, &miniport_, pdo_, block), STATUS_SUCCESS);
  ASSERT_EQ(CreateNoiseReductionProp(&noise, &miniport_, pdo_, block), STATUS_SUCCESS);
  ASSERT_EQ(miniport_.registered.size(), 4u);
  EXPECT_EQ(miniport_.registered[1].id, 100u);
  EXPECT_EQ(miniport_.registered[2].id, 103u);
  EXPECT_EQ(miniport_.registered[3].id, 111u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(miniport_.registered[i].flag, 1u);

  // Uses the same buffer as microphones and reference, at DISPATCH_LEVEL. Switch changes take
  // effect only after such a block, which is why one follows each Set.
  auto runBlock = [&] {
    std::vector<SHORT> frames(2 * 480, 10);
    VoiceBlock voice{frames.data(), frames.data()};
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    block->Process(&voice, 480);
  };
  LONG four = 4;
  block->SetValues(&four, nullptr, 0);
  runBlock();
  EXPECT_EQ(processor->Mode(), VOICE_MODE_ARRAY);  // the stored "MICARRAYPROP" was forwarded

  // The echo record: exactly 40 bytes; the switch is its third word.
  ULONG record[11] = {0xA1, 0xB2, 1, 0xC3, 4, 5, 6, 7, 8, 9, 10};
  // The echo record must be exactly 40 bytes. A rejected Set leaves the mode unchanged, while the
  // accepted one, with 1 in its third word, turns on echo alongside the array.
  EXPECT_EQ(aec->Set(record, 39), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(aec->Set(record, 41), STATUS_UNSUCCESSFUL);
  runBlock();
  EXPECT_EQ(processor->Mode(), VOICE_MODE_ARRAY);
  EXPECT_EQ(aec->Set(record, 40), STATUS_SUCCESS);
  runBlock();
  EXPECT_EQ(processor->Mode(), VOICE_MODE_ARRAY_ECHO);
  ULONG back[10] = {};
  // Get also demands 40 bytes and returns the stored record unchanged. The registry copy under
  // AECPROP holds the same 40 bytes as REG_BINARY.
  EXPECT_EQ(aec->Get(back, 39), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(aec->Get(back, 40), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(back, record, 40), 0);
  auto stored = ksim::GetRegistryValue(kSettings, u"AECPROP");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, static_cast<ULONG>(REG_BINARY));
  EXPECT_EQ(stored->data, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(record), reinterpret_cast<uint8_t*>(record) + 40));

  // The four-byte switches.
  ULONG off = 0, on = 1;
  // The switches take exactly 4 bytes. Array off with echo still on gives echo mode even though
  // noise reduction is on, matching the mode table where echo without the array is mode 1.
  EXPECT_EQ(array->Set(&off, 3), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(array->Set(&off, 4), STATUS_SUCCESS);
  EXPECT_EQ(noise->Set(&on, 4), STATUS_SUCCESS);
  EXPECT_EQ(ksim::GetRegistryValue(kSettings, u"MICARRAYPROP")->data, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(ksim::GetRegistryValue(kSettings, u"NOISEREDUCTIONPROP")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  runBlock();
  EXPECT_EQ(processor->Mode(), VOICE_MODE_ECHO);
  ULONG value = 7;
  EXPECT_EQ(noise->Get(&value, 5), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(noise->Get(&value, 4), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  // A property object refuses the run notice and answers success to Process and Reset.
  EXPECT_EQ(noise->SetValues(&four, nullptr, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(noise->Process(nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(noise->Reset(), STATUS_SUCCESS);

  // The property objects are released before the processor they were given.
  aec->Release();
  array->Release();
  noise->Release();
  block->Release();
}

// The first allocation with the voice tag fails. The sentinel value 1 proves creation writes null
// to the out pointer, and nothing is registered with the miniport.
TEST_F(VoicePropertyTest, AllocationFailuresAreReportedAndLeaveNothing) {
  ksim::FailAllocationsWithTag(kVoicePoolTag, 1);
  IParameterBlock* block = reinterpret_cast<IParameterBlock*>(1);
  EXPECT_EQ(CreateVoiceProcessorForDevice(&block, &miniport_, 1, pdo_), STATUS_NOT_SUPPORTED);
  ksim::ClearPoolFaults();
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(miniport_.registered.empty());

  // The processor's own core cannot be built: it still works, resampling only.
  ksim::FailAllocationsWithTag(kVoiceCorePoolTag);
  // A failed core allocation does not fail creation: the processor exists with an empty core slot.
  ASSERT_EQ(CreateVoiceProcessorForDevice(&block, &miniport_, 1, pdo_), STATUS_SUCCESS);
  ksim::ClearPoolFaults();
  EXPECT_EQ(static_cast<CVoiceProcessor*>(block)->Core(), nullptr);

  // The echo property object follows the same failure rule. A null processor is refused with
  // STATUS_INVALID_PARAMETER before anything is created.
  ksim::FailAllocationsWithTag(kVoicePoolTag, 1);
  IParameterBlock* aec = reinterpret_cast<IParameterBlock*>(1);
  EXPECT_EQ(CreateAecProp(&aec, &miniport_, pdo_, block), STATUS_NOT_SUPPORTED);
  ksim::ClearPoolFaults();
  EXPECT_EQ(aec, nullptr);
  EXPECT_EQ(CreateAecProp(&aec, &miniport_, pdo_, nullptr), STATUS_INVALID_PARAMETER);
  block->Release();
}

}  // namespace
