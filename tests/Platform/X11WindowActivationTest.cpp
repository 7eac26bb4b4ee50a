#include "Platform/X11/X11WindowActivation.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// What a launcher's startup id says of the time of the click that started the program: the
// number after its last "_TIME", when it is one the server could have given.
TEST(X11WindowActivation, TheTimeIsReadFromTheStartupIdOnlyWhenItIsAServerTime) {
    struct Case {
        const char* id;
        std::optional<uint32_t> time;
    };
    for (const Case& c : {Case{"xfce4-panel-1234-host-vantrose-0_TIME87654321", 87654321u}, Case{"a_TIME1_TIME42", 42u},
                          Case{"launcher_TIME4294967295", 4294967295u}, Case{"launcher_TIME4294967296", std::nullopt},
                          Case{"launcher_TIME0", std::nullopt}, Case{"launcher_TIME", std::nullopt},
                          Case{"launcher_TIME12ab", std::nullopt}, Case{"launcher_TIME-5", std::nullopt},
                          Case{"wayland-token-7f1c", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(X11WindowActivation::timestampOf(QString::fromLatin1(c.id)), c.time) << c.id;
    }
}

TEST(X11WindowActivation, TheRemoveMessageQuotesTheId) {
    EXPECT_EQ(X11WindowActivation::removeMessage("launcher-1_TIME5"), QByteArray("remove: ID=\"launcher-1_TIME5\""));
    EXPECT_EQ(X11WindowActivation::removeMessage("odd\"id\\x"), QByteArray("remove: ID=\"odd\\\"id\\\\x\""));
}

}  // namespace
