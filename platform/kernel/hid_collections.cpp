// The HID class stand-in's table of collections and their report fan-out.
#include "ksim/hid_collections.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "ksim/io.h"

namespace ksim {
namespace {

struct Published {
  PDEVICE_OBJECT pdo;
  std::shared_ptr<HidCollection> collection;
};

std::mutex& TableLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<Published>& Table() {
  static auto* table = new std::vector<Published>;
  return *table;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

std::u16string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return std::u16string(text, text + 38);
}

}  // namespace

HidCollection::HidCollection(std::u16string symbolicLink, uint16_t vendorId, uint16_t productId, uint16_t version,
                             std::shared_ptr<HidReportDevice> device)
    : link_(std::move(symbolicLink)),
      vendorId_(vendorId),
      productId_(productId),
      version_(version),
      device_(std::move(device)) {}

bool HidCollection::Present() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return present_;
}

bool HidCollection::Write(const uint8_t* report, size_t length) {
  if (!Present()) return false;
  return device_->OutputReport(report, length);
}

void HidCollection::AddReader(const std::shared_ptr<HidReader>& reader) {
  std::lock_guard<std::mutex> guard(mutex_);
  readers_.push_back(reader);
}

void HidCollection::RemoveReader(const HidReader* reader) {
  std::lock_guard<std::mutex> guard(mutex_);
  readers_.erase(std::remove_if(readers_.begin(), readers_.end(),
                                [reader](const std::weak_ptr<HidReader>& r) {
                                  auto live = r.lock();
                                  return live == nullptr || live.get() == reader;
                                }),
                 readers_.end());
}

std::vector<std::shared_ptr<HidReader>> HidCollection::Readers() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::shared_ptr<HidReader>> live;
  for (const auto& r : readers_) {
    if (auto reader = r.lock()) live.push_back(std::move(reader));
  }
  return live;
}

void HidCollection::InputReport(const std::vector<uint8_t>& report) {
  if (!Present()) return;
  // Readers are called without the lock: a reader may write a report back.
  for (const auto& reader : Readers()) reader->OnInputReport(report);
}

void HidCollection::Withdraw() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!present_) return;
    present_ = false;
  }
  for (const auto& reader : Readers()) reader->OnRemoved();
}

std::shared_ptr<HidCollection> PublishHidCollection(PDEVICE_OBJECT pdo, uint16_t vendorId, uint16_t productId,
                                                    uint16_t version, std::shared_ptr<HidReportDevice> device) {
  std::lock_guard<std::mutex> guard(TableLock());
  for (const Published& p : Table()) {
    if (p.pdo == pdo) return p.collection;
  }
  std::u16string id = DeviceInstanceId(pdo);
  for (char16_t& c : id) {
    if (c == u'\\') c = u'#';
  }
  // The collection's interface on the device's own node: "\\?\<id>#{class}\hid".
  std::u16string link = u"\\\\?\\" + id + u"#" + GuidText(kHidInterfaceClass) + u"\\hid";
  auto collection = std::make_shared<HidCollection>(std::move(link), vendorId, productId, version, std::move(device));
  Table().push_back({pdo, collection});
  return collection;
}

void WithdrawHidCollection(PDEVICE_OBJECT pdo) {
  std::shared_ptr<HidCollection> gone;
  {
    std::lock_guard<std::mutex> guard(TableLock());
    auto it = std::find_if(Table().begin(), Table().end(), [pdo](const Published& p) { return p.pdo == pdo; });
    if (it == Table().end()) return;
    gone = it->collection;
    Table().erase(it);
  }
  gone->Withdraw();
}

std::vector<std::shared_ptr<HidCollection>> HidCollections() {
  std::lock_guard<std::mutex> guard(TableLock());
  std::vector<std::shared_ptr<HidCollection>> present;
  for (const Published& p : Table()) present.push_back(p.collection);
  return present;
}

std::shared_ptr<HidCollection> FindHidCollection(const std::u16string& symbolicLink) {
  std::lock_guard<std::mutex> guard(TableLock());
  for (const Published& p : Table()) {
    if (SameIgnoringCase(p.collection->SymbolicLink(), symbolicLink)) return p.collection;
  }
  return nullptr;
}

}  // namespace ksim
