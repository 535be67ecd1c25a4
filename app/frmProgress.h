#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress dialog of one search; the window that owns it decides what a cancel means.
class frmProgress : public QDialog {
    Q_OBJECT

public:
    explicit frmProgress(QWidget* owner);

    QProgressBar* pgbProgress() const { return m_pgbProgress; }
    // Ends marquee mode; the bar shows its value from now on.
    void endMarquee();
    // What the search is doing now ("Loading page 3 of 4..."), for a screen reader.
    void setTaskText(const QString& text);
    // Closes the dialog without cancelling anything; it deletes itself.
    void dismiss();
Q_SIGNALS:
    // Cancel, Esc or a close from the window manager.
    void cancelRequested();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cmdCancel_Click();

    QLabel* m_lblInformation;
    QProgressBar* m_pgbProgress;
    QPushButton* m_cmdCancel;
    bool m_cancelled = false;
    bool m_dismissed = false;
};
