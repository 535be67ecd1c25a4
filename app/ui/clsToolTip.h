#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class TipWindow;

// One tip window attached to one other widget as a whole: the tip shows when the pointer rests
// over that widget and goes when it leaves. The object keeps the tip's style, icon, title and
// text; Create() rebuilds the tip window from them.
class clsToolTip : public QObject {
    Q_OBJECT

public:
    explicit clsToolTip(QObject* parent = nullptr);
    ~clsToolTip() override;

    // 0 none, 1 information, 2 warning, 3 error.
    qint32 Icon() const { return m_lngIcon; }
    void setIcon(qint32 lngIcon);
    // 2 balloon, any other value a plain rectangle; takes effect at the next Create().
    qint32 Style() const { return m_lngStyle; }
    void setStyle(qint32 lngStyle);
    QString Title() const { return m_strTitle; }
    void setTitle(const QString& strTitle);
    QString ToolTip() const { return m_strToolTip; }
    void setToolTip(const QString& strToolTip);

    // Attaches a new tip window to the tool, replacing the one there was.
    void Create(QWidget* tool);
    // Removes the tip window, if any.
    void Destroy();

    // The live tip window; null while there is none.
    TipWindow* tipWindow() const;

    // How long the pointer rests before the tip shows, and how long a shown tip stays (ms).
    // They take effect at the next Create().
    int showDelay() const { return m_showDelay; }
    void setShowDelay(int milliseconds) { m_showDelay = milliseconds; }
    int hideTime() const { return m_hideTime; }
    void setHideTime(int milliseconds) { m_hideTime = milliseconds; }

private:
    void Class_Initialize();
    void Class_Terminate();

    QPointer<TipWindow> m_tipWindow;
    qint32 m_lngIcon = 0;
    qint32 m_lngStyle = 0;
    QString m_strTitle;
    QString m_strToolTip;
    int m_showDelay = 500;
    int m_hideTime = 10000;
};
