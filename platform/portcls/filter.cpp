// Filters and the KS requests on them: create and close of filter and pin
// file objects, property dispatch and the event requests (port_event_list.cpp).
// PortCls answers the pin and topology sets itself; everything else goes to
// the miniport's automation tables, where a verb the item does not list never
// reaches the handler.
#include <pcsim/portcls.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>
#include <optional>
#include <string>

#include "media_category_names.h"
#include "portcls_internal.h"

namespace pcsim::detail {
namespace {

constexpr ULONG kVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT |
                         KSPROPERTY_TYPE_DEFAULTVALUES;
constexpr USHORT kVariantIllegal = 0xFFFF;

// Stores the status and byte count in the IRP and completes it, then hands the status back so
// every dispatch path can end with one return.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The name of a create request without its leading backslash.
std::u16string CreateName(PFILE_OBJECT file) {
  const UNICODE_STRING& name = file->FileName;
  // FileName.Length counts bytes, so it is halved into characters; a null Buffer yields an empty
  // name.
  std::u16string text(name.Buffer != nullptr ? name.Buffer : u"", name.Length / sizeof(WCHAR));
  if (!text.empty() && text[0] == u'\\') text.erase(0, 1);
  return text;
}

// Compares the two names character by character after upcasing each one, so a lookup matches
// subdevice names whatever their case.
bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return RtlUpcaseUnicodeChar(x) == RtlUpcaseUnicodeChar(y);
         });
}

// GUID_NULL on either side acts as a wildcard, so a client range with a null SubFormat meets any
// SubFormat of the pin.
bool GuidsMeet(const GUID& a, const GUID& b) {
  return IsEqualGUID(a, b) || IsEqualGUID(a, GUID_NULL) || IsEqualGUID(b, GUID_NULL);
}

// Only a cheap prefilter on the three GUIDs; sample rates, channels and bits are left to the
// miniport's or the default intersection.
bool RangesMeet(const KSDATARANGE& a, const KSDATARANGE& b) {
  return GuidsMeet(a.MajorFormat, b.MajorFormat) && GuidsMeet(a.SubFormat, b.SubFormat) &&
         GuidsMeet(a.Specifier, b.Specifier);
}

NTSTATUS DefaultBasicSupport(PropertyCall& call, ULONG itemFlags) {
  // Reports the Get and Set bits the item lists plus BASICSUPPORT itself, whether or not a handler
  // exists.
  const ULONG access = (itemFlags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) | KSPROPERTY_TYPE_BASICSUPPORT;
  if (call.ValueLength >= sizeof(KSPROPERTY_DESCRIPTION)) {
    KSPROPERTY_DESCRIPTION description = {};
    description.AccessFlags = access;
    description.DescriptionSize = sizeof(description);
    description.PropTypeSet.Set = KSPROPTYPESETID_General;
    description.PropTypeSet.Id = kVariantIllegal;
    std::memcpy(call.Value, &description, sizeof(description));
    call.Information = sizeof(description);
    return STATUS_SUCCESS;
  }
  // A buffer too small for the full description but able to hold a ULONG receives only the access
  // flags.
  if (call.ValueLength >= sizeof(ULONG)) {
    std::memcpy(call.Value, &access, sizeof(access));
    call.Information = sizeof(access);
    return STATUS_SUCCESS;
  }
  // A zero-length buffer is a size query, answered with the full description's size and
  // STATUS_BUFFER_OVERFLOW; lengths between zero and sizeof(ULONG) fail as too small.
  if (call.ValueLength == 0) {
    call.Information = sizeof(KSPROPERTY_DESCRIPTION);
    return STATUS_BUFFER_OVERFLOW;
  }
  return STATUS_BUFFER_TOO_SMALL;
}

