#include "frmProgress.h"

#include "FaultReport.h"
#include "Twips.h"
#include "WindowSize.h"
#include "pictures/PictureTransfer.h"
#include "ui/AccessibleText.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

frmProgress::frmProgress(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmProgress"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Progress"));
    useDesignFont(this);
    WindowSize::setDesignSize(this, QSize(4560, 855), WindowSize::Design::Client);
    setCursor(Qt::BusyCursor);

    m_lblInformation = new QLabel(QStringLiteral("Please wait while completing the current task..."), this);
    m_lblInformation->setObjectName(QStringLiteral("lblInformation"));
    m_lblInformation->move(twipsRect(120, 120, 3315, 195).topLeft());
    m_lblInformation->adjustSize();

    m_pgbProgress = new QProgressBar(this);
    m_pgbProgress->setObjectName(QStringLiteral("pgbProgress"));
    m_pgbProgress->setGeometry(twipsRect(120, 480, 3255, 255));
    m_pgbProgress->setTextVisible(false);
    // Marquee until the totals of the first page are known.
    m_pgbProgress->setRange(0, 0);

    m_cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cmdCancel->setGeometry(twipsRect(3480, 480, 975, 255));
    m_cmdCancel->setAutoDefault(false);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmProgress::cmdCancel_Click);
    // Cancel and Esc stop a picture download too, which keeps every other input out.
    pictures::allowInputDuringDownloads(this);
    describeForScreenReaders(this);
}

void frmProgress::endMarquee()
{
    m_pgbProgress->setRange(0, 100);
    m_pgbProgress->setValue(0);
}

void frmProgress::setTaskText(const QString& text)
{
    // The label keeps its one sentence; the description follows the counts.
    setAccessibleDescription(text);
}

void frmProgress::dismiss()
{
    m_dismissed = true;
    close();
}

void frmProgress::reject()
{
    cmdCancel_Click();
}

void frmProgress::closeEvent(QCloseEvent* event)
{
    // A close from the window manager is a cancel; the program's own is not.
    if (!m_dismissed)
        cmdCancel_Click();
    event->accept();
}

void frmProgress::cmdCancel_Click()
{
    guarded({"Progress Form", "Form", "frmProgress", "cmdCancel_Click"}, [this] {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelRequested();
        close();
    });
}
