#pragma once
// Whether this build runs under the thread checker, for the few tests that
// cannot: GCC names it by a macro, Clang by a feature.
//
//   if (testsupport::kThreadChecked) { GTEST_SKIP() << "why"; }

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadChecked = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadChecked = true;
#else
inline constexpr bool kThreadChecked = false;
#endif
#else
inline constexpr bool kThreadChecked = false;
#endif

}  // namespace testsupport
