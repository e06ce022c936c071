# Finds Remote on the accessibility bus and walks the list and the form by label and role (the
# bridge exports no element ids), filters the list by setting the search field's text, opens the
# new-connection form and cancels it, presses a row's Connect and the dialog's Connect, and sees
# the session screen take the list's place. Every wait is bounded.
import sys
import time

import pyatspi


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


def seen():
    app = application()
    return [(n.name, n.getRoleName()) for n in walk(app)] if app else []


def wait(what, find, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"not found over AT-SPI: {what}; the tree has {seen()}")


def nodes(pred):
    app = application()
    return [n for n in walk(app) if pred(n)] if app else []


def one(name, *roles):
    def find():
        found = nodes(lambda n: n.name == name and n.getRole() in roles)
        return found[0] if found else None
    return find


def press(node, what):
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    if not any(n in ("press", "toggle", "click") for n in names):
        sys.exit(f"{what} offers {names}, no press")
    action.doAction(0)


def rows():
    return [n.name for n in nodes(lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM)]


ENTRY = (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)
BUTTON = (pyatspi.ROLE_PUSH_BUTTON,)
STAR = (pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PUSH_BUTTON)

wait("the application", application)
wait("the heading", one("Remote Machines", pyatspi.ROLE_HEADING))
wait("the list", one("Saved connections", pyatspi.ROLE_LIST))
search = wait("the search field", one("Search saved connections", *ENTRY))
wait("eight rows", lambda: len(rows()) == 8 or None)
if not any(r.startswith("Build Box, SSH, online, ") and r.endswith("last used 12m ago") for r in rows()):
    sys.exit(f"no Build Box row in {rows()}")
if not any(r.startswith("Win Workstation, RDP, offline, RDP profiles are preserved") for r in rows()):
    sys.exit(f"no RDP row in {rows()}")
for label, roles in [("Edit connection", BUTTON), ("Connect", BUTTON),
                     ("New connection", BUTTON), ("Connections", BUTTON),
                     ("Add connection", BUTTON),
                     ("Remove from favourites", STAR), ("Add to favourites", STAR)]:
    wait(label, one(label, *roles))
# A favourite's star is in the checked state, the others are not.
if not one("Remove from favourites", *STAR)().getState().contains(pyatspi.STATE_CHECKED):
    sys.exit("a favourite's star is not checked")
if one("Add to favourites", *STAR)().getState().contains(pyatspi.STATE_CHECKED):
    sys.exit("a plain row's star is checked")

# The form, read and closed again.
press(wait("New connection", one("New connection", *BUTTON)), "New connection")
wait("the form heading", one("New connection", pyatspi.ROLE_HEADING))
for label in ["Connection name", "Host name or IP address", "Port", "User name", "Group"]:
    wait(label, one(label, *ENTRY))
for label in ["SSH", "VNC", "Vorn", "Password", "Public key"]:
    wait(label, one(label, pyatspi.ROLE_RADIO_BUTTON))
wait("Save connection", one("Save connection", *BUTTON))
press(wait("Cancel", one("Cancel", *BUTTON)), "Cancel")
search = wait("the list again", one("Search saved connections", *ENTRY))

# Filtering through the search field's text.
search.queryEditableText().setTextContents("studio")
wait("the filtered list", lambda: [r for r in rows()] if len(rows()) == 1 else None)
if not rows()[0].startswith("Studio Node, Vorn device, online, ready to connect"):
    sys.exit(f"the filter left {rows()}")

# The row's Connect asks first; the dialog's Connect opens the session.
press(wait("the row's Connect", one("Connect", *BUTTON)), "the row's Connect")
dialog = wait("the dialog", one("Connect to Studio Node?", pyatspi.ROLE_DIALOG))
confirm = wait("the dialog's Connect",
               lambda: next((n for n in walk(dialog) if n.name == "Connect"
                             and n.getRole() in BUTTON), None))
press(confirm, "the dialog's Connect")
wait("the session screen", one("Disconnect", *BUTTON))
wait("the list gone", lambda: not nodes(lambda n: n.name == "Saved connections") or None)
print("AT-SPI: list and form read, search set, row and dialog Connect pressed")
