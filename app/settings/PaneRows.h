#pragma once
// The rows the general and app settings panes are built of: a title with an
// on/off switch (and its "On"/"Off" text), a title with a control, and the
// panes' common style.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

namespace vorlan::settings::rows {

// A checkable switch; its "imageName" says which image the other platform shows.
QPushButton *makeSwitch(QWidget *parent, const char *name);
// Sets the switch's state and image (1 on, 0 off) without running its action.
void showSwitch(QPushButton *button, bool on, QLabel *status = nullptr);
// The switch's state as the actions read it: 1 on, 0 off.
int state(const QPushButton *button);

// A row of `title` and the control (and an optional status text) at the right.
QWidget *makeRow(QWidget *parent, const char *name, const QString &title, QWidget *control,
                 QLabel *status = nullptr, const QString &detail = {});

QString paneStyleSheet();

// Keeps `area` as tall as its content and without a scroll bar of its own:
// inside the preferences' scrolling body a pane shows whole instead of
// scrolling a second time beside it.
void fitToContent(QScrollArea *area);

} // namespace vorlan::settings::rows
