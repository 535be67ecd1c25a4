/*
 * Builds the About box and opens its links. The constructor creates the controls and runs
 * Form_Load last, which fills the labels that were created empty and then centres the box over its
 * owner. A click travels from a label's onClick to the member function given to addLabel, which
 * hands an address to OpenAddress::open only for index 1. Form_Load and the click handlers run
 * their bodies inside guarded, with place naming the procedure.
 */
#include "frmAbout.h"

#include "FaultReport.h"
#include "Maker.h"
#include "OpenAddress.h"
#include "ProgramFacts.h"
#include "Twips.h"
#include "WindowSize.h"
#include "ui/AccessibleText.h"
#include "ui/Controls.h"
#include "ui/modIcon.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVersionNumber>

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"About Form", "Form", "frmAbout", procedure};
}

// Link labels are drawn blue and underlined.
void drawAsLink(QLabel* label)
{
    // Font and palette are changed as copies; the label takes the changes only when setFont and
    // setPalette hand them back.
    QFont linkFont = label->font();
    linkFont.setUnderline(true);
    label->setFont(linkFont);
    QPalette linkPalette = label->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(linkPalette);
    label->setCursor(Qt::PointingHandCursor);
}

} // namespace

frmAbout::frmAbout(QWidget* owner)
    : ModalDialog(owner, QStringLiteral("frmAbout"), QStringLiteral("About"))
{
    WindowSize::setDesignSize(this, QSize(4830, 2910), WindowSize::Design::Client);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    // The geometry comes first because the pixmap below is requested at the label's size.
    image->setGeometry(twipsRect(240, 240, 720, 720));
    image->setPixmap(modIcon::programIcon(QStringLiteral("JKT")).pixmap(image->size()));

    m_lblProgramVersion = new QLabel(this);
    m_lblProgramVersion->setObjectName(QStringLiteral("lblProgramVersion"));
    m_lblProgramVersion->move(twipsRect(1200, 285, 0, 0).topLeft());

    // Element 0 of each pair is plain text, element 1 the link.
    const auto addLabel = [this](const char* name, int index, const QString& text, int left, int top,
                                 void (frmAbout::*handler)(int)) {
        auto* label = new ClickableLabel(text, this);
        if (index == 1)
            drawAsLink(label);
        label->setObjectName(QLatin1String(name));
        label->setProperty("index", index);
        label->move(twipsRect(left, top, 0, 0).topLeft());
        label->adjustSize();
        // The member pointer and the index are captured by value, as addLabel has returned long
        // before a click comes.
        label->onClick = [this, handler, index] {
            (this->*handler)(index);
        };
        return label;
    };
    // These two start empty and are kept in members, since their text needs the year that
    // Form_Load reads.
    m_lblCopyright[0] = addLabel("lblCopyright", 0, {}, 1200, 555, &frmAbout::lblCopyright_Click);
    m_lblCopyright[1] = addLabel("lblCopyright", 1, {}, 1200, 840, &frmAbout::lblCopyright_Click);
    addLabel("lblWeb", 0, QStringLiteral("Web:"), 1200, 1440, &frmAbout::lblWeb_Click);
    addLabel("lblWeb", 1, Maker::WebAddress, 1920, 1440, &frmAbout::lblWeb_Click);
    addLabel("lblEMail", 0, QStringLiteral("E-Mail:"), 1200, 1800, &frmAbout::lblEMail_Click);
    addLabel("lblEMail", 1, Maker::EMailAddress, 1920, 1800, &frmAbout::lblEMail_Click);

    // Esc ends in the same unload as the button.
    m_cmdOK = addDefaultButton(QStringLiteral("OK"), "cmdOK", twipsRect(3480, 2400, 1095, 375));
    connect(m_cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);

    describeForScreenReaders(this);
    Form_Load();
}

void frmAbout::Form_Load()
{
    guarded(place("Form_Load"), [this] {
        const QVersionNumber version = QVersionNumber::fromString(QCoreApplication::applicationVersion());
        m_lblProgramVersion->setText(QStringLiteral("%1 v%2.%3.0.%4")
                                         .arg(QCoreApplication::applicationName())
                                         .arg(version.majorVersion())
                                         .arg(version.minorVersion())
                                         .arg(version.microVersion()));
        // No layout manages the label, so it must be resized by hand whenever its text changes, or
        // longer text could be cut off.
        m_lblProgramVersion->adjustSize();

        const int year = ProgramFacts::now().date().year();
        m_lblCopyright[0]->setText(
            QStringLiteral("Copyright \u00A9 %1 %2").arg(year).arg(Maker::CompanyName));
        m_lblCopyright[0]->adjustSize();
        m_lblCopyright[1]->setText(
            QStringLiteral("Icon design \u00A9 %1 %2").arg(year).arg(Maker::IconDesigner));
        m_lblCopyright[1]->adjustSize();

        centreOverOwner(size());
    });
}

void frmAbout::cmdOK_Click()
{
    guarded(place("cmdOK_Click"), [this] { close(); });
}

void frmAbout::lblCopyright_Click(int index)
{
    guarded(place("lblCopyright_Click"), [index] {
        if (index == 1)
            OpenAddress::open(QUrl(Maker::IconDesignerWebAddress));
    });
}

void frmAbout::lblWeb_Click(int index)
{
    // The address must carry its own http or https scheme: OpenAddress::open silently drops one
    // without.
    guarded(place("lblWeb_Click"), [index] {
        if (index == 1)
            OpenAddress::open(QUrl(Maker::WebAddress));
    });
}

void frmAbout::lblEMail_Click(int index)
{
    guarded(place("lblEMail_Click"), [index] {
        // The prefix supplies the scheme that OpenAddress::open checks; a bare mail address has
        // none and would be ignored.
        if (index == 1)
            OpenAddress::open(QUrl(QStringLiteral("mailto:") + Maker::EMailAddress));
    });
}