// PortCls's own intersection for miniports that leave it to the port: the
// largest PCM format both audio ranges allow.
NTSTATUS DefaultIntersection(PropertyCall& call, const KSDATARANGE* client, const KSDATARANGE* mine) {
  // Only audio ranges of the pin that use the WAVEFORMATEX specifier and are at least
  // KSDATARANGE_AUDIO in size on both sides qualify; anything else lets the caller try the next
  // range.
  if (client->FormatSize < sizeof(KSDATARANGE_AUDIO) || mine->FormatSize < sizeof(KSDATARANGE_AUDIO) ||
      !IsEqualGUID(mine->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      !IsEqualGUID(mine->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
    return STATUS_NO_MATCH;
  }
  auto* a = reinterpret_cast<const KSDATARANGE_AUDIO*>(client);
  auto* b = reinterpret_cast<const KSDATARANGE_AUDIO*>(mine);
  const ULONG size = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
  if (call.ValueLength == 0) {
    call.Information = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (call.ValueLength < size) return STATUS_BUFFER_TOO_SMALL;
  KSDATAFORMAT_WAVEFORMATEX result = {};
  // Starts from the pin's own range header so its remaining fields carry over, then overwrites
  // size, GUIDs and SampleSize.
  result.DataFormat = *mine;
  result.DataFormat.FormatSize = size;
  result.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  result.DataFormat.SubFormat = b->DataRange.SubFormat;
  result.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  WAVEFORMATEX& wave = result.WaveFormatEx;
  wave.wFormatTag = WAVE_FORMAT_PCM;
  // Each value is the smaller of the two maxima; for client 2 channels, 16 bits, 48000 Hz against
  // pin 8, 24 and 96000 the result is 2 channels, 16 bits, 48000 Hz, nBlockAlign 4,
  // nAvgBytesPerSec 192000.
  wave.nChannels = static_cast<WORD>(std::min(a->MaximumChannels, b->MaximumChannels));
  wave.wBitsPerSample = static_cast<WORD>(std::min(a->MaximumBitsPerSample, b->MaximumBitsPerSample));
  wave.nSamplesPerSec = std::min(a->MaximumSampleFrequency, b->MaximumSampleFrequency);
  wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  result.DataFormat.SampleSize = wave.nBlockAlign;
  std::memcpy(call.Value, &result, size);
  call.Information = size;
  return STATUS_SUCCESS;
}

NTSTATUS DataIntersection(ISubdevice* subdevice, const PCFILTER_DESCRIPTOR* d, ULONG pinId, PropertyCall& call) {
  const ULONG headerAt = sizeof(KSP_PIN);
  // The request must hold a KSP_PIN followed by at least a KSMULTIPLE_ITEM header of client
  // ranges.
  if (call.PropertyLength < headerAt + sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
  auto* base = reinterpret_cast<PUCHAR>(call.Property);
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, base + headerAt, sizeof(header));
  // The header's Size covers the header and every range, and must fit within the bytes that follow
  // the KSP_PIN.
  if (header.Size < sizeof(header) || header.Size > call.PropertyLength - headerAt) return STATUS_INVALID_PARAMETER;
  PMINIPORT miniport = nullptr;
  // The intersection is asked of the miniport, so the major target must expose IMiniport; the
  // reference taken here is released after the loop.
  if (subdevice->MajorTarget() == nullptr ||
      !NT_SUCCESS(subdevice->MajorTarget()->QueryInterface(IID_IMiniport, reinterpret_cast<PVOID*>(&miniport)))) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const KSPIN_DESCRIPTOR& pin = d->Pins[pinId].KsPinDescriptor;
  NTSTATUS status = STATUS_NO_MATCH;
  ULONG offset = sizeof(header);
  // The loop stops at the first result other than STATUS_NO_MATCH, so a success, a size answer or
  // an error from any pair ends the search.
  for (ULONG i = 0; i < header.Count && status == STATUS_NO_MATCH; ++i) {
    // Each client range must lie inside the request; copied out so it is aligned.
    if (header.Size - offset < sizeof(KSDATARANGE)) {
      status = STATUS_INVALID_PARAMETER;
      break;
    }
    ULONG formatSize;
    std::memcpy(&formatSize, base + headerAt + offset, sizeof(formatSize));
    if (formatSize < sizeof(KSDATARANGE) || formatSize > header.Size - offset) {
      status = STATUS_INVALID_PARAMETER;
      break;
    }
    // Rounds up to whole LONGLONGs so the copy is 8-byte aligned; a 68-byte range takes 9
    // elements, 72 bytes.
    std::vector<LONGLONG> client((formatSize + sizeof(LONGLONG) - 1) / sizeof(LONGLONG));
    std::memcpy(client.data(), base + headerAt + offset, formatSize);
    auto* clientRange = reinterpret_cast<PKSDATARANGE>(client.data());
    for (ULONG r = 0; r < pin.DataRangesCount && status == STATUS_NO_MATCH; ++r) {
      PKSDATARANGE mine = pin.DataRanges[r];
      if (!RangesMeet(*clientRange, *mine)) continue;
      ULONG resultLength = 0;
      status = miniport->DataRangeIntersection(pinId, clientRange, mine, call.ValueLength, call.Value,
                                               &resultLength);
      // A miniport that answers STATUS_NOT_IMPLEMENTED leaves the choice to the port's own PCM
      // intersection.
      if (status == STATUS_NOT_IMPLEMENTED) {
        status = DefaultIntersection(call, clientRange, mine);
      } else if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
        call.Information = resultLength;
      }
    }
    // Client ranges sit on 8-byte boundaries, so a 68-byte range moves the offset by 72; the clamp
    // keeps a padded last range from pushing offset past Size.
    offset += (formatSize + 7) & ~7u;
    if (offset > header.Size) offset = header.Size;
  }
  miniport->Release();
  return status;
}

// A pin's or node's display name: wide text with its terminator.
NTSTATUS AnswerName(PropertyCall& call, const GUID* name) {
  // Names come only from the media category table; a pin or node without a GUID, or with one the
  // table lacks, answers STATUS_NOT_FOUND.
  std::optional<std::u16string> text = name != nullptr ? MediaCategoryName(*name) : std::nullopt;
  if (!text) return STATUS_NOT_FOUND;
  // The length includes the terminating zero, so a 5-character name answers 12 bytes.
  return AnswerWithSize(call, text->c_str(), static_cast<ULONG>((text->size() + 1) * sizeof(char16_t)));
}

NTSTATUS PinProperty(ISubdevice* subdevice, const PCFILTER_DESCRIPTOR* d, PropertyCall& call) {
  // Pin properties are read-only here: after dropping the topology bit, any verb but GET is
  // refused.
  const ULONG verb = call.Property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (verb != KSPROPERTY_TYPE_GET) return STATUS_INVALID_DEVICE_REQUEST;
  // CTYPES needs no pin id, so it is answered before the KSP_PIN length and id checks.
  if (call.Property->Id == KSPROPERTY_PIN_CTYPES) return AnswerWithSize(call, &d->PinCount, sizeof(ULONG));
  if (call.PropertyLength < sizeof(KSP_PIN)) return STATUS_INVALID_PARAMETER;
  const ULONG pinId = reinterpret_cast<PKSP_PIN>(call.Property)->PinId;
  if (pinId >= d->PinCount) return STATUS_INVALID_PARAMETER;
  const PCPIN_DESCRIPTOR& pc = d->Pins[pinId];
  const KSPIN_DESCRIPTOR& pin = pc.KsPinDescriptor;
  switch (call.Property->Id) {
    case KSPROPERTY_PIN_CINSTANCES: {
      // Possible count comes from the descriptor, current count from the live instances the
      // subdevice tracks.
      KSPIN_CINSTANCES instances = {pc.MaxFilterInstanceCount, subdevice->PinInstanceCount(pinId)};
      return AnswerWithSize(call, &instances, sizeof(instances));
    }
    case KSPROPERTY_PIN_DATAFLOW: {
      ULONG flow = pin.DataFlow;
      return AnswerWithSize(call, &flow, sizeof(flow));
    }
    case KSPROPERTY_PIN_COMMUNICATION: {
      ULONG communication = pin.Communication;
      return AnswerWithSize(call, &communication, sizeof(communication));
    }
    case KSPROPERTY_PIN_CATEGORY:
      if (pin.Category == nullptr) return STATUS_NOT_FOUND;
      return AnswerWithSize(call, pin.Category, sizeof(GUID));
    case KSPROPERTY_PIN_DATARANGES: {
      // Builds a KSMULTIPLE_ITEM followed by each range padded to 8 bytes; resize zero-fills the
      // padding, and the header is written last once the total size is known.
      std::vector<UCHAR> answer(sizeof(KSMULTIPLE_ITEM));
      for (ULONG r = 0; r < pin.DataRangesCount; ++r) {
        const KSDATARANGE* range = pin.DataRanges[r];
        size_t at = answer.size();
        answer.resize(at + ((range->FormatSize + 7) & ~7u));
        std::memcpy(answer.data() + at, range, range->FormatSize);
      }
      KSMULTIPLE_ITEM header = {static_cast<ULONG>(answer.size()), pin.DataRangesCount};
      std::memcpy(answer.data(), &header, sizeof(header));
      return AnswerWithSize(call, answer.data(), header.Size);
    }
    case KSPROPERTY_PIN_DATAINTERSECTION:
      return DataIntersection(subdevice, d, pinId, call);
    case KSPROPERTY_PIN_NAME:
      // A pin without its own name GUID falls back to its category's name.
      return AnswerName(call, pin.Name != nullptr ? pin.Name : pin.Category);
    case KSPROPERTY_PIN_PHYSICALCONNECTION: {
      std::u16string link;
      ULONG otherPin = 0;
      if (!PhysicalConnectionOf(subdevice, pinId, &link, &otherPin)) return STATUS_NOT_FOUND;
      // The answer is the Size and Pin fields followed by the link text and a terminator; the
      // vector starts zeroed, so the terminator needs no explicit write.
      const ULONG size = static_cast<ULONG>(offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName) +
                                            (link.size() + 1) * sizeof(WCHAR));
      std::vector<UCHAR> answer(size, 0);
      std::memcpy(answer.data(), &size, sizeof(ULONG));
      std::memcpy(answer.data() + sizeof(ULONG), &otherPin, sizeof(ULONG));
      std::memcpy(answer.data() + offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName), link.data(),
                  link.size() * sizeof(WCHAR));
      return AnswerWithSize(call, answer.data(), size);
    }
    default:
      return STATUS_NOT_FOUND;
  }
}

