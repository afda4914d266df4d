// Node values: the driver's own copy of each topology control of an audio
// function (volumes, mutes, selectors, switches). PortCls keeps no control
// state, so each wave miniport owns a CNodeValueStore; the topology builder
// adds one CNodeValue per control, the node property handlers read and set
// them, and every value persists under "Settings" and tells the parameter
// objects that listen to it (which may refuse a change) before it is taken.
#pragma once
#include <wdm.h>

#include "driver/core/parameter_block.h"

#define NODE_VALUE_TAG 'OPOT'  // "TOPO": the store, its values and their listener entries

// 16.16 dB level that means silence; never clamped.
#define NODE_VALUE_SILENCE static_cast<LONG>(0x80000000)
// Clamping range of plain level controls: -64 dB to 0 dB.
#define NODE_VALUE_LEVEL_MIN static_cast<LONG>(0xFFC00000)
#define NODE_VALUE_LEVEL_MAX 0

// Channels of RegistryAccess and Set.
#define NODE_CHANNEL_LEFT 0
#define NODE_CHANNEL_RIGHT 1
#define NODE_CHANNEL_NONE 2  // a one-channel control's value name has no letter

// The right value of a one-channel control, and what Get answers for a channel that has no value.
#define NODE_VALUE_NONE (-1)

// Registry value names are at most this many characters.
#define NODE_VALUE_NAME_MAX 31

// Size of the node description QueryListener fills: word 0 the key, word 2
// the stereo flag, then maximum, minimum and step in 16.16 dB.
#define NODE_DESCRIPTION_SIZE 32

// What the topology builder knows of a control when it adds its node value.
struct NodeValueDescriptor {
  IParameterBlock* Listener;  // the hardware control that follows the value, or null
  ULONG Stereo;               // non-zero: the control has a left and a right value
};

class CNodeValueStore;

class CNodeValue {
 public:
  // Channel 0 the left value, 1 the right value (-1 for a one-channel control), others -1.
  LONG Get(ULONG Channel) const;
  // Asks every listener first; a refusal keeps the old value and is returned.
  // Channel 1 of a one-channel control, or any channel above 1, changes nothing.
  NTSTATUS Set(LONG Value, ULONG Channel);
  // The control's 32-byte description from its first listener.
  NTSTATUS QueryListener(PVOID Record);
  // Appends a listener (referenced) and tells it the current value at once.
  NTSTATUS AddListener(IParameterBlock* Object);

  ULONG Key() const { return m_Key; }
  ULONG NodeIndex() const { return m_NodeIndex; }
  BOOLEAN IsOneChannel() const { return !m_bPlain && !m_bStereo; }
  CNodeValue* Next() const { return m_pNext; }

 private:
  friend class CNodeValueStore;

  struct ListenerEntry {
    ULONG Key;
    IParameterBlock* Object;
    ListenerEntry* Next;
  };

  static bool IsLevelKey(ULONG Key);
  ULONG RegistryChannel(ULONG Channel) const;
  // Appends an entry holding a reference; false when no entry can be had.
  bool AppendListener(IParameterBlock* Object);
  void ReleaseListeners();

  // In the order of the record: the value pair first, so the left pointer
  // handed to a new listener is the node value itself.
  LONG m_Left;
  LONG m_Right;
  ListenerEntry* m_pListeners;
  CNodeValueStore* m_pStore;
  ULONG m_bStereo;
  ULONG m_bPlain;
  ULONG m_Key;
  ULONG m_NodeIndex;
  CNodeValue* m_pNext;
};

class CNodeValueStore {
 public:
  // Null when out of memory. Index is appended to every value name when not 0.
  static CNodeValueStore* Create(PDEVICE_OBJECT RegistryDevice, ULONG Index);
  // Frees every node value and releases every listener.
  static void Destroy(CNodeValueStore* Store);

  // A new node value at the end of the list. Node index -1: a value without a node.
  NTSTATUS Add(ULONG NodeIndex, ULONG Key, const NodeValueDescriptor* Descriptor, LONG InitialValue);
  // Op 1 reads, 2 writes the 4-byte value of a control; STATUS_UNSUCCESSFUL
  // without a registry device or a base name.
  NTSTATUS RegistryAccess(ULONG Operation, ULONG Channel, PVOID Data, PCWSTR BaseName);
  // The first value with the key; STATUS_INVALID_PARAMETER when none has it.
  NTSTATUS FindByKey(ULONG Key, CNodeValue** Value) const;
  // The first value of the node; null when none.
  CNodeValue* FindByNode(ULONG NodeIndex) const;
  CNodeValue* First() const { return m_pFirst; }
  ULONG Count() const;

  // The registry base name of a control key; null for keys that are never persisted.
  static PCWSTR BaseName(ULONG Key);
  // Composes the value name: base, the index when not 0, "L"/"R" for channels 0/1.
  static NTSTATUS ComposeName(PCWSTR BaseName, ULONG Index, ULONG Channel, PWCHAR Name, ULONG NameChars);

 private:
  CNodeValueStore() = default;
  CNodeValue* m_pFirst = nullptr;
  PDEVICE_OBJECT m_pRegistryDevice = nullptr;
  ULONG m_Index = 0;
};
