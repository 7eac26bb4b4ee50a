#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>

// What screen readers (over AT-SPI) get of what a view paints itself.

// Gives a widget that paints its content itself the role a screen reader announces it with: a
// painted text is QAccessible::StaticText, a painted chart QAccessible::Chart, a painted status
// QAccessible::StatusBar. What it reads out is the widget's accessibleName and
// accessibleDescription. Without a role such a widget is an unnamed pane that Orca passes over.
// Call before the widget is first shown.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Stands in for one painted text: a label carrying the text over the place where it is painted.
// It paints nothing and lets the pointer through.
class TextStandIn : public QLabel {
public:
    explicit TextStandIn(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override {}
};

// Stands in for one painted control: a button named as the control, over its place, that a
// screen reader presses through its action. It paints nothing and lets the pointer through to
// the view, which handles clicks itself.
class ButtonStandIn : public QAbstractButton {
public:
    explicit ButtonStandIn(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override {}
};
