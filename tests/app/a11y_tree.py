#!/usr/bin/python3
"""The window as a screen reader meets it: every control named, the filter
boxes' counts in their names, and File Details following a row selected
through the accessibility interface rather than a click.

Run under a virtual X server and a private session bus, with Debian's
python3-pyatspi:

    dbus-run-session -- xvfb-run -a /usr/bin/python3 a11y_tree.py VESKA VESKA_CLI

The window runs in a scratch working directory over a veska.db made by
veska-cli, with its settings kept there too.
"""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi

# Roles a user operates or reads as one thing; each needs a name of its own.
# Cells, headers and plain labels are named by their text.
NAMED_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_TABLE,
    pyatspi.ROLE_TREE_TABLE,
    pyatspi.ROLE_LIST,
    pyatspi.ROLE_PROGRESS_BAR,
    pyatspi.ROLE_STATUS_BAR,
    pyatspi.ROLE_SPLIT_PANE,
    pyatspi.ROLE_MENU_BAR,
    pyatspi.ROLE_MENU,
    pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_SCROLL_BAR,
}

FAILURES = []


def fail(message):
    FAILURES.append(message)
    print("FAIL: " + message, flush=True)


def describe(node):
    path = []
    while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
        path.append("%s[%s]" % (node.getRoleName(), node.name))
        node = node.parent
    return " / ".join(reversed(path))


def walk(node, depth=0):
    """Every descendant of node; table cells are left out (rows of data)."""
    if depth > 40:
        return
    yield node
    role = node.getRole()
    if role in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
        # The header and corner controls sit among the cells: only the first
        # row's worth of children is looked at, not every row of data.
        children = min(node.childCount, 64)
    else:
        children = node.childCount
    for i in range(children):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find_application(name, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            if application is not None and application.name == name:
                # The main window's widgets appear once it is shown.
                if application.childCount > 0:
                    return application
        time.sleep(0.2)
    return None


def find(root, role, predicate=lambda node: True):
    for node in walk(root):
        if node.getRole() == role and predicate(node):
            return node
    return None


def texts(root):
    """What a screen reader would read out under root: names and text content."""
    gathered = []
    for node in walk(root):
        if node.name:
            gathered.append(node.name)
        try:
            text = node.queryText()
            gathered.append(text.getText(0, text.characterCount))
        except NotImplementedError:
            pass
    return "\n".join(gathered)


def make_fixture(cli, workdir):
    tree = os.path.join(workdir, "tree")
    os.makedirs(os.path.join(tree, "etc"))
    for name, content in (("passwd", b"root:x:0:0\n"), ("hosts", b"127.0.0.1 localhost\n"),
                          ("unique-details-name.conf", b"setting=1\n")):
        with open(os.path.join(tree, "etc", name), "wb") as f:
            f.write(content)
    database = os.path.join(workdir, "veska.db")
    first = subprocess.run([cli, "scan", "--db", database, tree], capture_output=True)
    if first.returncode not in (0, 1):
        raise SystemExit("veska-cli scan failed: %r" % first.stderr)
    with open(os.path.join(tree, "etc", "hosts"), "ab") as f:
        f.write(b"10.0.0.1 changed\n")
    second = subprocess.run([cli, "scan", "--db", database, tree], capture_output=True)
    if second.returncode < 0 or second.returncode >= 16:
        raise SystemExit("veska-cli second scan failed: %r" % second.stderr)


def main():
    veska, cli = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as workdir:
        make_fixture(cli, workdir)
        environment = dict(os.environ)
        environment.update({
            "HOME": workdir,
            "XDG_CONFIG_HOME": os.path.join(workdir, "config"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QPA_PLATFORM": "xcb",
        })
        window = subprocess.Popen([veska], cwd=workdir, env=environment)
        try:
            application = find_application("VESKA Dozu", 60)
            if application is None:
                fail("the window never appeared on the accessibility bus")
                return 1
            check(application)
        finally:
            window.terminate()
            try:
                window.wait(20)
            except subprocess.TimeoutExpired:
                window.kill()
    if FAILURES:
        print("%d problem(s)" % len(FAILURES))
        return 1
    print("ok")
    return 0


def check(application):
    # Every control a user operates or reads is named.
    for node in walk(application):
        # Hidden entries (the unused places of a recent list) are not read out.
        if not node.getState().contains(pyatspi.STATE_VISIBLE):
            continue
        if node.getRole() in NAMED_ROLES and not node.name.strip():
            fail("no accessible name: " + describe(node))

    # The status filter boxes carry their counts, as a sighted user sees them.
    boxes = [node for node in walk(application) if node.getRole() == pyatspi.ROLE_CHECK_BOX]
    for status in ("New", "Changed", "Match"):
        box = next((b for b in boxes if b.name.startswith(status)), None)
        if box is None:
            fail("no filter box for " + status)
        elif not any(ch.isdigit() for ch in box.name):
            fail("the %s box's name has no count: %r" % (status, box.name))

    # A row selected through the table's selection, as assistive technology
    # selects it, shows its file in File Details.
    table = find(application, pyatspi.ROLE_TABLE, lambda node: "Status" in node.name)
    if table is None:
        fail("no File Status table")
        return
    selection = table.queryTable()
    target = None
    for row in range(selection.nRows):
        for column in range(selection.nColumns):
            cell = selection.getAccessibleAt(row, column)
            if cell is not None and cell.name == "unique-details-name.conf":
                target = row
        if target is not None:
            break
    if target is None:
        shown = [[(selection.getAccessibleAt(r, c) or application).name for c in range(selection.nColumns)]
                 for r in range(min(selection.nRows, 5))]
        fail("the fixture's file is not in the table %r: %r" % (table.name, shown))
        return
    if not selection.addRowSelection(target):
        fail("the table refused a row selection")
        return
    deadline = time.time() + 10
    details = None
    while time.time() < deadline:
        details = find(application, pyatspi.ROLE_PANEL, lambda node: node.name.startswith("File Details"))
        if details is not None and "unique-details-name.conf" in texts(details):
            break
        time.sleep(0.2)
    else:
        fail("File Details did not follow a row selected through the accessibility interface")


if __name__ == "__main__":
    sys.exit(main())
