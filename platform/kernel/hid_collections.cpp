// The HID class stand-in's table of collections, their report fan-out, and
// the class driver's device objects that openers reach them through.
#include "ksim/hid_collections.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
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

// ---- The class driver's side ------------------------------------------------------

// Input reports a file keeps while nobody reads (the HID class's default ring).
constexpr size_t kQueuedReports = 32;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// What a collection's device object knows; its DeviceExtension points here.
struct ClassDevice {
  std::mutex lock;
  std::weak_ptr<HidCollection> collection;
  int opens = 0;
  bool withdrawn = false;  // the device is deleted at the last close
};

ClassDevice* ClassOf(PDEVICE_OBJECT device) { return *static_cast<ClassDevice**>(device->DeviceExtension); }

void CancelRead(PDEVICE_OBJECT, PIRP irp);

// One open of a collection: its report queue and its reads waiting for reports.
class Opener : public HidReader {
 public:
  explicit Opener(std::shared_ptr<HidCollection> collection) : collection_(std::move(collection)) {}
  const std::shared_ptr<HidCollection>& Collection() const { return collection_; }

  void OnInputReport(const std::vector<uint8_t>& report) override {
    PIRP read = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      read = TakeLocked();
      if (read == nullptr) {
        if (reports_.size() == kQueuedReports) reports_.pop_front();
        reports_.push_back(report);
        return;
      }
    }
    Deliver(read, report);
  }
  void OnRemoved() override { EndReads(STATUS_DEVICE_NOT_CONNECTED, /*removed=*/true); }

  NTSTATUS Read(PIRP irp) {
    std::vector<uint8_t> report;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (removed_) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
      if (reports_.empty()) {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelRead);
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) return Complete(irp, STATUS_CANCELLED, 0);
        reads_.push_back(irp);
        return STATUS_PENDING;
      }
      report = std::move(reports_.front());
      reports_.pop_front();
    }
    Deliver(irp, report);
    return STATUS_SUCCESS;
  }
  void Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.clear();
  }
  // Ends every waiting read (the file's cleanup, the device's removal).
  void EndReads(NTSTATUS status, bool removed) {
    std::deque<PIRP> ended;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (removed) removed_ = true;
      while (PIRP read = TakeLocked()) ended.push_back(read);
    }
    for (PIRP read : ended) Complete(read, status, 0);
  }
  void Forget(PIRP irp) {
    std::lock_guard<std::mutex> guard(lock_);
    reads_.erase(std::remove(reads_.begin(), reads_.end(), irp), reads_.end());
  }

 private:
  // The next waiting read whose cancel routine has not started.
  PIRP TakeLocked() {
    while (!reads_.empty()) {
      PIRP read = reads_.front();
      reads_.pop_front();
      if (IoSetCancelRoutine(read, nullptr) != nullptr) return read;
    }
    return nullptr;
  }
  static void Deliver(PIRP read, const std::vector<uint8_t>& report) {
    const ULONG room = IoGetCurrentIrpStackLocation(read)->Parameters.Read.Length;
    const ULONG n = std::min<ULONG>(room, static_cast<ULONG>(report.size()));
    if (n != 0) std::memcpy(read->AssociatedIrp.SystemBuffer, report.data(), n);
    Complete(read, STATUS_SUCCESS, n);
  }

  const std::shared_ptr<HidCollection> collection_;
  std::mutex lock_;
  std::deque<std::vector<uint8_t>> reports_;
  std::deque<PIRP> reads_;
  bool removed_ = false;
};

// A file's FsContext holds its opener.
std::shared_ptr<Opener>& OpenerOf(PIRP irp) {
  return *static_cast<std::shared_ptr<Opener>*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
}

