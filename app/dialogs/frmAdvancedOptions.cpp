#include "frmAdvancedOptions.h"

#include "FaultReport.h"
#include "ProgramWideState.h"
#include "Twips.h"
#include "WindowSize.h"
#include "ui/AccessibleText.h"
#include "ui/Controls.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

constexpr FaultPlace place(const char* procedure)
{
    return {"Advanced Options Form", "Form", "frmAdvancedOptions", procedure};
}

// The text box and its attached up-down control in one: the arrows and the arrow keys change the
// value, typing does not. QAbstractSpinBox::setReadOnly would stop the arrows as well.
class PageLimitSpinBox : public QSpinBox {
public:
    explicit PageLimitSpinBox(QWidget* parent)
        : QSpinBox(parent)
    {
        lineEdit()->setReadOnly(true);
        lineEdit()->setObjectName(QStringLiteral("txtPageLimit"));
    }
};

} // namespace

frmAdvancedOptions::frmAdvancedOptions(QWidget* owner)
    : ModalDialog(owner, QStringLiteral("frmAdvancedOptions"), QStringLiteral("Advanced Options"))
{
    WindowSize::setDesignSize(this, QSize(3825, 1785), WindowSize::Design::Client);

    auto* frame = new QGroupBox(QStringLiteral("Page Limit"), this);
    frame->setObjectName(QStringLiteral("fraPageLimit"));
    frame->setGeometry(twipsRect(120, 120, 3615, 1095));

    auto* label = new QLabel(QStringLiteral("Please select the number of &pages to parse:"), frame);
    label->setObjectName(QStringLiteral("lblPageLimit"));
    label->move(twipsRect(120, 285, 0, 0).topLeft());
    label->adjustSize();

    m_udPageLimit = new PageLimitSpinBox(frame);
    m_udPageLimit->setObjectName(QStringLiteral("udPageLimit"));
    // The text box and the up-down control beside it, 3120 and 255 twips wide.
    m_udPageLimit->setGeometry(twipsRect(120, 600, 3120 + 255, 315));
    m_udPageLimit->setRange(0, 3199);
    m_udPageLimit->setSingleStep(1);
    m_udPageLimit->setWrapping(false);
    m_udPageLimit->setSpecialValueText(QStringLiteral("Unlimited"));
    m_udPageLimit->setValue(0);
    label->setBuddy(m_udPageLimit);

    auto* cancel = button(QStringLiteral("Cancel"), "cmdCancel", twipsRect(1440, 1320, 1095, 375), this);
    cancel->setAutoDefault(false);
    // Enter presses OK wherever the focus is; Esc rejects, which unloads like Cancel.
    auto* ok = addDefaultButton(QStringLiteral("OK"), "cmdOK", twipsRect(2640, 1320, 1095, 375));
    connect(ok, &QPushButton::clicked, this, &frmAdvancedOptions::cmdOK_Click);
    connect(cancel, &QPushButton::clicked, this, &frmAdvancedOptions::cmdCancel_Click);

    describeForScreenReaders(this);
    Form_Load();
}

void frmAdvancedOptions::Form_Load()
{
    guarded(place("Form_Load"), [this] {
        // A limit outside the range is shown at the nearer end: below 0 as "Unlimited", above as 3199.
        m_udPageLimit->setValue(modMain::lngPageLimit);

        centreOverOwner(size());
    });
}

void frmAdvancedOptions::cmdOK_Click()
{
    guarded(place("cmdOK_Click"), [this] {
        modMain::lngPageLimit = m_udPageLimit->value();
        close();
    });
}

void frmAdvancedOptions::cmdCancel_Click()
{
    guarded(place("cmdCancel_Click"), [this] { close(); });
}
