// Event requests as a program sends them to a filter.
#pragma once
#include <ks.h>
#include <ksmedia.h>

namespace ktest {

// The audio control-change event on one node, with the given verb.
inline KSE_NODE ControlChangeOn(ULONG node, ULONG verb = KSEVENT_TYPE_ENABLE) {
  KSE_NODE request = {};
  request.Event.Set = KSEVENTSETID_AudioControlChange;
  request.Event.Id = KSEVENT_CONTROL_CHANGE;
  request.Event.Flags = verb | KSEVENT_TYPE_TOPOLOGY;
  request.NodeId = node;
  return request;
}

}  // namespace ktest
