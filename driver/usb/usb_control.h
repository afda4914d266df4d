// CUsbControl: one mixer control of a chip family. It keeps two channel
// values, sends them to a USB Audio Class unit with SET_CUR (clamped to its
// range when it has one), passes them on to its followers, and sends them
// again after a power-up. Families derive their control kinds from it.
#pragma once
#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"

// Pool tag of follower links ("UWIG").
#define USB_CONTROL_LINK_TAG 'GIWU'
// A selector or channel number that is not sent.
#define USB_CONTROL_ABSENT 0xFF
// The level that means silence; never clamped, sent as 0x8000.
#define USB_LEVEL_SILENCE static_cast<LONG>(0x80000000)

// The class request a control sends: wValue = (selector << 8) | channel,
// wIndex = (unit << 8) | interface.
struct UsbClassRequest {
  UCHAR Selector1;
  UCHAR Channel1;
  UCHAR Selector2;
  UCHAR Channel2;
  UCHAR Unit;
  UCHAR Interface;
  UCHAR Length;  // data bytes, 1 or 2
};

// {maximum, minimum, step} in 16.16 fixed-point dB.
struct UsbLevelRange {
  LONG Maximum;
  LONG Minimum;
  LONG Step;
};

// The 32-byte node description Describe fills.
struct UsbControlDescription {
  ULONG Reserved0;
  ULONG Reserved1;
  ULONG Kind;
  LONG Maximum;
  LONG Minimum;
  LONG Step;
  ULONG Reserved[2];
};
static_assert(sizeof(UsbControlDescription) == 32, "node descriptions are 32 bytes");

enum class UsbControlBehaviour {
  Level,          // values clamped to the range, sent in 1/256 dB
  Raw,            // values sent as their low 16 bits
  FollowersOnly,  // values only passed on to the followers (group controls)
};

class CUsbControl : public IParameterBlock, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  // `Adapter` is not counted: the control lives inside the adapter's device model.
  CUsbControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send,
              const UsbLevelRange* Range, UsbControlBehaviour Behaviour);
  ~CUsbControl() override;

  // IParameterBlock
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override { return Describe(Buffer, Size); }
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Reset() override { return Restore(); }

  virtual NTSTATUS Describe(PVOID Buffer, ULONG Size);
  virtual NTSTATUS Restore();
  virtual void SetKind(ULONG Kind, BOOLEAN Send);
  virtual void Bind(const UsbLevelRange* Range, ULONG Kind, BOOLEAN Send);

  // Adds a follower (referenced) and hands it this control's two values.
  NTSTATUS AddListener(CUsbControl* Follower);
  // Passes the cached values to every follower, channel 1 then channel 2.
  void NotifyListeners();
  // Sends the given channels (a null pointer skips one); with Force the send flag is ignored.
  NTSTATUS SendClassControl(const USHORT* Channel1, const USHORT* Channel2, BOOLEAN Force);
  // The values a family sets before the first Restore (the table's initial value).
  void SetInitialValues(USHORT Channel1, USHORT Channel2);

  ULONG GetNodeId() const { return m_NodeId; }
  ULONG GetKind() const { return m_Kind; }
  LONG GetValue1() const { return m_Value1; }
  LONG GetValue2() const { return m_Value2; }
  BOOLEAN GetSendFlag() const { return m_Send; }

  // The model's control list runs through the controls.
  CUsbControl* m_pNextControl;

 protected:
  struct FollowerLink {
    CUsbControl* Follower;
    FollowerLink* Next;
  };
  static_assert(sizeof(FollowerLink) == 16, "follower links are 16 bytes");

  // Channel values given by a caller, after the kind's own rule (a kind-0
  // control given only channel 1 sets channel 2 to the same value).
  NTSTATUS NotifyGiven(const LONG* Channel1, const LONG* Channel2);
  NTSTATUS SendOne(IUsbAccess* Access, UCHAR Selector, UCHAR Channel, USHORT* Value);

  PUNKNOWN m_pAdapter;
  ULONG m_Kind;
  LONG m_Value1;
  LONG m_Value2;
  FollowerLink* m_pFollowers;
  ULONG m_NodeId;
  USHORT m_Sent1;
  USHORT m_Sent2;
  UsbClassRequest m_Request;
  BOOLEAN m_Send;
  const UsbLevelRange* m_pRange;
  UsbControlBehaviour m_Behaviour;
};
