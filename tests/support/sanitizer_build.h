// KESTREL_SANITIZED: defined when the tests are built with AddressSanitizer,
// whose allocator keeps freed memory: measures of a process's resident memory
// and of its timing are judged only outside it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_SANITIZED 1
#endif
#endif
