#!/usr/bin/python3
"""The running program as a screen reader sees it: its accessible tree over the accessibility bus.

tst_accessibility.py PROGRAM CATALOGUE, on a display and a D-Bus session (run-under-xvfb.sh).
Starts the catalogue emulator and the program, then reads and drives the program only through
AT-SPI, as an assistive technology does: the controls' names and descriptions, a message box, a
search (the controls disabled while it runs, the progress dialog's text, bar and description, which
counts the pages and thumbnails as the status bar's named task panel does) and the result list's
entries, named by their items' titles and artists. Then the library window, opened by
--jkt-library=DIR over a library made with ffmpeg: its controls and every album heard as
"Album by Artist, outcome".
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import xml.etree.ElementTree as ElementTree

import pyatspi

PROGRAM, CATALOGUE = sys.argv[1], sys.argv[2]
SUBSCRIPTION_ID = "A11YTESTSUBSCRIPTION"
SERVICE_NAMESPACE = "{http://webservices.amazon.com/AWSECommerceService/2005-10-05}"
# Slow enough answers that a search lasts a few seconds, so its states can be watched.
LATENCY_MS = "300"

# The exit status when the program ended before it could be looked at.
START_FAILED = 75

failures = []


def check(condition, what):
    print(("ok:   " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


class ProgramEnded(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            result = predicate()
        except ProgramEnded:
            raise
        except Exception:  # an object that went away while it was read
            result = None
        if result:
            return result
        time.sleep(0.05)
    raise TimeoutError("waited %d s in vain for %s" % (timeout, what))


def walk(accessible):
    yield accessible
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def find_all(root, role, name=None):
    return [a for a in walk(root) if a.getRole() == role and (name is None or a.name == name)]


def find_one(root, role, name):
    found = find_all(root, role, name)
    if len(found) != 1:
        raise LookupError("%d objects of role %s named %r" % (len(found), role, name))
    return found[0]


def enabled(accessible):
    states = accessible.getState()
    return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)


def press(button):
    button.queryAction().doAction(0)


def start_catalogue():
    server = subprocess.Popen(
        [CATALOGUE, "--port", "0", "--subscription-id", SUBSCRIPTION_ID, "--latency", LATENCY_MS],
        stdout=subprocess.PIPE, text=True)
    template = None
    deadline = time.monotonic() + 20
    while template is None and time.monotonic() < deadline:
        line = server.stdout.readline()
        if not line:
            break
        if line.startswith("Catalogue emulator listening on ") and "(address template " in line:
            template = line.split("(address template ", 1)[1].rstrip().rstrip(")")
    if template is None:
        server.kill()
        raise RuntimeError("the catalogue emulator did not report its address")
    # Its request log must not fill the pipe.
    threading.Thread(target=server.stdout.read, daemon=True).start()
    return server, template


def expected_entry_names(template, keywords):
    """The entries a search lists, in order: every item with a picture, as "Title by Artist"."""
    names = []
    page, pages = 1, 1
    while page <= pages:
        address = (template.replace("{locale}", "amazon.com") +
                   "?Service=AWSECommerceService&Operation=ItemSearch&Version=2005-10-05"
                   "&ResponseGroup=Small,Images&SearchIndex=Music&SubscriptionId=%s&Keywords=%s"
                   "&ItemPage=%d" % (SUBSCRIPTION_ID, keywords, page))
        with urllib.request.urlopen(address, timeout=30) as answer:
            document = ElementTree.fromstring(answer.read())
        pages = int(document.findtext(".//%sTotalPages" % SERVICE_NAMESPACE))
        for item in document.iter(SERVICE_NAMESPACE + "Item"):
            if item.find("%sSmallImage/%sURL" % (SERVICE_NAMESPACE, SERVICE_NAMESPACE)) is None:
                continue
            title = item.findtext(".//%sTitle" % SERVICE_NAMESPACE)
            artist = item.findtext(".//%sArtist" % SERVICE_NAMESPACE)
            names.append(title + " by " + artist if artist else title)
        page += 1
    return names


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def main_window(application):
    frames = [a for a in application if a is not None and a.getRole() == pyatspi.ROLE_FRAME
              and a.name == "Jacketeer"]
    return frames[0] if frames else None


def window_of(application, role, name):
    for window in application:
        if window is not None and window.getRole() == role and window.name == name:
            return window
    return None


def labelled_by(accessible):
    return [relation.getTarget(index).name for relation in accessible.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for index in range(relation.getNTargets())]


def check_names(window):
    # Every control a user can reach is named. A combo box's name is its value on this platform
    # (Qt leaves the naming to the label it is labelled by), so it counts as named by its label.
    interactive = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
                   pyatspi.ROLE_TEXT, pyatspi.ROLE_LIST, pyatspi.ROLE_PAGE_TAB,
                   pyatspi.ROLE_SPIN_BUTTON}
    unnamed = ["%s in %s" % (a.getRoleName(), a.parent.name or a.parent.getRoleName())
               for a in walk(window) if a.getRole() in interactive and not a.name.strip()]
    check(not unnamed, "every control of the main window has a name (unnamed: %s)" % unnamed)

    # (role, name, described)
    expected = [
        (pyatspi.ROLE_TEXT, "Keywords", True),
        (pyatspi.ROLE_PUSH_BUTTON, "Query", True),
        (pyatspi.ROLE_PUSH_BUTTON, "Advanced Options", True),
        (pyatspi.ROLE_LIST, "Thumbnails", True),
        (pyatspi.ROLE_CHECK_BOX, "Degrade image size when desired size is not available", True),
        (pyatspi.ROLE_PUSH_BUTTON, "Save", True),
        (pyatspi.ROLE_PUSH_BUTTON, "Preview", True),
        (pyatspi.ROLE_PAGE_TAB, "Query", False),
        (pyatspi.ROLE_PAGE_TAB, "Result", False),
    ]
    for role, name, described in expected:
        found = find_all(window, role, name)
        if check(len(found) == 1, "one %s named %r" % (found[0].getRoleName() if found else role, name)) \
                and described:
            check(bool(found[0].description.strip()), "%r has a description" % name)
    exits = find_all(window, pyatspi.ROLE_PUSH_BUTTON, "Exit")
    check(len(exits) == 2 and all(e.description for e in exits), "both Exit buttons are named and described")

    # The combo boxes by the labels that name them, and their lists and text boxes by name.
    combos = {}
    for combo in find_all(window, pyatspi.ROLE_COMBO_BOX):
        for label in labelled_by(combo):
            combos[label] = combo
    for label, inner in (("Please select a media type for the query from the list below:", "Media type"),
                         ("Please select a catalogue server from the list below:", "Server"),
                         ("Image Size:", "Image size")):
        combo = combos.get(label)
        if check(combo is not None, "a combo box labelled %r (labels: %s)" % (label, sorted(combos))):
            check(bool(combo.description.strip()), "the combo box labelled %r has a description" % label)
            inner_names = {combo.getChildAtIndex(index).name for index in range(combo.childCount)}
            check(inner_names == {inner}, "the inside of the combo box labelled %r is named %r (%s)"
                  % (label, inner, inner_names))


def check_message_box(application, window):
    # A query without keywords is refused in a message box, which a screen reader reads out.
    press(find_one(window, pyatspi.ROLE_PUSH_BUTTON, "Query"))
    box = wait_for(lambda: window_of(application, pyatspi.ROLE_ALERT, "Warning"), 20,
                   "the warning about missing keywords")
    texts = [a.name for a in walk(box) if a.getRole() == pyatspi.ROLE_LABEL]
    check(any("did not enter any keywords" in text for text in texts),
          "the message box's text is exposed (labels: %s)" % texts)
    press(find_one(box, pyatspi.ROLE_PUSH_BUTTON, "OK"))
    wait_for(lambda: window_of(application, pyatspi.ROLE_ALERT, "Warning") is None, 20,
             "the message box to close")


def check_search(application, window, expected_names):
    keywords = find_one(window, pyatspi.ROLE_TEXT, "Keywords")
    keywords.queryEditableText().setTextContents("love")
    query = find_one(window, pyatspi.ROLE_PUSH_BUTTON, "Query")
    exit_button = find_all(window, pyatspi.ROLE_PUSH_BUTTON, "Exit")[0]
    check(enabled(query) and enabled(keywords), "the query controls are enabled before the search")
    press(query)

    seen_disabled = seen_exit_enabled = False
    progress_texts, progress_values = set(), set()
    descriptions, panels = set(), {}
    deadline = time.monotonic() + 90
    started = False
    while time.monotonic() < deadline:
        try:
            if not enabled(query):
                started = True
                seen_disabled = seen_disabled or not enabled(keywords)
                seen_exit_enabled = seen_exit_enabled or enabled(exit_button)
                dialog = window_of(application, pyatspi.ROLE_DIALOG, "Progress")
                if dialog is not None:
                    progress_texts.update(a.name for a in walk(dialog)
                                          if a.getRole() == pyatspi.ROLE_LABEL and a.name)
                    for bar in find_all(dialog, pyatspi.ROLE_PROGRESS_BAR, "Progress"):
                        progress_values.add(bar.queryValue().currentValue)
                    descriptions.add(dialog.description)
                for bar in find_all(window, pyatspi.ROLE_STATUS_BAR):
                    for label in find_all(bar, pyatspi.ROLE_LABEL):
                        panels.setdefault(label.name, set()).add(label.description)
            elif started:
                break
        except Exception:  # the dialog closed while it was read
            pass
        time.sleep(0.05)
    check(seen_disabled, "the Query button and the keywords are disabled while the search runs")
    check(seen_exit_enabled, "Exit stays enabled while the search runs")
    check(enabled(query) and enabled(keywords), "the query controls are enabled again after the search")
    check(bool(progress_texts), "the progress dialog's text is exposed (%s)" % sorted(progress_texts))
    check(any(value > 0 for value in progress_values),
          "the progress bar exposes its value (%s)" % sorted(progress_values))
    # The counts reach a screen reader through the dialog's description, which follows the status
    # bar's task panel; the panels are named apart from what they say, which is their description.
    task = re.compile(r"^(Querying|Loading page \d+ of \d+|Downloading thumbnail \d+ of \d+)\.\.\.$")
    check(all(task.match(text) for text in descriptions if text),
          "the progress dialog's description is the task under way (%s)" % sorted(descriptions))
    check(any(text.startswith("Downloading thumbnail ") for text in descriptions),
          "the progress dialog's description counts the thumbnails (%s)" % sorted(descriptions))
    check({"State", "Task"} <= set(panels), "the status bar's panels are named (%s)" % sorted(panels))
    check(any(text.startswith("Downloading thumbnail ") for text in panels.get("Task", ())),
          "the task panel's description counts the thumbnails (%s)" % sorted(panels.get("Task", ())))
    check("Working..." in panels.get("State", ()),
          "the state panel's description is its text (%s)" % sorted(panels.get("State", ())))

    thumbnails = find_one(window, pyatspi.ROLE_LIST, "Thumbnails")
    entries = [a.name for a in walk(thumbnails) if a.getRole() == pyatspi.ROLE_LIST_ITEM]
    check(entries == expected_names,
          "the result list's entries are named by title and artist\n  expected: %s\n  got:      %s"
          % (expected_names, entries))


def make_library(folder):
    """Two albums of one silent track each, the first with a cover large enough already."""
    albums = [("Portishead", "Dummy", True), ("Nobody", "Unheard", False)]
    for artist, title, covered in albums:
        album = os.path.join(folder, artist, title)
        os.makedirs(album)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono",
                        "-t", "0.3", "-metadata", "album=" + title, "-metadata", "artist=" + artist,
                        "-c:a", "libmp3lame", os.path.join(album, "01.mp3")], check=True)
        if covered:
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=blue:s=600x600",
                            "-frames:v", "1", os.path.join(album, "cover.jpg")], check=True)
    return ["Dummy by Portishead, has a cover", "Unheard by Nobody, failed"]


def check_library(environment, work):
    library = os.path.join(work, "library")
    expected = make_library(library)
    # Sources that refuse at once: the album without a cover fails with their reason.
    environment = dict(environment)
    for name in ("ITUNES", "DEEZER", "MUSICBRAINZ", "COVERARTARCHIVE"):
        environment["JACKETEER_%s_URL" % name] = "http://127.0.0.1:9"
    environment["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    program = subprocess.Popen([PROGRAM, "--jkt-library=" + library], env=environment)
    try:
        application = wait_for(lambda: application_of(program.pid), 60, "the program on the bus")
        window = wait_for(lambda: next((a for a in application if a is not None and a.getRole() == pyatspi.ROLE_FRAME
                                        and a.name.endswith("Library - Jacketeer")), None),
                          60, "the library window")
        table = find_one(window, pyatspi.ROLE_TABLE, "Albums")
        check("Space ticks" in table.description, "the album table tells how to tick and open an album")
        cancel = find_one(window, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
        wait_for(lambda: not enabled(cancel), 120, "the look-ups' end")

        def album_cells():
            return [cell.name for cell in find_all(table, pyatspi.ROLE_TABLE_CELL) if " by " in cell.name]
        heard = wait_for(lambda: sorted(album_cells()) == sorted(expected) and album_cells(), 30,
                         "the albums named with their outcomes")
        check(sorted(heard) == sorted(expected), "each album is heard as 'Album by Artist, outcome': %s" % heard)
        for name in ("Save", "Close"):
            button = find_one(window, pyatspi.ROLE_PUSH_BUTTON, name)
            check(enabled(button) and button.description, "the library's %s button is enabled and described" % name)
        check(bool(find_all(window, pyatspi.ROLE_CHECK_BOX, "Embed in the tracks")), "the embedding option is there")
        problems = find_all(window, pyatspi.ROLE_LIST, "Problems")
        check(len(problems) == 1 and problems[0].childCount >= 1, "the failed look-up is listed as a problem")
        press(find_one(window, pyatspi.ROLE_PUSH_BUTTON, "Close"))
        main = wait_for(lambda: main_window(application), 30, "the main window")
        press(find_all(main, pyatspi.ROLE_PUSH_BUTTON, "Exit")[0])
        check(program.wait(timeout=30) == 0, "the program with a library window ends with status 0")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def main():
    work = tempfile.mkdtemp()
    for folder in ("runtime", "config"):
        os.mkdir(os.path.join(work, folder), 0o700)
    server, template = start_catalogue()
    program = None
    try:
        expected_names = expected_entry_names(template, "love")
        check(len(expected_names) > 10, "the catalogue answers %d entries for 'love'" % len(expected_names))

        environment = dict(os.environ)
        environment.update({
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "JACKETEER_SERVICE_URL": template,
            "JACKETEER_SUBSCRIPTION_ID": SUBSCRIPTION_ID,
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
        })
        # The program's single-instance lock and socket live apart from the accessibility bus's.
        environment["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
        program = subprocess.Popen([PROGRAM], env=environment)

        def on_bus():
            if program.poll() is not None:
                raise ProgramEnded(program.returncode)
            return application_of(program.pid)
        try:
            application = wait_for(on_bus, 60, "the program on the bus")
        except ProgramEnded as ended:
            # The display went away under the program, or it cannot start at all: the caller
            # tries once more on a new display, where a fault of the program ends the same way.
            print("The program ended with status %d before it reached the bus" % ended.status)
            return START_FAILED
        window = wait_for(lambda: main_window(application), 60, "the main window")
        wait_for(lambda: find_all(window, pyatspi.ROLE_PUSH_BUTTON, "Query"), 30, "the window's controls")

        check_names(window)
        check_message_box(application, window)
        check_search(application, window, expected_names)

        press(find_all(window, pyatspi.ROLE_PUSH_BUTTON, "Exit")[0])
        check(program.wait(timeout=30) == 0, "Exit ends the program with status 0")
        check_library(environment, work)
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        server.terminate()
        server.wait()
    print("%d failed" % len(failures) if failures else "All accessibility checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
