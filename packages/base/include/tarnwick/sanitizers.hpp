#pragma once
// Whether AddressSanitizer instruments this build: its red zones make stack frames several times
// larger, so stack budgets differ. GCC and Clang announce it apart.

namespace tarnwick {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace tarnwick