void CancelRead(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  OpenerOf(irp)->Forget(irp);
  Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS ClassCreate(PDEVICE_OBJECT device, PIRP irp) {
  if (DeviceDeleted(device)) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  ClassDevice* cls = ClassOf(device);
  std::shared_ptr<HidCollection> collection;
  {
    std::lock_guard<std::mutex> guard(cls->lock);
    collection = cls->withdrawn ? nullptr : cls->collection.lock();
    if (collection == nullptr) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    ++cls->opens;
  }
  auto* opener = new std::shared_ptr<Opener>(std::make_shared<Opener>(collection));
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = opener;
  collection->AddReader(*opener);
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS ClassCleanup(PDEVICE_OBJECT, PIRP irp) {
  std::shared_ptr<Opener> opener = OpenerOf(irp);
  // The file's reads end as its handle closes (ERROR_OPERATION_ABORTED for the program).
  opener->EndReads(STATUS_CANCELLED, /*removed=*/false);
  opener->Collection()->RemoveReader(opener.get());
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS ClassClose(PDEVICE_OBJECT device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  delete static_cast<std::shared_ptr<Opener>*>(file->FsContext);
  file->FsContext = nullptr;
  ClassDevice* cls = ClassOf(device);
  bool last;
  {
    std::lock_guard<std::mutex> guard(cls->lock);
    last = --cls->opens == 0 && cls->withdrawn;
  }
  Complete(irp, STATUS_SUCCESS, 0);
  if (last) {
    IoDeleteDevice(device);
    delete cls;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ClassRead(PDEVICE_OBJECT, PIRP irp) {
  std::shared_ptr<Opener> opener = OpenerOf(irp);
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length < opener->Collection()->InputReportBytes()) {
    return Complete(irp, STATUS_INVALID_USER_BUFFER, 0);
  }
  return opener->Read(irp);
}

NTSTATUS ClassWrite(PDEVICE_OBJECT, PIRP irp) {
  std::shared_ptr<Opener> opener = OpenerOf(irp);
  const std::shared_ptr<HidCollection>& collection = opener->Collection();
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  if (length != collection->OutputReportBytes()) return Complete(irp, STATUS_INVALID_USER_BUFFER, 0);
  if (!collection->Write(static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer), length)) {
    return Complete(irp, collection->Present() ? STATUS_INVALID_PARAMETER : STATUS_DEVICE_NOT_CONNECTED, 0);
  }
  return Complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS ClassDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  std::shared_ptr<Opener> opener = OpenerOf(irp);
  const std::shared_ptr<HidCollection>& collection = opener->Collection();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (!collection->Present()) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlHidGetCollectionInformation: {
      if (outLength < sizeof(HidCollectionInformation)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      HidCollectionInformation info{};
      info.DescriptorSize = sizeof(HidPreparsedRecord);
      info.VendorID = collection->VendorId();
      info.ProductID = collection->ProductId();
      info.VersionNumber = collection->Version();
      std::memcpy(irp->AssociatedIrp.SystemBuffer, &info, sizeof info);
      return Complete(irp, STATUS_SUCCESS, sizeof info);
    }
    case kIoctlHidGetCollectionDescriptor: {
      if (irp->UserBuffer == nullptr || outLength < sizeof(HidPreparsedRecord)) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      }
      const HidPreparsedRecord record{kHidPreparsedSignature, collection->InputReportBytes(),
                                      collection->OutputReportBytes()};
      std::memcpy(irp->UserBuffer, &record, sizeof record);
      return Complete(irp, STATUS_SUCCESS, sizeof record);
    }
    case kIoctlHidFlushQueue:
      opener->Flush();
      return Complete(irp, STATUS_SUCCESS, 0);
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

PDRIVER_OBJECT ClassDriver() {
  static PDRIVER_OBJECT driver = [] {
    PDRIVER_OBJECT d = CreateDriverObject(u"\\Driver\\HidClass");
    d->MajorFunction[IRP_MJ_CREATE] = ClassCreate;
    d->MajorFunction[IRP_MJ_CLEANUP] = ClassCleanup;
    d->MajorFunction[IRP_MJ_CLOSE] = ClassClose;
    d->MajorFunction[IRP_MJ_READ] = ClassRead;
    d->MajorFunction[IRP_MJ_WRITE] = ClassWrite;
    d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ClassDeviceControl;
    return d;
  }();
  return driver;
}

PDEVICE_OBJECT CreateClassDevice(const std::shared_ptr<HidCollection>& collection) {
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(ClassDriver(), sizeof(ClassDevice*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                 &device))) {
    return nullptr;
  }
  auto* cls = new ClassDevice;
  cls->collection = collection;
  *static_cast<ClassDevice**>(device->DeviceExtension) = cls;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return device;
}

// The collection is gone: its device takes no new opens and goes with its last file.
void RetireClassDevice(PDEVICE_OBJECT device) {
  ClassDevice* cls = ClassOf(device);
  bool unused;
  {
    std::lock_guard<std::mutex> guard(cls->lock);
    cls->withdrawn = true;
    unused = cls->opens == 0;
  }
  if (unused) {
    IoDeleteDevice(device);
    delete cls;
  }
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

PDEVICE_OBJECT HidCollection::Device() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return present_ ? classDevice_ : nullptr;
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
  collection->classDevice_ = CreateClassDevice(collection);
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
  PDEVICE_OBJECT device = nullptr;
  {
    std::lock_guard<std::mutex> guard(gone->mutex_);
    std::swap(device, gone->classDevice_);
  }
  if (device != nullptr) RetireClassDevice(device);
}

std::vector<std::shared_ptr<HidCollection>> HidCollections() {
  std::lock_guard<std::mutex> guard(TableLock());
  std::vector<std::shared_ptr<HidCollection>> present;
  for (const Published& p : Table()) present.push_back(p.collection);
  return present;
}

PDEVICE_OBJECT ReferenceHidCollectionDevice(const std::u16string& symbolicLink) {
  std::shared_ptr<HidCollection> collection = FindHidCollection(symbolicLink);
  if (collection == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(collection->mutex_);
  if (!collection->present_ || collection->classDevice_ == nullptr) return nullptr;
  ObReferenceObject(collection->classDevice_);
  return collection->classDevice_;
}

std::shared_ptr<HidCollection> FindHidCollection(const std::u16string& symbolicLink) {
  std::lock_guard<std::mutex> guard(TableLock());
  for (const Published& p : Table()) {
    if (SameIgnoringCase(p.collection->SymbolicLink(), symbolicLink)) return p.collection;
  }
  return nullptr;
}

}  // namespace ksim
