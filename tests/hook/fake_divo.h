// A DIVO device of the tests' own: records every typed request, answers
// gets from a table, and hands out one DMA ring that keeps every byte
// written to it. The free space is what the test lets the "driver" consume.
#pragma once
#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "divo/divo_interfaces.h"

namespace hooktest {

// Shared by every fake object of one device; the mutex guards the fields those objects change, and
// the helpers below read under it too.
struct FakeDivoState {
  std::mutex lock;
  std::vector<std::vector<BYTE>> requests;
  std::map<ULONG, ULONG> answers;    // type -> value a get answers
  std::map<ULONG, HRESULT> failures;  // type -> result of the request
  bool refuseConnection = false;
  // When set, answers every request in place instead of the tables above.
  std::function<HRESULT(BYTE* payload, ULONG length)> responder;
  // Copied into bytes 20 to 27 of each type 256 request of at least 28 bytes that does not fail.
  ULONG link[2] = {0x51, 0x7};
  // DMA
  ULONG ringFrames = 2048;
  // Starts at 0, so a writer that checks the free space sees none until the test calls Consume.
  ULONG freeFrames = 0;
  std::vector<BYTE> written;
  // A capture ring reads from here: Write copies the next bytes out.
  std::vector<BYTE> captured;
  // Index of the next captured byte a capture Write hands out.
  size_t capturedRead = 0;
  ULONG lastDirection = 1;
  DivoStreamFormat format{};
  // The frames asked in the last AcquireDma, recorded with format and lastDirection.
  ULONG askedFrames = 0;
  int dmaStarts = 0, dmaStops = 0, dmasAcquired = 0, livingObjects = 0;

  // Requests of one type, in order.
  std::vector<std::vector<BYTE>> RequestsOfType(ULONG type) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::vector<BYTE>> out;
    for (const auto& r : requests) {
      ULONG t = 0;
      std::memcpy(&t, r.data(), 4);
      if (t == type) out.push_back(r);
    }
    return out;
  }
  void Consume(ULONG frames) {
    std::lock_guard<std::mutex> guard(lock);
    // Adds the frames the "driver" took and caps the sum one frame under the ring: with 2048
    // frames, 2000 free and 100 consumed, free becomes 2047, not 2100.
    freeFrames = freeFrames + frames > ringFrames - 1 ? ringFrames - 1 : freeFrames + frames;
  }
  // Returns a copy taken under the lock, so the caller can read it while a writer keeps appending.
  std::vector<BYTE> Written() {
    std::lock_guard<std::mutex> guard(lock);
    return written;
  }
};

template <typename I>
class FakeObject : public I {
 public:
  // Each live fake object of any kind counts once in livingObjects, so a test can check that all
  // were released.
  explicit FakeObject(FakeDivoState* state) : state_(state) {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->livingObjects;
  }
  virtual ~FakeObject() {
    std::lock_guard<std::mutex> guard(state_->lock);
    --state_->livingObjects;
  }
  // No fake hands out another interface, and the out pointer is left untouched.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&count_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  FakeDivoState* state_;
  // Starts at 1, so the creator owns the first reference; Release deletes the object when the
  // count reaches 0.
  LONG count_ = 1;
};

class FakeDma final : public FakeObject<IDivoDma> {
 public:
  FakeDma(FakeDivoState* state, bool capture = false) : FakeObject(state), capture_(capture) {}
  HRESULT STDMETHODCALLTYPE Start() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->dmaStarts;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->dmaStops;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE GetBufferFrames() override { return state_->ringFrames; }
  ULONG STDMETHODCALLTYPE GetFreeFrames() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->freeFrames;
  }
  HRESULT STDMETHODCALLTYPE Write(void* data, ULONG frames) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Bytes follow the format of the last acquired ring: 10 frames at BlockAlign 4 move 40 bytes.
    const ULONG bytes = frames * state_->format.BlockAlign;
    if (capture_) {
      BYTE* out = static_cast<BYTE*>(data);
      for (ULONG i = 0; i < bytes; ++i) {
        // A capture ring fills the caller's memory from captured and writes zeros once it runs
        // out.
        out[i] = state_->capturedRead < state_->captured.size() ? state_->captured[state_->capturedRead++] : 0;
      }
      // Both directions take the frames from freeFrames, stopping at 0.
      state_->freeFrames = frames > state_->freeFrames ? 0 : state_->freeFrames - frames;
      return S_OK;
    }
    const BYTE* p = static_cast<const BYTE*>(data);
    state_->written.insert(state_->written.end(), p, p + bytes);
    state_->freeFrames = frames > state_->freeFrames ? 0 : state_->freeFrames - frames;
    return S_OK;
  }

 private:
  bool capture_;
};

class FakeConnection final : public FakeObject<IDivoConnection> {
 public:
  using FakeObject::FakeObject;
  HRESULT STDMETHODCALLTYPE QueryProperty(ULONG, void*) override { return E_NOTIMPL; }
  // Records the format, frames and direction inside the guarded block, then makes the FakeDma
  // after the guard ends, since FakeObject's constructor takes the same non-recursive mutex;
  // direction 0 makes a capture ring.
  HRESULT STDMETHODCALLTYPE AcquireDma(ULONG direction, DivoStreamFormat* format, ULONG frames, IDivoDma** dma,
                                       DIVO_DMA_ROUTINE, void*) override {
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      // A second AcquireDma on the same connection fails with E_FAIL.
      if (dmaGiven_) return E_FAIL;  // one ring in a connection's life, as the driver's
      dmaGiven_ = true;
      state_->format = *format;
      state_->askedFrames = frames;
      state_->lastDirection = direction;
      ++state_->dmasAcquired;
    }
    *dma = new FakeDma(state_, direction == 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SendRequest(void* payload, ULONG length) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    BYTE* bytes = static_cast<BYTE*>(payload);
    // Recorded before any answer is written into the payload, so the copy keeps the bytes as sent.
    state_->requests.emplace_back(bytes, bytes + length);
    ULONG type = 0, subtype = 0;
    std::memcpy(&type, bytes, 4);
    std::memcpy(&subtype, bytes + 4, 4);
    // The responder runs under the lock and replaces both tables, so it must not call a helper
    // that locks again.
    if (state_->responder) return state_->responder(bytes, length);
    auto failure = state_->failures.find(type);
    // A listed failure comes before any answer and leaves the payload untouched.
    if (failure != state_->failures.end()) return failure->second;
    if (type == 256 && length >= 28) std::memcpy(bytes + 20, state_->link, 8);
    auto answer = state_->answers.find(type);
    // Only a get (subtype 1) with a table entry and at least 16 bytes has its value written at
    // byte 12; other requests return S_OK with nothing written apart from the type 256 link.
    if (subtype == 1 && answer != state_->answers.end() && length >= 16) std::memcpy(bytes + 12, &answer->second, 4);
    return S_OK;
  }

 private:
  bool dmaGiven_ = false;
};

class FakeDevice final : public FakeObject<IDivoDevice> {
 public:
  using FakeObject::FakeObject;
  HRESULT STDMETHODCALLTYPE AcquireConnection(IDivoConnection** connection, ULONG) override {
    // With refuseConnection set no connection object is made and the call fails.
    if (state_->refuseConnection) return E_FAIL;
    *connection = new FakeConnection(state_);
    return S_OK;
  }
};

}  // namespace hooktest
