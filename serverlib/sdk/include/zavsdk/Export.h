#pragma once
// Marks what the zavsdk shared library exports. The library is compiled with
// hidden symbols by default, so only declarations carrying ZAVSDK_API are
// visible to applications; everything else stays internal and may change
// without breaking them.

#if defined(__GNUC__) || defined(__clang__)
#define ZAVSDK_API __attribute__((visibility("default")))
#else
#define ZAVSDK_API
#endif
