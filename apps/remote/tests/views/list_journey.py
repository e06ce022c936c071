# The journey: on an empty data directory press Ctrl+N, type a name (and copy it), Tab to the
# host, type it, set the port, Enter saves; a second machine the same way; Ctrl+F and part of the
# name filters the list, Escape clears it, Ctrl+F and Ctrl+V pastes the copied name; the row's
# Edit, the form's Delete and Enter remove it; after a restart only the other machine is there.
# Input comes from xdotool, what the window shows is read over AT-SPI. Every wait is bounded.
import subprocess
import sys
import time

import pyatspi

EXE = sys.argv[1]


def walk(node, depth=0):
    if node is None or depth > 25:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and "remote" in (app.name or "").lower():
            return app
    return None


def nodes(pred):
    app = application()
    return [n for n in walk(app) if pred(n)] if app else []


def rows():
    return [n.name.split(",")[0] for n in nodes(lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM)]


def named(name, role):
    found = nodes(lambda n: n.name == name and n.getRole() == role)
    return found[0] if found else None


def wait(what, find, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    app = application()
    tree = [(n.name, n.getRoleName()) for n in walk(app)] if app else []
    sys.exit(f"journey: {what} did not happen; the window shows {tree}")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)
    time.sleep(0.15)


def type_text(text):
    xdotool("type", "--delay", "30", text)
    time.sleep(0.15)


class Remote:
    def __init__(self):
        self.proc = subprocess.Popen([EXE, "--size", "1280x800"])
        out = subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible",
                              "--name", "Remote"], capture_output=True, text=True)
        if out.returncode != 0 or not out.stdout.split():
            sys.exit("journey: the window did not appear")
        self.window = out.stdout.split()[0]
        xdotool("windowfocus", "--sync", self.window)
        wait("the list", lambda: named("Saved connections", pyatspi.ROLE_LIST))

    def click(self, x, y):
        xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")
        time.sleep(0.2)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)
        wait("the old window to leave the bus", lambda: application() is None or None)


def add(name, host, port=None, copy_name=False):
    key("ctrl+n")
    wait("the new form", lambda: named("New connection", pyatspi.ROLE_HEADING))
    type_text(name)
    if copy_name:
        key("ctrl+a")
        key("ctrl+c")
    key("Tab")
    type_text(host)
    if port:
        key("Tab")
        key("ctrl+a")
        type_text(port)
    key("Return")
    wait(f"the row of {name}", lambda: name in rows() or None)


remote = Remote()
wait("the empty list", lambda: named(
    "No machines yet. Add a connection to reach it over SSH, VNC, or the Vorn relay.",
    pyatspi.ROLE_LABEL))
add("Journey box", "127.0.0.1", "2222", copy_name=True)
add("Other host", "10.1.2.3")
if rows() != ["Journey box", "Other host"]:
    sys.exit(f"journey: rows are {rows()}")

key("ctrl+f")
type_text("journ")
wait("the filtered list", lambda: rows() == ["Journey box"] or None)
key("Escape")
wait("the whole list again", lambda: len(rows()) == 2 or None)
# The name copied in the form comes back through the system clipboard.
key("ctrl+f")
key("ctrl+v")
search = wait("the search field", lambda: named("Search saved connections", pyatspi.ROLE_TEXT)
              or named("Search saved connections", pyatspi.ROLE_ENTRY))
wait("the pasted search", lambda: search.queryText().getText(0, -1) == "Journey box" or None)
wait("the list filtered by the paste", lambda: rows() == ["Journey box"] or None)

# The first row's Edit (1054..1130 × 140..172 in the wide layout), then the form's Delete.
remote.click(1092, 156)
wait("the edit form", lambda: named("Edit connection", pyatspi.ROLE_HEADING))
port = wait("the port field", lambda: named("Port", pyatspi.ROLE_TEXT) or named("Port", pyatspi.ROLE_ENTRY))
if port.queryText().getText(0, -1) != "2222":
    sys.exit(f"journey: the saved port is {port.queryText().getText(0, -1)!r}")
remote.click(452, 510)
wait("the delete dialog", lambda: named("Delete Journey box?", pyatspi.ROLE_DIALOG))
key("Return")
wait("the dialog closed", lambda: named("Delete Journey box?", pyatspi.ROLE_DIALOG) is None or None)
if named("Edit connection", pyatspi.ROLE_HEADING):
    key("Escape")  # back from the form to the list
wait("the row gone", lambda: named("No machines match your search.", pyatspi.ROLE_LABEL))
key("ctrl+f")
key("Escape")  # in the search field: clears it
wait("the other row alone", lambda: rows() == ["Other host"] or None)

remote.stop()
remote = Remote()
wait("the document after a restart", lambda: rows() == ["Other host"] or None)
remote.stop()
print("journey: added two machines, filtered, pasted, deleted one; after a restart one is left")
