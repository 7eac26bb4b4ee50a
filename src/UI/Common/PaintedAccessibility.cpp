#include "UI/Common/PaintedAccessibility.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace {

const char* const kRoleProperty = "vantroseAccessibleRole";

QAccessibleInterface* paintedWidgetInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    // Asked before the toolkit's own interfaces, for every class of the widget's ancestry.
    static const bool installed = [] {
        QAccessible::installFactory(&paintedWidgetInterface);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRoleProperty, int(role));
}

TextStandIn::TextStandIn(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

ButtonStandIn::ButtonStandIn(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}
