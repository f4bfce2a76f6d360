// What the tests need to know about the system they run on.
#ifndef TABWEAVE_TESTS_PLATFORM_TEST_SUPPORT_H
#define TABWEAVE_TESTS_PLATFORM_TEST_SUPPORT_H

namespace tabweave {
namespace testing_support {

#if defined(_WIN32)
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

}  // namespace testing_support
}  // namespace tabweave

#endif
