// Function A installed by start-device with the driver's own wave miniport
// over the USB test family's device model on the simulated bus: the filters
// PortCls publishes, node values through KS property requests from user mode
// (the device's controls follow, the values persist across a restart), and a
// surprise removal with a stream still open.
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <ksim/io.h>
#include <ksim/pool.h>
#include <ksim/registry.h>
#include <pcsim/ks_client.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/adapter.h"
#include "driver/core/driver_components.h"
#include "driver/core/registry_settings.h"
#include "driver/core/topology_filter_tables.h"
#include "tests/driver/core/blocking_call.h"
#include "tests/driver/core/wave_miniport_doubles.h"
#include "tests/driver/core/wave_miniport_fixture.h"
#include "tests/driver/usb/usb_driver_rig.h"
#include "tests/support/machine_fixture.h"

namespace {

using StartLines = std::vector<std::string>;
using usbdrv::Db;

// The bus PDO has no driver key of its own: PortCls uses the class's first instance.
const std::u16string kStartSettings =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}"
    u"\\0000\\Settings";

// Installed as the adapter creator in SetUp; gives STATUS_INSUFFICIENT_RESOURCES when the
// allocation returns null, otherwise whatever the IUnknown query returns.
NTSTATUS CreateStartTestAdapter(PUNKNOWN* unknown) {
  auto* adapter = new (NonPagedPool, USB_ADAPTER_POOL_TAG) usbdrv::CTestAdapter(nullptr);
  if (adapter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return adapter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
}

// A filter descriptor rebuilt from what a KS client reads of a filter.
struct KsGraph {
  std::vector<GUID> nodeTypes;
  std::vector<PCNODE_DESCRIPTOR> nodes;
  std::vector<PCPIN_DESCRIPTOR> pins;
  std::vector<KSTOPOLOGY_CONNECTION> connections;
  // Pins, Nodes and Connections point into the vectors above, and each node's type into nodeTypes:
  // moving a KsGraph keeps those buffers, but a copy would still point into the original.
  PCFILTER_DESCRIPTOR descriptor = {};
};

// Reads a KSPROPSETID_Topology list with two calls, one for the size and one for the data; the
// answer is a KSMULTIPLE_ITEM header followed by Count items of T.
template <class T>
std::vector<T> ReadList(pcsim::KsHandle& filter, ULONG id) {
  ULONG size = 0;
  // The first call has no buffer: it must fail with STATUS_BUFFER_OVERFLOW and report in size the
  // bytes the list needs.
  EXPECT_EQ(filter.Property(KSPROPSETID_Topology, id, KSPROPERTY_TYPE_GET, nullptr, 0, &size), STATUS_BUFFER_OVERFLOW);
  std::vector<UCHAR> answer(size);
  EXPECT_EQ(filter.Property(KSPROPSETID_Topology, id, KSPROPERTY_TYPE_GET, answer.data(), size, &size), STATUS_SUCCESS);
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  // With Count zero nothing is copied, since the vector may then have no storage.
  std::vector<T> items(header.Count);
  if (header.Count != 0) std::memcpy(items.data(), answer.data() + sizeof(header), header.Count * sizeof(T));
  return items;
}

KsGraph ReadGraph(pcsim::KsHandle& filter) {
  KsGraph g;
  g.nodeTypes = ReadList<GUID>(filter, KSPROPERTY_TOPOLOGY_NODES);
  g.connections = ReadList<KSTOPOLOGY_CONNECTION>(filter, KSPROPERTY_TOPOLOGY_CONNECTIONS);
  // Each node descriptor points at its GUID inside nodeTypes, which is not changed after this
  // line.
  for (const GUID& type : g.nodeTypes) g.nodes.push_back({0, nullptr, &type, nullptr});
  ULONG pins = 0;
  // The status is not checked: if the pin count cannot be read it stays 0 and the graph has no
  // pins.
  filter.Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins, sizeof(pins));
  for (ULONG p = 0; p < pins; ++p) {
    KSP_PIN request = {};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = KSPROPERTY_PIN_DATAFLOW;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = p;
    ULONG flow = 0;
    // KSP_PIN carries the pin id after the property, which is how the data flow of pin p is asked
    // for.
    EXPECT_EQ(filter.Property(&request, sizeof(request), &flow, sizeof(flow)), STATUS_SUCCESS);
    PCPIN_DESCRIPTOR pin = {};
    pin.KsPinDescriptor.DataFlow = static_cast<KSPIN_DATAFLOW>(flow);
    g.pins.push_back(pin);
  }
  // Only the counts, sizes, pointers, node types and pin data flows are filled in; every other
  // descriptor field stays zero.
  PCFILTER_DESCRIPTOR& d = g.descriptor;
  d.PinSize = sizeof(PCPIN_DESCRIPTOR);
  d.PinCount = static_cast<ULONG>(g.pins.size());
  d.Pins = g.pins.data();
  d.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  d.NodeCount = static_cast<ULONG>(g.nodes.size());
  d.Nodes = g.nodes.data();
  d.ConnectionCount = static_cast<ULONG>(g.connections.size());
  d.Connections = g.connections.data();
  return g;
}

