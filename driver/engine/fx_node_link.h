// CFxNodeLink: the link between a mix stage and one node it pulls (a mix
// input, a sub-bus, an upmix node, a reverb send). The node keeps the link as
// its sink, so the node's start and stop switch the link on and off; the
// stage walks its links once per pass and pulls the enabled ones.
#pragma once
#include <wdm.h>

#include <atomic>

#include "driver/engine/fx_ref_counted.h"
#include "driver/engine/stream_interfaces.h"

class CFxMixStage;

class CFxNodeLink : public CFxRefCounted, public IStreamControl {
 public:
  CFxNodeLink();

  // Allocates and constructs a link with no references; null when the pool is empty.
  static CFxNodeLink* Create();

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CFxRefCounted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CFxRefCounted::Release(); }
  // The link's destructor unlinks it from its stage.
  void DeletingDestructor(ULONG flags) override;

  // IStreamControl: the node's start and stop reach the link here; the
  // other slots keep their "not implemented" defaults.
  STDMETHODIMP_(NTSTATUS) Play() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) EndBlock() override { return STATUS_SUCCESS; }

  // Has the node add its stereo signal into the planes while the link is
  // enabled; 0 and nothing otherwise.
  NTSTATUS PullLink(float* left, float* right, PULONG written, ULONG frames, ULONG pass);

  bool Enabled() const { return m_Enabled.load(std::memory_order_acquire) != 0; }

  // The stage's list runs through Entry; Link leads back to the link.
  struct StageEntry {
    LIST_ENTRY List;
    CFxNodeLink* Link;
  };
  static CFxNodeLink* FromEntry(LIST_ENTRY* entry) { return CONTAINING_RECORD(entry, StageEntry, List)->Link; }

  StageEntry Entry;
  CFxMixStage* Owner;
  IStreamSource* Source;  // not referenced: the node owns the link, not the other way round
  ULONG ClassA;
  ULONG ClassB;

 private:
  ~CFxNodeLink() = default;
  std::atomic<LONG> m_Enabled{0};
};

// Fills a link: owner stage (or null for a link that no stage walks, such as
// the render stream's high-rate tap), the node, the two class words. The
// link starts disabled and is not in any list.
void InitLink(CFxNodeLink* link, CFxMixStage* owner, IStreamSource* source, ULONG classA, ULONG classB);
