#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// kglobalaccel, KDE Plasma's global shortcuts service, which the desktop's portal back-end
// registers a session's shortcuts with (one component per session, named by the session's
// token). It says what is really bound: the back-end's BindShortcuts reply names the trigger
// proposed even where kglobalaccel gave that key to another component and bound nothing. Its
// D-Bus interface (org.kde.KGlobalAccel, the components under /component/) is the one the
// desktop's shortcut settings use. Main thread only.
namespace KdeGlobalAccel {

inline constexpr auto service = "org.kde.kglobalaccel";

// Whether the service is on the session bus.
bool onBus();

// Whether the session's desktop (XDG_CURRENT_DESKTOP) may be the one whose shortcuts the service
// holds: KDE, or a session that names no desktop. Another desktop may have the service running for
// a KDE program, with nothing of its own shortcuts in it.
bool mayBeKde(const QString& currentDesktop);

// Each shortcut of the component `component` with the keys active for it now, as the user reads
// them ("Ctrl+Alt+Return"; the first if several); an empty text for one bound to nothing. Nothing
// when the service or the component is not there or does not answer within `deadline`.
QCoro::Task<std::optional<QMap<QString, QString>>> activeKeys(QString component, std::chrono::milliseconds deadline);

// The unique names of the components the service knows; empty when it does not answer.
QCoro::Task<QStringList> components(std::chrono::milliseconds deadline);

// Removes every shortcut of `component`; the service drops a component left with none, from its
// list and its configuration. For a component of the program's own that no session uses any more.
QCoro::Task<> forgetComponent(QString component, std::chrono::milliseconds deadline);

}  // namespace KdeGlobalAccel
