#pragma once

// The controls every window builds the same way.

#include <QLabel>
#include <QRect>
#include <QString>

#include <functional>

class QMouseEvent;
class QPushButton;
class QWidget;

// A push button with its caption, object name and place. A focused button takes Enter itself;
// otherwise the window's default button does.
QPushButton* button(const QString& caption, const char* name, const QRect& place, QWidget* parent);

// A label that tells when it was clicked: the left button released over it.
class ClickableLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
