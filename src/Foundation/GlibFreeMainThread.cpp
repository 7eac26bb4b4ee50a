#include "Foundation/GlibFreeMainThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QtGlobal>

namespace {

constexpr const char* kVariable = "QT_NO_GLIB";

}  // namespace

GlibFreeMainThread::GlibFreeMainThread() : m_userSetIt(qEnvironmentVariableIsSet(kVariable)) {
    qputenv(kVariable, "1");
}

void GlibFreeMainThread::applicationMade() {
    if (!m_userSetIt) qunsetenv(kVariable);
}

bool GlibFreeMainThread::inEffect() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app) return true;  // no Qt loop at all runs the default context
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
    return !dispatcher || !dispatcher->inherits("QEventDispatcherGlib");
}
