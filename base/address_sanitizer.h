// Whether this build runs under AddressSanitizer.  The allocators that keep
// memory on huge pages or in pools step aside then, so that the sanitizer
// sees every block.  (g++ defines __SANITIZE_ADDRESS__, clang answers
// __has_feature.)
#pragma once

namespace sextant::build {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

} // namespace sextant::build
