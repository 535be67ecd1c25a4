#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

// The window of one tip: an icon and a bold title over a plain-text body. It watches the mouse
// over its tool, shows itself beside the pointer once the pointer has rested and hides itself
// after a while or when the pointer leaves the tool. It never takes the focus.
class TipWindow : public QWidget {
    Q_OBJECT

public:
    enum Shape { Standard, Balloon };

    // The tool owns the window, so the window never outlives it.
    TipWindow(QWidget* tool, Shape shape);
    ~TipWindow() override;

    // The title line with its icon (0 none, 1 information, 2 warning, 3 error); an empty title
    // shows no title line.
    void setTitle(qint32 icon, const QString& title);
    // The body; its lines may end in CR LF. A tip shows at most a part of the screen's width and
    // a few dozen lines of it; the title is one line, a control character in it shows escaped.
    void setText(const QString& text);
    void setDelays(int showDelay, int hideTime);
    // Stops watching the tool and hides for good.
    void detach();

    Shape shape() const { return m_shape; }
    qint32 titleIcon() const { return m_titleIcon; }
    QString titleText() const;
    QString text() const { return m_text; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pointerMoved(const QPoint& globalPosition);
    void popUp();
    void popDown();
    void placeBeside(const QPoint& pointer);
    int widestLine() const;
    QPainterPath outline() const;

    QPointer<QWidget> m_tool;
    QPointer<QWidget> m_toolViewport; // a scroll area's mouse moves arrive here
    Shape m_shape;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_body;
    qint32 m_titleIcon = 0;
    QString m_titleText;
    QString m_text;
    QTimer m_showTimer;
    QTimer m_hideTimer;
    QPoint m_pointer;
    bool m_popped = false; // shown and hidden again while the pointer stayed on the tool
    bool m_tailUp = true;
    int m_tailX = 0;
};