template <typename T>
NTSTATUS AnswerList(PropertyCall& call, const std::vector<T>& items) {
  // Size counts the header as well as the items; three GUIDs give 8 + 48 = 56 bytes with Count 3.
  std::vector<UCHAR> answer(sizeof(KSMULTIPLE_ITEM) + items.size() * sizeof(T));
  KSMULTIPLE_ITEM header = {static_cast<ULONG>(answer.size()), static_cast<ULONG>(items.size())};
  std::memcpy(answer.data(), &header, sizeof(header));
  if (!items.empty()) std::memcpy(answer.data() + sizeof(header), items.data(), items.size() * sizeof(T));
  return AnswerWithSize(call, answer.data(), header.Size);
}

NTSTATUS TopologyProperty(ISubdevice* subdevice, const PCFILTER_DESCRIPTOR* d, PropertyCall& call) {
  if ((call.Property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY) != KSPROPERTY_TYPE_GET) return STATUS_INVALID_DEVICE_REQUEST;
  switch (call.Property->Id) {
    case KSPROPERTY_TOPOLOGY_CATEGORIES:
      // The descriptor's own categories win; only when it lists none does the subdevice supply
      // defaults.
      if (d->CategoryCount != 0 && d->Categories != nullptr) {
        return AnswerList(call, std::vector<GUID>(d->Categories, d->Categories + d->CategoryCount));
      }
      return AnswerList(call, DefaultCategories(subdevice));
    case KSPROPERTY_TOPOLOGY_NODES: {
      std::vector<GUID> types;
      for (ULONG i = 0; i < d->NodeCount; ++i) {
        // Nodes are stepped by the descriptor's NodeSize, or by sizeof(PCNODE_DESCRIPTOR) when
        // NodeSize is zero.
        auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Nodes) +
                                                                 i * (d->NodeSize ? d->NodeSize : sizeof(PCNODE_DESCRIPTOR)));
        // A node without a type still gets an entry, GUID_NULL, so list positions keep matching
        // node ids.
        types.push_back(node->Type != nullptr ? *node->Type : GUID_NULL);
      }
      return AnswerList(call, types);
    }
    case KSPROPERTY_TOPOLOGY_CONNECTIONS:
      return AnswerList(call, std::vector<KSTOPOLOGY_CONNECTION>(d->Connections, d->Connections + d->ConnectionCount));
    case KSPROPERTY_TOPOLOGY_NAME: {
      if (call.PropertyLength < sizeof(KSP_NODE)) return STATUS_INVALID_PARAMETER;
      const ULONG nodeId = reinterpret_cast<PKSP_NODE>(call.Property)->NodeId;
      if (nodeId >= d->NodeCount) return STATUS_INVALID_PARAMETER;
      auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Nodes) +
                                                               nodeId * (d->NodeSize ? d->NodeSize : sizeof(PCNODE_DESCRIPTOR)));
      // A node without a name GUID falls back to its type's name.
      return AnswerName(call, node->Name != nullptr ? node->Name : node->Type);
    }
    default:
      return STATUS_NOT_FOUND;
  }
}

}  // namespace

