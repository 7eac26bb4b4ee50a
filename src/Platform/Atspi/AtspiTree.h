#pragma once

// Finding elements on the accessibility bus: the target application, its window and its focused
// element; the walk over a window's texts; the search for a browser's address bar. Runs on the
// bus's thread.

#include "Platform/Atspi/AtspiBus.h"
#include "Platform/Atspi/AtspiClient.h"
#include "Platform/Atspi/AtspiElements.h"
#include "Platform/Atspi/AtspiRef.h"

#include <QElapsedTimer>
#include <QString>

#include <optional>
#include <utility>

#include <unistd.h>

class AtspiTree {
public:
    AtspiTree(AtspiBus& bus, AtspiElements& elements) : m_bus(bus), m_elements(elements) {}
    AtspiTree(const AtspiTree&) = delete;
    AtspiTree& operator=(const AtspiTree&) = delete;

    // The application of `pid` (0: the one in front) and its focused window.
    std::pair<Ref, Ref> resolveTarget(qint64 pid);
    Ref focusedElement(AtspiAccessible* app, AtspiAccessible* window);
    // Whether the last focusedElement() stopped at its bounds (nodes, time) before it looked
    // everywhere: then finding nothing does not mean nothing has the focus.
    bool focusSearchCutShort() const { return m_focusSearchCut; }
    AtspiWindowWalk walkFocusedWindow(qint64 pid, const AtspiWalkLimits& limits);
    std::optional<QString> findAddressBarText(qint64 pid, int maxDepth, int maxChildren);

    // An element reported gaining focus: the first place the focused element is looked for.
    void noteFocused(AtspiAccessible* element) { m_lastFocused = Ref(g_object_ref(element)); }
    void forgetFocused() { m_lastFocused.reset(); }

private:
    struct WalkState {
        QElapsedTimer clock;
        AtspiWalkLimits limits;
        AtspiWindowWalk result;
        int textCharacters = 0;
    };
    Ref applicationFor(qint64 pid);
    Ref activeWindowOf(AtspiAccessible* app);
    std::pair<Ref, Ref> activeApplication();
    Ref focusedWindowOf(AtspiAccessible* app);
    Ref findFocused(AtspiAccessible* root, int depth, int& budget);
    Ref searchFocused(AtspiAccessible* root);
    void walk(AtspiAccessible* element, int depth, WalkState& state);
    void collectTexts(AtspiAccessible* element, WalkState& state);
    bool walkStopped(WalkState& state);
    void addWalkText(const QString& text, WalkState& state);
    std::optional<QString> findAddressBar(AtspiAccessible* element, int depth, int maxDepth, int maxChildren);

    AtspiBus& m_bus;
    AtspiElements& m_elements;
    Ref m_lastFocused;                 // the element that last reported gaining focus
    QElapsedTimer m_focusSearchClock;  // bounds one search for the focused element
    bool m_focusSearchCut = false;
    const qint64 m_ownPid = ::getpid();
};