// The channel instance that follows the node property in a KS audio node request; channel -1
// addresses every channel at once.
struct Channel {
  LONG channel;
  ULONG reserved;
};

class WaveStartTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ksim::ResetRegistry();
    // Gives the run a state folder of its own, removed again in TearDown.
    ksim::UseTemporaryStateFolder();
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    savedDriver_ = g_DriverComponents;
    savedMiniport_ = g_WaveMiniportComponents;
    // Start-device creates the test adapter and the driver's own wave miniport, and the miniport's
    // streams come from the stream doubles, so every opened stream is recorded.
    g_DriverComponents = {CreateStartTestAdapter, CreateWaveMiniport, nullptr};
    g_WaveMiniportComponents = wavetest::StreamComponents();
    wavetest::Streams().clear();
    bus_ = std::make_unique<ksim::usb::Bus>();
    device_ = std::make_shared<ksim::usb::SimDevice>(usbdrv::TestFamily());
    // Plugging a device of the USB test family gives the bus PDO that add-device and start are
    // sent to.
    pdo_ = bus_->Plug(device_);
    driver_ = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
    ASSERT_EQ(DriverEntry(driver_, &path), STATUS_SUCCESS);
  }

  void TearDown() override {
    // A started device is removed first so the FDO and its miniports are gone before the bus and
    // device go; the leak counts are checked only after the driver object is deleted.
    if (fdo_ != nullptr) Remove();
    bus_.reset();
    device_.reset();
    ksim::DeleteDriverObject(driver_);
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u);
    EXPECT_EQ(wavetest::g_LiveDoubles.load(), 0);
    g_DriverComponents = savedDriver_;
    g_WaveMiniportComponents = savedMiniport_;
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    ksim::RemoveTemporaryStateFolder();
    MachineTest::TearDown();
  }

  // Add-device, then the PnP start down the stack to the bus and back up to start-device.
  NTSTATUS Start() {
    EXPECT_EQ(pcsim::PnpAddDevice(driver_, pdo_), STATUS_SUCCESS);
    // The FDO that add-device attached is the top of the PDO's stack; the tests reach the adapter
    // extension and the filters through it.
    fdo_ = IoGetAttachedDevice(pdo_);
    return pcsim::PnpStartDevice(pdo_);
  }

  void Remove() {
    EXPECT_EQ(pcsim::PnpRemoveDevice(pdo_), STATUS_SUCCESS);
    // Clearing fdo_ tells TearDown there is nothing left to remove and lets Start be called again.
    fdo_ = nullptr;
  }

  // Function A's miniport is the first entry of the adapter extension's miniport list.
  CWaveMiniport* Miniport() { return static_cast<CWaveMiniport*>(GetAdapterExtension(fdo_)->MiniportPrivates[0]); }
  // Maps a node-value key to the node index that KS requests need; a missing key is recorded as a
  // failure and gives 0.
  ULONG NodeOf(ULONG key) {
    CNodeValue* v = nullptr;
    EXPECT_EQ(Miniport()->NodeValues()->FindByKey(key, &v), STATUS_SUCCESS) << "key " << key;
    return v != nullptr ? v->NodeIndex() : 0;
  }
  std::optional<LONG> Stored(const std::u16string& name) {
    auto value = ksim::GetRegistryValue(kStartSettings, name);
    if (!value || value->data.size() != 4) return std::nullopt;
    LONG v;
    std::memcpy(&v, value->data.data(), 4);
    return v;
  }
  // SetNode and GetNode send one 4-byte value through the filter handle to the node of a key, for
  // one channel or, with -1, for all of them.
  NTSTATUS SetNode(pcsim::KsHandle& filter, ULONG key, ULONG id, LONG channel, LONG value) {
    Channel instance = {channel, 0};
    return filter.NodeProperty(NodeOf(key), KSPROPSETID_Audio, id, KSPROPERTY_TYPE_SET, &value, sizeof(value), nullptr,
                               &instance, sizeof(instance));
  }
  NTSTATUS GetNode(pcsim::KsHandle& filter, ULONG key, ULONG id, LONG channel, LONG* value) {
    Channel instance = {channel, 0};
    return filter.NodeProperty(NodeOf(key), KSPROPSETID_Audio, id, KSPROPERTY_TYPE_GET, value, sizeof(*value), nullptr,
                               &instance, sizeof(instance));
  }
  // Counts the device's class requests: in bmRequestType the bits 0x60 hold the request type and
  // 0x20 means class; for audio class requests the high byte of wIndex names the unit.
  size_t ClassRequestsTo(uint8_t unit) {
    size_t n = 0;
    for (const auto& e : bus_->Trace(pdo_)) {
      if (e.kind == ksim::usb::TraceKind::Urb && e.hasSetup && (e.setup.bmRequestType & 0x60) == 0x20 &&
          (e.setup.wIndex >> 8) == unit) {
        ++n;
      }
    }
    return n;
  }

  DriverComponents savedDriver_ = {};
  WaveMiniportComponents savedMiniport_ = {};
  std::unique_ptr<ksim::usb::Bus> bus_;
  std::shared_ptr<ksim::usb::SimDevice> device_;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
};