// Shared answer path: a zero-length buffer asks for the size, a short or null buffer fails,
// anything else receives exactly size bytes.
NTSTATUS AnswerWithSize(PropertyCall& call, const void* data, ULONG size) {
  if (call.ValueLength == 0) {
    call.Information = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (call.ValueLength < size || call.Value == nullptr) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(call.Value, data, size);
  call.Information = size;
  return STATUS_SUCCESS;
}

NTSTATUS CallAutomationTable(const PCAUTOMATION_TABLE* table, PropertyCall& call, PUNKNOWN majorTarget,
                             PUNKNOWN minorTarget, ULONG node, ULONG instanceOffset, bool* found) {
  *found = false;
  // Leaves *found false so callers can tell "no such property" from a handler's own failure.
  if (table == nullptr || table->Properties == nullptr) return STATUS_NOT_FOUND;
  // Items are stepped by the table's PropertyItemSize so larger item records work; a smaller
  // declared size falls back to sizeof(PCPROPERTY_ITEM).
  const ULONG stride = table->PropertyItemSize >= sizeof(PCPROPERTY_ITEM) ? table->PropertyItemSize
                                                                           : sizeof(PCPROPERTY_ITEM);
  const PCPROPERTY_ITEM* item = nullptr;
  for (ULONG i = 0; i < table->PropertyCount; ++i) {
    auto* candidate =
        reinterpret_cast<const PCPROPERTY_ITEM*>(reinterpret_cast<const UCHAR*>(table->Properties) + i * stride);
    if (candidate->Set != nullptr && IsEqualGUID(*candidate->Set, call.Property->Set) &&
        candidate->Id == call.Property->Id) {
      item = candidate;
      break;
    }
  }
  if (item == nullptr) return STATUS_NOT_FOUND;
  *found = true;
  const ULONG verb = call.Property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  // Exactly one verb per request.
  if (verb == 0 || (verb & ~kVerbs) != 0 || (verb & (verb - 1)) != 0) return STATUS_INVALID_PARAMETER;
  // Basic support is answered by the port when the item does not claim it or has no handler; other
  // unlisted verbs never reach the handler.
  if ((item->Flags & verb) == 0 || item->Handler == nullptr) {
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT) return DefaultBasicSupport(call, item->Flags);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PCPROPERTY_REQUEST request = {};
  request.MajorTarget = majorTarget;
  request.MinorTarget = minorTarget;
  request.Node = node;
  request.PropertyItem = item;
  request.Verb = verb;
  // Instance data is whatever follows the fixed header: a request of instanceOffset + 8 bytes
  // passes 8 instance bytes; one no longer than the header passes none and a null pointer.
  request.InstanceSize = call.PropertyLength > instanceOffset ? call.PropertyLength - instanceOffset : 0;
  request.Instance = request.InstanceSize != 0 ? reinterpret_cast<PUCHAR>(call.Property) + instanceOffset : nullptr;
  request.ValueSize = call.ValueLength;
  request.Value = call.ValueLength != 0 ? call.Value : nullptr;
  request.Irp = call.Irp;
  NTSTATUS status = item->Handler(&request);
  // On overflow the handler's ValueSize is the size it needs, reported so the caller can retry
  // with a larger buffer.
  if (status == STATUS_BUFFER_OVERFLOW) {
    call.Information = request.ValueSize;
  } else if (NT_SUCCESS(status)) {
    // A handler cannot answer more than the caller's buffer holds.
    call.Information = std::min(request.ValueSize, call.ValueLength);
  }
  return status;
}

NTSTATUS CallNodeProperty(const PCFILTER_DESCRIPTOR* d, PropertyCall& call, PUNKNOWN majorTarget,
                          PUNKNOWN minorTarget) {
  if (call.PropertyLength < sizeof(KSNODEPROPERTY)) return STATUS_INVALID_PARAMETER;
  const ULONG nodeId = reinterpret_cast<PKSNODEPROPERTY>(call.Property)->NodeId;
  if (nodeId >= d->NodeCount) return STATUS_INVALID_PARAMETER;
  // Uses NodeSize only when it is at least sizeof(PCNODE_DESCRIPTOR); the offset is taken only
  // after nodeId is checked against NodeCount.
  const ULONG stride = d->NodeSize >= sizeof(PCNODE_DESCRIPTOR) ? d->NodeSize : sizeof(PCNODE_DESCRIPTOR);
  auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Nodes) + nodeId * stride);
  bool found = false;
  NTSTATUS status =
      CallAutomationTable(node->AutomationTable, call, majorTarget, minorTarget, nodeId, sizeof(KSNODEPROPERTY), &found);
  return found ? status : STATUS_NOT_FOUND;
}

