#pragma once

// What tests and benchmarks read of the main window beyond its controls: its collaborators and
// the state of a search. The program itself has no use for these, so the window keeps them
// private and names this class its friend.

#include "frmMain.h"

class WindowProbe {
public:
    explicit WindowProbe(frmMain* form)
        : m_form(form)
    {
    }

    JacketeerCore::clsMain* objJKTCore() const { return m_form->m_objJKTCore; }
    clsToolTip* objToolTip() const { return m_form->m_objToolTip; }
    frmProgress* progressForm() const { return m_form->m_frmProgress; }
    // 0 nothing asked, 1 cancelled in the progress dialog, 2 the window is closing.
    qint32 lngCancel() const { return m_form->lngCancel; }
    // The save dialog's file name, a query field.
    QString saveFileName() const { return m_form->m_saveFileName; }
    void setSaveFileName(const QString& fileName) const { m_form->m_saveFileName = fileName; }
    // The text of status bar panel 1 or 2.
    QString statusText(int panel) const { return m_form->statusText(panel); }
    // The query fields as the controls hold them, and applied to the controls.
    QueryFields queryFields() const { return m_form->queryFields(); }
    void applyQueryFields(const QueryFields& fields) const { m_form->applyQueryFields(fields); }
    // The pictures of the result list, in the order of their entries.
    const QList<QImage>& thumbnails() const { return m_form->m_imlThumbnails; }

private:
    frmMain* m_form;
};