TEST_F(WaveStartTest, StartDeviceInstallsFunctionAWithTheDriversOwnMiniport) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_EQ(pcsim::Subdevices(fdo_), (std::vector<std::u16string>{u"AA_Topology", u"AA_Wave"}));
  const auto connections = pcsim::PhysicalConnections(fdo_);
  ASSERT_EQ(connections.size(), 2u) << "capture and render between the two filters";
  EXPECT_EQ(connections[0].From, u"AA_Topology");
  // The capture path leaves the topology filter at its capture-out pin, and the render path enters
  // it from the wave filter at its render-in pin.
  EXPECT_EQ(connections[0].FromPin, static_cast<ULONG>(Miniport()->TopologyPinId(TopologyPinCaptureOut)));
  EXPECT_EQ(connections[1].From, u"AA_Wave");
  EXPECT_EQ(connections[1].ToPin, static_cast<ULONG>(Miniport()->TopologyPinId(TopologyPinRenderIn)));
  IEffectsEngine* engine = nullptr;
  // The effects engine is present after a start-device with the driver's own components.
  EXPECT_EQ(Miniport()->GetEffectsEngine(&engine), STATUS_SUCCESS);
  // The device model serves its private ids through the miniport's handler list.
  for (ULONG id : {42u, 43u, 44u}) {
    IParameterBlock* handler = Miniport()->FindPropertyHandler(id);
    EXPECT_NE(handler, nullptr) << id;
    if (handler != nullptr) handler->Release();
  }

  // What user mode reads of the topology filter is the graph the test family's features call for.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AA_Topology", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  KsGraph graph = ReadGraph(*filter);
  // The graph checks run on what user mode reads, not on the miniport's own descriptor, so they
  // also cover how PortCls publishes it.
  EXPECT_EQ(wavetest::GraphProblems(graph.descriptor), StartLines{});
  EXPECT_EQ(wavetest::Connections(graph.descriptor, wavetest::TopologyNames(*Miniport())),
            (StartLines{"P4>N4", "N4>N13", "N13>N21:1", "P0>N21:2", "N21>N8", "N8>N19", "N19>P13", "P0>N30", "N30>N22:1",
                   "N4>N49", "N49>N22:2", "N22>P14"}));
  auto wave = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AA_Wave", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  KsGraph waveGraph = ReadGraph(*wave);
  EXPECT_EQ(wavetest::GraphProblems(waveGraph.descriptor), StartLines{});
  EXPECT_EQ(waveGraph.descriptor.NodeCount, 2u) << "Windows 7: ADC and DAC";
}

