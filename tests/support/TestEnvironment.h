#pragma once

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

// Every test process gets throwaway HOME and XDG folders, so nothing touches the user's files
// and the process-wide services start from an empty state.
class TestEnvironment {
public:
    static void install();  // called once by the test mains, before any service is used
    static QString root();
    // Writes the desktop entry `<id>.desktop` (an application named `name`, run as `exec` when
    // given) into the test's own data folder, where a lookup by desktop-file id finds it. False
    // when it could not be written.
    static bool installDesktopEntry(const QString& id, const QString& name, const QString& exec = {});
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTROSE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTROSE_TEST_SANITIZED 1
#endif
#endif

// The one place every test wait gets its deadline. A deadline only matters when the wait fails,
// so it is generous: the sanitizers slow the program several times over (kSanitizerSlowdown), and
// the suite shares the machine with whatever else runs (the load as the test starts, or
// VANTROSE_TEST_TIME_SCALE where that asks for more: a factor of 1 or more, up to the build's
// VANTROSE_TEST_TIME_SCALE_LIMIT, which ctest's own limit on a case follows).
#ifdef VANTROSE_TEST_SANITIZED
inline constexpr double kSanitizerSlowdown = 4;
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif
double testTimeScale();
// The deadline for a wait that `base` covers in a plain build on a quiet machine.
std::chrono::milliseconds testDeadline(std::chrono::milliseconds base);
// What a wait is given when the test names no time.
inline const std::chrono::milliseconds kDefaultWait = testDeadline(std::chrono::seconds(5));
// The desktop suite's long waits: the real program starting, a whole dictation going through it.
inline const std::chrono::milliseconds kLongWait = testDeadline(std::chrono::seconds(60));

// Polls `condition` while running the event loop until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDefaultWait);
