/*
 * Holds one table of accessible names and descriptions and applies it to a window's controls by
 * object name, so the texts stay out of the windows' own code. A window passes itself in after
 * building and naming its controls; the matching rows are then looked up among its descendants and
 * written to them. Rows that match nothing are passed over silently, so a renamed control loses
 * its texts without any error. A second function builds the name of a single result entry from its
 * record.
 */
#include "AccessibleText.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace {

// One row of the table. Its strings may be empty but not null, because the loop reads their first
// character to tell whether there is anything to set.
struct ControlText {
    const char* window;
    const char* control; // object name; the window itself when empty
    // Needed where controls share an object name: the two picContainer rows of frmMain differ only
    // in 0 and 1.
    int index;           // the control's "index" property; -1 for any
    const char* name;    // empty: the caption says it
    const char* description;
};

// Buttons, check boxes and frames are named by their captions. A text box or list gets a short
// name of its own: its label is a whole sentence. A combo box's name is its value on Linux, where
// a screen reader names it by its label; the name given here goes to its list and text box.
const ControlText Texts[] = {
    {"frmMain", "tabTabs", -1, "Pages", "Switch between the query and the results (Ctrl+Tab)"},
    {"frmMain", "picContainer", 0, "Query", ""},
    {"frmMain", "picContainer", 1, "Result", ""},
    {"frmMain", "txtKeywords", -1, "Keywords", "The keywords to search the catalogue for"},
    {"frmMain", "cboMediaType", -1, "Media type", "The search index: DVD, Music or Software"},
    {"frmMain", "cboServer", -1, "Server", "The catalogue locale to search"},
    {"frmMain", "cmdQuery", -1, "", "Search the catalogue for the keywords"},
    {"frmMain", "cmdAdvancedOptions", -1, "", "Set how many pages of results to read"},
    {"frmMain", "cmdLibrary", -1, "", "Find the missing covers of a folder of music"},
    {"frmMain", "cmdExit", -1, "", "End the program"},
    {"frmMain", "lvwThumbnails", -1, "Thumbnails",
     "The covers found, each named by its title and artist; pick one to save or preview it"},
    {"frmMain", "cboImageSize", -1, "Image size", "The size of the cover to save or preview"},
    {"frmMain", "chkDegrade", -1, "", "Save or preview a smaller size when the one chosen is missing"},
    {"frmMain", "cmdSave", -1, "", "Save the chosen cover to a file; with Shift, end the program after it"},
    {"frmMain", "cmdPreview", -1, "", "Show the chosen cover in a window of its own"},
    {"frmMain", "staStatus", -1, "Status", ""},
    {"frmMain", "staPanel", 1, "State", ""},
    {"frmMain", "staPanel", 2, "Task", ""},
    {"frmProgress", "", -1, "", "The search under way"},
    {"frmProgress", "pgbProgress", -1, "Progress", "How much of the search is done"},
    {"frmProgress", "cmdCancel", -1, "", "Stop the search"},
    {"frmAdvancedOptions", "udPageLimit", -1, "Page limit",
     "The number of result pages to read; Unlimited reads them all"},
    {"frmLibrary", "cboFilter", -1, "Show", "Show the albums of one outcome only"},
    {"frmLibrary", "tblAlbums", -1, "Albums",
     "Each album with its present and found cover and the outcome; Space ticks it to save, Enter opens "
     "its candidates"},
    {"frmLibrary", "chkEmbed", -1, "", "Also write the saved cover into every track of the album"},
    {"frmLibrary", "pgbProgress", -1, "Progress", "How much of the scan, the look-ups or the save is done"},
    {"frmLibrary", "lblProgress", -1, "Progress text", ""},
    {"frmLibrary", "cmdCancel", -1, "", "Stop the scan or the look-ups, keeping what is settled"},
    {"frmLibrary", "cmdSave", -1, "", "Save the covers of the ticked albums in their folders"},
    {"frmLibrary", "cmdClose", -1, "", "Close the library window"},
    {"frmLibrary", "lstProblems", -1, "Problems", "Files that could not be read or written, and why"},
    {"frmAbout", "Image1", -1, "Jacketeer icon", ""},
    {"frmAbout", "lblWeb", 1, "", "Open the maker's web site"},
    {"frmAbout", "lblEMail", 1, "", "Write an e-mail to the maker"},
    {"frmPreview", "picContainer", -1, "Cover",
     "The cover at its own size; the scroll bars or the wheel move it"},
    {"frmPreview", "imgPreview", -1, "Cover picture", ""},
    {"frmPreview", "vsbVScroll", -1, "Vertical position", ""},
    {"frmPreview", "hsbHScroll", -1, "Horizontal position", ""},
};

} // namespace

// Walks the whole table for each call. The window part of a row matters because object names
// repeat between windows: cmdSave stands in both frmMain and frmLibrary with different
// descriptions.
void describeForScreenReaders(QWidget* window)
{
    const QString windowName = window->objectName();
    for (const ControlText& text : Texts) {
        if (windowName != QLatin1String(text.window))
            continue;
        // The window itself is the target unless the row names a control, as the first frmProgress
        // row does not. Otherwise every descendant of that name is taken, however deeply it is
        // nested.
        QList<QWidget*> controls{window};
        if (*text.control)
            controls = window->findChildren<QWidget*>(QLatin1String(text.control));
        for (QWidget* control : controls) {
            // A row with an index of 0 or more fits only a control whose "index" property equals
            // it; -1 skips the test.
            if (text.index >= 0 && control->property("index") != text.index)
                continue;
            // An empty name or description is not written, so whatever the control already reports
            // stays in place.
            if (*text.name) {
                const QString name = QString::fromUtf8(text.name);
                control->setAccessibleName(name);
                if (auto* combo = qobject_cast<QComboBox*>(control)) {
                    // The name goes to the view the combo box has at this moment; a view set later
                    // would not carry it.
                    combo->view()->setAccessibleName(name);
                    // Only an editable combo box has a line edit; for the others this is null.
                    if (combo->lineEdit())
                        combo->lineEdit()->setAccessibleName(name);
                }
            }
            if (*text.description)
                control->setAccessibleDescription(QString::fromUtf8(text.description));
        }
    }
}

QString resultEntryName(const JacketeerCore::AWSItem& item)
{
    // Without this case an item titled "Blue" with no artist would read "Blue by ".
    if (item.strArtist.isEmpty())
        return item.strTitle;
    return item.strTitle + QStringLiteral(" by ") + item.strArtist;
}
