// Reads a parameter-style archive (outside input) as the application reads
// one: counts, strings and values until the data ends. Damaged data may only
// end in a CArchiveException; whatever string was read, stored again, reads back the same.
#include <afx.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CMemFile in(data, static_cast<UINT>(size));
  CArchive ar(&in, CArchive::load, 128);
  try {
    for (int step = 0; step < 64; ++step) {
      CString text;
      ar >> text;
      CMemFile out;
      {
        CArchive store(&out, CArchive::store);
        store << text;
        store.Close();
      }
      out.SeekToBegin();
      CArchive again(&out, CArchive::load);
      CString back;
      again >> back;
      if (back != text) std::abort();
      const DWORD_PTR count = ar.ReadCount();
      float value;
      for (DWORD_PTR i = 0; i < count && i < 16; ++i) ar >> value;
    }
  } catch (CArchiveException* e) {
    if (e->m_cause != CArchiveException::endOfFile) std::abort();
    e->Delete();
  }
  return 0;
}
