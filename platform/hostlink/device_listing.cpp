// Device listings for programs of kestrel-host: built from the kernel's
// device nodes and PortCls's interfaces, sent as length-prefixed records.
#include <hostlink/device_listing.h>
#include <ksim/hid_collections.h>
#include <ksim/io.h>
#include <pcsim/portcls.h>

#include <cstring>

namespace hostlink {
namespace {

class Writer {
 public:
  void U32(uint32_t v) { Raw(&v, sizeof v); }
  void U64(uint64_t v) { Raw(&v, sizeof v); }
  void Text(const std::u16string& s) {
    U32(static_cast<uint32_t>(s.size()));
    Raw(s.data(), s.size() * sizeof(char16_t));
  }
  void Raw(const void* p, size_t n) {
    if (n == 0) return;
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  std::vector<uint8_t> bytes;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Raw(void* p, size_t n) {
    if (n > size_ - at_) return false;
    if (n == 0) return true;  // an empty field may have no storage
    std::memcpy(p, data_ + at_, n);
    at_ += n;
    return true;
  }
  bool U32(uint32_t* v) { return Raw(v, sizeof *v); }
  bool U64(uint64_t* v) { return Raw(v, sizeof *v); }
  bool Text(std::u16string* s) {
    uint32_t length = 0;
    if (!U32(&length) || length > (size_ - at_) / sizeof(char16_t)) return false;
    s->resize(length);
    return Raw(s->data(), length * sizeof(char16_t));
  }
  bool Bytes(std::vector<unsigned char>* v) {
    uint32_t length = 0;
    if (!U32(&length) || length > size_ - at_) return false;
    v->resize(length);
    return Raw(v->data(), length);
  }
  bool Done() const { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> EncodeNodes(const std::vector<ListedNode>& nodes) {
  Writer w;
  w.U32(static_cast<uint32_t>(nodes.size()));
  for (const ListedNode& n : nodes) {
    w.U64(n.Key);
    w.U64(n.ParentKey);
    w.U32(n.Present ? 1 : 0);
    w.Text(n.InstanceId);
    w.Text(n.Service);
    w.U32(static_cast<uint32_t>(n.Properties.size()));
    for (const auto& [id, value] : n.Properties) {
      w.U32(static_cast<uint32_t>(id));
      w.U32(static_cast<uint32_t>(value.size()));
      w.Raw(value.data(), value.size());
    }
  }
  return w.bytes;
}

std::vector<uint8_t> EncodeInterfaces(const std::vector<ListedInterface>& interfaces) {
  Writer w;
  w.U32(static_cast<uint32_t>(interfaces.size()));
  for (const ListedInterface& i : interfaces) {
    w.Raw(i.Category, sizeof i.Category);
    w.Text(i.SymbolicLink);
  }
  return w.bytes;
}

bool DecodeNodes(const uint8_t* data, size_t size, std::vector<ListedNode>* nodes) {
  Reader r(data, size);
  uint32_t count = 0;
  if (!r.U32(&count)) return false;
  nodes->clear();
  for (uint32_t i = 0; i < count; ++i) {
    ListedNode n;
    uint32_t present = 0, properties = 0;
    if (!r.U64(&n.Key) || !r.U64(&n.ParentKey) || !r.U32(&present) || !r.Text(&n.InstanceId) ||
        !r.Text(&n.Service) || !r.U32(&properties)) {
      return false;
    }
    n.Present = present != 0;
    for (uint32_t p = 0; p < properties; ++p) {
      uint32_t id = 0;
      std::vector<unsigned char> value;
      if (!r.U32(&id) || !r.Bytes(&value)) return false;
      n.Properties[static_cast<int>(id)] = std::move(value);
    }
    nodes->push_back(std::move(n));
  }
  return r.Done();
}

bool DecodeInterfaces(const uint8_t* data, size_t size, std::vector<ListedInterface>* interfaces) {
  Reader r(data, size);
  uint32_t count = 0;
  if (!r.U32(&count)) return false;
  interfaces->clear();
  for (uint32_t i = 0; i < count; ++i) {
    ListedInterface entry;
    if (!r.Raw(entry.Category, sizeof entry.Category) || !r.Text(&entry.SymbolicLink)) return false;
    interfaces->push_back(std::move(entry));
  }
  return r.Done();
}

std::vector<ListedNode> MachineDeviceNodes() {
  std::vector<ListedNode> nodes;
  for (const ksim::DeviceNodeInfo& k : ksim::DeviceNodes()) {
    ListedNode n;
    n.Key = reinterpret_cast<uint64_t>(k.Pdo);
    n.ParentKey = reinterpret_cast<uint64_t>(k.Parent);
    n.Present = k.Present;
    n.InstanceId = k.InstanceId;
    n.Service = k.Service;
    n.Properties = k.Properties;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

std::vector<ListedInterface> MachineDeviceInterfaces(const uint8_t category[16]) {
  GUID guid;
  std::memcpy(&guid, category, sizeof guid);
  std::vector<ListedInterface> listed;
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(guid)) {
    ListedInterface entry;
    std::memcpy(entry.Category, &i.Category, sizeof entry.Category);
    entry.SymbolicLink = i.SymbolicLink;
    listed.push_back(std::move(entry));
  }
  // HID collections are the HID class stand-in's, not PortCls's.
  if (std::memcmp(&guid, &ksim::kHidInterfaceClass, sizeof guid) == 0) {
    for (const auto& collection : ksim::HidCollections()) {
      ListedInterface entry;
      std::memcpy(entry.Category, &guid, sizeof entry.Category);
      entry.SymbolicLink = collection->SymbolicLink();
      listed.push_back(std::move(entry));
    }
  }
  return listed;
}

}  // namespace hostlink