CFilter::CFilter(ISubdevice* subdevice) : m_Subdevice(subdevice) {}

// Releases the subdevice reference taken when DispatchCreate matched the name.
CFilter::~CFilter() { m_Subdevice->Release(); }

void CFilter::Close() {
  // The events it enabled end with the file, as pins may keep the filter a while.
  m_Subdevice->Events().RemoveOwner(this);
  // Drops the file's own reference; the object is deleted only once every other holder has also
  // dereferenced it.
  Dereference();
}

void CFilter::Dereference() {
  // Deletes itself on the last reference, so nothing may touch the object after calling this.
  if (--m_Refs == 0) delete this;
}

NTSTATUS CFilter::Property(PIRP irp, PKSPROPERTY property, ULONG propertyLength, PVOID value, ULONG valueLength,
                           ULONG_PTR* information) {
  const PCFILTER_DESCRIPTOR* d = m_Subdevice->Descriptor();
  // A subdevice without a descriptor answers no property at all.
  if (d == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  PropertyCall call = {irp, property, propertyLength, value, valueLength, 0};
  NTSTATUS status;
  // The topology bit is checked first, so a node request goes to the node's table whatever set it
  // names.
  if (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
    status = CallNodeProperty(d, call, m_Subdevice->MajorTarget(), nullptr);
  } else if (IsEqualGUID(property->Set, KSPROPSETID_Pin)) {
    status = PinProperty(m_Subdevice, d, call);
  } else if (IsEqualGUID(property->Set, KSPROPSETID_Topology)) {
    status = TopologyProperty(m_Subdevice, d, call);
  } else {
    bool found = false;
    // Filter-level requests carry KSFILTER_NODE as the node and their instance data after a plain
    // KSPROPERTY.
    status = CallAutomationTable(d->AutomationTable, call, m_Subdevice->MajorTarget(), nullptr, KSFILTER_NODE,
                                 sizeof(KSPROPERTY), &found);
    if (!found) status = STATUS_NOT_FOUND;
  }
  *information = call.Information;
  return status;
}

NTSTATUS DispatchCreate(CAdapterDevice* adapter, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // Without a file object there is no place to keep the new filter or pin.
  if (file == nullptr) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  std::u16string name = CreateName(file);
  // A create with no related file opens a filter by subdevice name; one related to an open filter
  // creates a pin.
  if (file->RelatedFileObject == nullptr) {
    ISubdevice* subdevice = nullptr;
    {
      // The subdevice list is scanned under the adapter lock, and each match is AddRef'd there so
      // it stays alive after the lock is dropped.
      std::lock_guard<std::mutex> lock(adapter->Lock);
      for (const SubdeviceRecord& r : adapter->Subdevices) {
        if (SameIgnoringCase(r.Name, name)) {
          subdevice = r.Subdevice;
          subdevice->AddRef();
        }
      }
    }
    if (subdevice == nullptr) return CompleteIrp(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    // FsContext holds the CFileContext base pointer; close and device-control requests cast it
    // back to dispatch.
    file->FsContext = static_cast<CFileContext*>(new CFilter(subdevice));
    return CompleteIrp(irp, STATUS_SUCCESS);
  }
  // A pin: KSSTRING_Pin, then the connect record and the data format in binary.
  auto* filter = dynamic_cast<CFilter*>(static_cast<CFileContext*>(file->RelatedFileObject->FsContext));
  // The pin name starts with KSSTRING_Pin as text; the rest of the name buffer is binary.
  const std::u16string pinClass = KSSTRING_Pin;
  if (filter == nullptr || name.size() < pinClass.size() || name.compare(0, pinClass.size(), pinClass) != 0) {
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  }
  // The leading backslash that CreateName removed is counted again here, since the binary part is
  // located by its raw byte offset in FileName.Buffer.
  const ULONG leading = (file->FileName.Length >= sizeof(WCHAR) && file->FileName.Buffer[0] == u'\\') ? 1 : 0;
  const ULONG prefixBytes = static_cast<ULONG>((leading + pinClass.size()) * sizeof(WCHAR));
  // The earlier prefix check guarantees FileName.Length is at least prefixBytes, so this
  // subtraction cannot wrap.
  const ULONG bytes = file->FileName.Length - prefixBytes;
  if (bytes < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  // Copied into LONGLONG storage so KSPIN_CONNECT and KSDATAFORMAT are read aligned, whatever
  // alignment the name buffer has.
  std::vector<LONGLONG> copy((bytes + sizeof(LONGLONG) - 1) / sizeof(LONGLONG));
  std::memcpy(copy.data(), reinterpret_cast<PUCHAR>(file->FileName.Buffer) + prefixBytes, bytes);
  auto* connect = reinterpret_cast<PKSPIN_CONNECT>(copy.data());
  // The data format follows the connect record directly.
  auto* format = reinterpret_cast<PKSDATAFORMAT>(connect + 1);
  const ULONG formatBytes = bytes - sizeof(KSPIN_CONNECT);
  // The format must be at least a KSDATAFORMAT and must fit within the bytes that follow the
  // connect record.
  if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > formatBytes) {
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  }
  // The subdevice validates the pin id and format and is given the file object to attach the pin
  // to.
  NTSTATUS status = filter->Subdevice()->CreatePin(filter, connect->PinId, format, format->FormatSize, file);
  return CompleteIrp(irp, status);
}

NTSTATUS DispatchClose(PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (file != nullptr && file->FsContext != nullptr) {
    // Each context's Close does its own teardown; FsContext is cleared so no later request
    // dispatches to it.
    static_cast<CFileContext*>(file->FsContext)->Close();
    file->FsContext = nullptr;
  }
  return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchDeviceControl(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  auto* context = file != nullptr ? static_cast<CFileContext*>(file->FsContext) : nullptr;
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const auto& parameters = stack->Parameters.DeviceIoControl;
  // Event enable and disable go to the file's context ahead of the property path and do not go
  // through the KSPROPERTY checks below.
  if (context != nullptr && code == IOCTL_KS_ENABLE_EVENT) {
    return CompleteIrp(irp, context->EnableEvent(irp, static_cast<PKSEVENT>(parameters.Type3InputBuffer),
                                                 parameters.InputBufferLength, irp->UserBuffer,
                                                 parameters.OutputBufferLength));
  }
  if (context != nullptr && code == IOCTL_KS_DISABLE_EVENT) {
    return CompleteIrp(irp, context->DisableEvent(irp, parameters.Type3InputBuffer, parameters.InputBufferLength));
  }
  // With no context, or any other control code, the request is refused.
  if (context == nullptr || code != IOCTL_KS_PROPERTY) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  auto* property = static_cast<PKSPROPERTY>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  const ULONG propertyLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  // Every property record must hold at least a KSPROPERTY; longer forms are checked by the
  // handlers that read them.
  if (property == nullptr || propertyLength < sizeof(KSPROPERTY)) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  ULONG_PTR information = 0;
  NTSTATUS status = context->Property(irp, property, propertyLength, irp->UserBuffer,
                                      stack->Parameters.DeviceIoControl.OutputBufferLength, &information);
  // Information is the byte count the handler produced, or the size it needs when the status is
  // STATUS_BUFFER_OVERFLOW.
  return CompleteIrp(irp, status, information);
}

}  // namespace pcsim::detail