TEST_F(WaveStartTest, NodeValuesAnswerKsRequestsTheDeviceFollowsAndTheValuesPersist) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AA_Topology", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);

  // The master volume: both channels at once; the device's gain unit follows it.
  const size_t before = ClassRequestsTo(13);
  // Channel -1 sets left and right in one request, which is why both MasterVolL and MasterVolR are
  // stored and channel 1 reads back the same level.
  EXPECT_EQ(SetNode(*filter, KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, Db(-10)), STATUS_SUCCESS);
  // Counting before and after isolates the class requests this SET caused to unit 13.
  EXPECT_GT(ClassRequestsTo(13), before) << "SET_CUR went to the volume unit";
  EXPECT_EQ(Stored(u"MasterVolL"), Db(-10));
  EXPECT_EQ(Stored(u"MasterVolR"), Db(-10));
  LONG value = 0;
  EXPECT_EQ(GetNode(*filter, KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, Db(-10));
  EXPECT_EQ(SetNode(*filter, KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_MUTE, 0, 1), STATUS_NOT_FOUND)
      << "a volume node carries no mute item";

  // Its range comes from the device's control, one stepping range per channel.
  UCHAR description[88] = {};
  Channel all = {-1, 0};
  ULONG returned = 0;
  ASSERT_EQ(filter->NodeProperty(NodeOf(KEY_MASTER_VOLUME), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                 KSPROPERTY_TYPE_BASICSUPPORT, description, sizeof(description), &returned, &all,
                                 sizeof(all)),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 88u);
  KSPROPERTY_DESCRIPTION header;
  std::memcpy(&header, description, sizeof(header));
  // 0x203 is GET, SET and BASICSUPPORT together.
  EXPECT_EQ(header.AccessFlags, 0x203u);
  EXPECT_EQ(header.DescriptionSize, 88u);
  EXPECT_TRUE(IsEqualGUID(header.PropTypeSet.Set, KSPROPTYPESETID_General));
  EXPECT_EQ(header.PropTypeSet.Id, static_cast<ULONG>(VT_I4));
  KSPROPERTY_MEMBERSHEADER members;
  std::memcpy(&members, description + 40, sizeof(members));
  EXPECT_EQ(members.MembersFlags, static_cast<ULONG>(KSPROPERTY_MEMBER_STEPPEDRANGES));
  EXPECT_EQ(members.MembersCount, 2u);
  // The multichannel flag says each channel carries a range of its own.
  EXPECT_EQ(members.Flags, static_cast<ULONG>(KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL));
  for (int c = 0; c < 2; ++c) {
    KSPROPERTY_STEPPING_LONG range;
    std::memcpy(&range, description + 56 + 16 * c, sizeof(range));
    EXPECT_EQ(range.SteppingDelta, static_cast<ULONG>(Db(0.25)));
    EXPECT_EQ(range.Bounds.SignedMinimum, Db(-96));
    EXPECT_EQ(range.Bounds.SignedMaximum, 0);
  }
  // A 40-byte buffer gets the header alone.
  ASSERT_EQ(filter->NodeProperty(NodeOf(KEY_MASTER_VOLUME), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                 KSPROPERTY_TYPE_BASICSUPPORT, description, 40, &returned, &all, sizeof(all)),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 40u);

  // The master mute: values are switches.
  EXPECT_EQ(SetNode(*filter, KEY_MASTER_MUTE, KSPROPERTY_AUDIO_MUTE, 0, 5), STATUS_SUCCESS);
  // Any nonzero switch value is stored as 1: the 5 set here is stored as 1 for the left channel,
  // while the right channel, not addressed, reads 0.
  EXPECT_EQ(Stored(u"MasterMuteL"), 1);
  EXPECT_EQ(GetNode(*filter, KEY_MASTER_MUTE, KSPROPERTY_AUDIO_MUTE, 1, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0);

  // The recording source: selector pins are numbered from 1 in the input order.
  EXPECT_EQ(GetNode(*filter, KEY_RECORD_SELECT, KSPROPERTY_AUDIO_MUX_SOURCE, 0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 2) << "the microphone, the default input";
  ULONG pin = 1;
  EXPECT_EQ(filter->NodeProperty(NodeOf(KEY_RECORD_SELECT), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE,
                                 KSPROPERTY_TYPE_SET, &pin, sizeof(pin)),
            STATUS_SUCCESS);
  // Pin 1 is the selector's first input, the wave input, and the input rather than the pin number
  // is what gets stored.
  EXPECT_EQ(Stored(u"RecordSel"), INPUT_WAVE);
  pin = 3;
  EXPECT_EQ(filter->NodeProperty(NodeOf(KEY_RECORD_SELECT), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE,
                                 KSPROPERTY_TYPE_SET, &pin, sizeof(pin)),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Stored(u"RecordSel"), INPUT_WAVE);

  // A powered-down device answers no node request. (The simulated bus below
  // completes no power request of its own; PortCls has told the miniports by then.)
  pcsim::PnpSetDevicePower(pdo_, PowerDeviceD3);
  // The power state is checked on the miniport before the node request, so the failure below comes
  // from D3 and not from a transition still under way.
  ASSERT_EQ(Miniport()->DevicePowerState(), static_cast<ULONG>(PowerDeviceD3));
  EXPECT_EQ(GetNode(*filter, KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &value), STATUS_POWER_STATE_INVALID);
  pcsim::PnpSetDevicePower(pdo_, PowerDeviceD0);
  ASSERT_EQ(Miniport()->DevicePowerState(), static_cast<ULONG>(PowerDeviceD0));
  EXPECT_EQ(GetNode(*filter, KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &value), STATUS_SUCCESS);
  filter.reset();

  // A new start finds the stored values.
  Remove();
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  filter = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AA_Topology", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(GetNode(*filter, KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, Db(-10));
  EXPECT_EQ(GetNode(*filter, KEY_RECORD_SELECT, KSPROPERTY_AUDIO_MUX_SOURCE, 0, &value), STATUS_SUCCESS);
  // Pin 1 again: the wave input stored by the SET above, not the microphone default.
  EXPECT_EQ(value, 1);
}

TEST_F(WaveStartTest, SurpriseRemovalGoesOnWhenTheLastStreamCloses) {
  // Windows 2000 is the level that waits for the streams at surprise removal.
  wavetest::UseOsLevel(3);
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // Two channels, 48000 Hz, 16 bits: a format the capture pin accepts.
  const std::vector<uint8_t> format = pcsim::PcmDataFormat(2, 48000, 16);
  auto client =
      pcsim::WaveClient::OpenOnDevice(fdo_, u"AA_Wave", static_cast<ULONG>(Miniport()->WavePinId(WavePinCapture)),
                                      reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_EQ(wavetest::Streams().size(), 1u);
  EXPECT_EQ(wavetest::Streams()[0].Class, WaveStreamAnalogCapture);

  // The surprise removal runs as a BlockingCall so the test can see whether it has returned while
  // the simulated clock advances.
  ktest::BlockingCall removal([this] { return pcsim::PnpSurpriseRemoval(pdo_); });
  // Ten simulated seconds show the removal is not let go by a short timeout.
  ksim::Advance(std::chrono::seconds(10));
  EXPECT_FALSE(removal.Returned()) << "it waits for the stream";
  EXPECT_EQ(Miniport()->DevicePowerState(), static_cast<ULONG>(PowerDeviceD3)) << "the miniport heard D3 first";
  client.reset();
  EXPECT_TRUE(removal.Returned()) << "the closing stream let it go on";
  EXPECT_EQ(removal.Status(), STATUS_SUCCESS);
  // captureOpen starts at 1 so the 0 expected below shows GetStreamStatus wrote it.
  ULONG renderCount = 0, captureOpen = 1, reserved = 0;
  EXPECT_EQ(Miniport()->GetStreamStatus(&renderCount, &captureOpen, &reserved), STATUS_SUCCESS);
  EXPECT_EQ(captureOpen, 0u) << "the closing stream gave its slot back";
  // With no stream left, WaitForIdle returns at once.
  EXPECT_EQ(Miniport()->WaitForIdle(), STATUS_SUCCESS);
}

}  // namespace
