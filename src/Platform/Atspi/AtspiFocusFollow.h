#pragma once

// Following the focus across applications: the listeners for focus and for windows going away,
// the followers, and the window whose focus was reported last. Runs on the bus's thread.

#include "Platform/Atspi/AtspiBus.h"
#include "Platform/Atspi/AtspiClient.h"
#include "Platform/Atspi/AtspiElements.h"
#include "Platform/Atspi/AtspiRef.h"
#include "Platform/Atspi/AtspiTree.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

#include <unistd.h>

class AtspiFocusFollow {
public:
    AtspiFocusFollow(AtspiBus& bus, AtspiElements& elements, AtspiTree& tree)
        : m_bus(bus),
          m_elements(elements),
          m_tree(tree) {}
    AtspiFocusFollow(const AtspiFocusFollow&) = delete;
    AtspiFocusFollow& operator=(const AtspiFocusFollow&) = delete;

    // Once libatspi is set up: following focus events finds the focused element without
    // searching large trees.
    void listen();
    // The follower's id; 0 when the accessibility bus cannot be used.
    int follow(AtspiClient::FocusHandler onFocus);
    bool stopFollowing(int id) { return m_followers.erase(id) > 0; }
    // At shutdown: the followers go, then the listeners.
    void stop();

private:
    static constexpr const char* kFocusEvents[] = {"object:state-changed:focused"};
    // Windows that go away: GTK 4 marks a closed window defunct, GTK 3 and Qt send window:destroy.
    static constexpr const char* kWindowGoneEvents[] = {"object:state-changed:defunct", "window:destroy"};

    static void onFocusEvent(AtspiEvent* event, void* data);
    void notifyFollowers(AtspiAccessible* element);
    // The window (frame, dialog, ...) around `element`; none when no window is found above it.
    Ref windowOf(AtspiAccessible* element);
    static void onWindowEvent(AtspiEvent* event, void* data);
    void handleWindowEvent(const AtspiEvent* event);

    AtspiBus& m_bus;
    AtspiElements& m_elements;
    AtspiTree& m_tree;
    AtspiEventListener* m_focusListener = nullptr;
    AtspiEventListener* m_windowListener = nullptr;
    // The window around the element whose focus was reported to the followers last, and its
    // application: when that window goes away (a dialog closed), the focus goes back to a window
    // that may not say so (its element never lost the focus within it).
    struct ReportedWindow {
        qint64 pid = 0;
        QString busName;
        QByteArray path;
    };
    std::optional<ReportedWindow> m_reportedWindow;
    std::map<int, AtspiClient::FocusHandler> m_followers;
    int m_nextFollowerId = 1;
    const qint64 m_ownPid = ::getpid();
};
