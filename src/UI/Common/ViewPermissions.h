#pragma once

#include <QString>

#include <functional>
#include <optional>

// How a view reads and asks for the two permissions. The shell provides these. The read helpers
// count an empty read as granted; an empty action does nothing.
struct ViewPermissions {
    std::function<bool()> accessibilityGranted;
    std::function<bool()> microphoneGranted;
    std::function<void()> openAccessibilitySettings;  // the desktop's own way of granting it
    std::function<void()> requestMicrophone;
    std::function<QString()> accessibilityNotice;  // what granted accessibility still lacks
    // The session's own terms for the hotkey and the paste (Wayland: the portal's consent, the
    // input group): what granting means, and what a granted session still lacks. Empty on X11.
    std::function<QString()> inputNeeds;
    std::function<QString()> inputNotice;
    // What push-to-talk is bound to where the desktop decides it, as the user reads it: nothing
    // when it is the hotkey as set (and on X11), an empty text when nothing hears it.
    std::function<std::optional<QString>()> pushToTalkTrigger;
    // Which local server addresses another account holds (nothing is sent there); empty when none.
    std::function<QString()> serverNotice;

    bool readAccessibility() const { return accessibilityGranted ? accessibilityGranted() : true; }
    bool readMicrophone() const { return microphoneGranted ? microphoneGranted() : true; }
    QString readAccessibilityNotice() const { return accessibilityNotice ? accessibilityNotice() : QString(); }
    QString readInputNeeds() const { return inputNeeds ? inputNeeds() : QString(); }
    QString readInputNotice() const { return inputNotice ? inputNotice() : QString(); }
    QString readServerNotice() const { return serverNotice ? serverNotice() : QString(); }
    std::optional<QString> readPushToTalkTrigger() const {
        return pushToTalkTrigger ? pushToTalkTrigger() : std::nullopt;
    }
};
