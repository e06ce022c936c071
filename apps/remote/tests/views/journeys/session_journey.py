# Drives the Remote window under Xvfb the way a person does: keys and clicks through xdotool, with
# the accessibility tree (AT-SPI) used only to find where things are and what they say. Each
# journey ends with a screenshot of the window that it checks. Every wait is bounded.
#
# Usage: session_journey.py ssh|terminal|vnc|device, inside a D-Bus session. Environment: REMOTE_BINARY;
# ssh, terminal: JOURNEY_SSH_PORT, JOURNEY_SSH_USER and REMOTE_SSH_PASSWORD; vnc: JOURNEY_VNC_PORT and
# JOURNEY_VNC_DISPLAY (the Xvnc display, already showing the test pattern); JOURNEY_OUT for the
# screenshots.
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import pyatspi

WIDTH, HEIGHT = 1280, 800


def fail(message):
    sys.exit("journey failed: " + message)


def wait(what, probe, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)


class Window:
    def __init__(self, display, env):
        self.display = display
        self.env = env
        self.proc = subprocess.Popen([os.environ["REMOTE_BINARY"], "--size", f"{WIDTH}x{HEIGHT}"],
                                     env=env)
        self.app = wait("the application on the accessibility bus", self.find_app)
        self.window_id = wait("the window", lambda: self.xdo_out("search", "--onlyvisible", "--pid",
                                                                 str(self.proc.pid)).split()[:1])[0]
        self.xdo("windowmove", self.window_id, "0", "0")
        self.xdo("windowfocus", "--sync", self.window_id)

    def find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.proc.pid:
                    return app
            except Exception:
                pass
        return None

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=20)

    def xdo_out(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                           timeout=20)
        return r.stdout

    def nodes(self):
        def walk(node, depth=0):
            if node is None or depth > 25:
                return
            yield node
            for i in range(node.childCount):
                yield from walk(node.getChildAtIndex(i), depth + 1)
        return list(walk(self.app))

    def node(self, name, role=None):
        for n in self.nodes():
            try:
                if n.name == name and (role is None or n.getRole() == role):
                    return n
            except Exception:
                pass
        return None

    def wait_node(self, name, role=None, seconds=20):
        def probe():
            n = self.node(name, role)
            return n if n is not None and self.extents(n)[2] > 0 else None
        try:
            return wait(f"'{name}'", probe, seconds)
        except SystemExit:
            seen = sorted({n.name for n in self.nodes() if n.name})
            fail(f"no '{name}' on screen; the tree has {seen}")

    def extents(self, node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def click_node(self, node):
        x, y, w, h = self.extents(node)
        self.click(x + w // 2, y + h // 2)

    def click_until(self, name, role, expected, attempts=3):
        """Clicks the element until `expected` shows. The reader's tree follows the window's
        state at once, while a click meets the targets of the last painted frame: one sent before
        the new screen is painted lands on the old one."""
        for _ in range(attempts):
            self.click_node(self.wait_node(name, role, 30))
            try:
                return wait(f"'{expected}'", lambda: self.node(expected, pyatspi.ROLE_PUSH_BUTTON), 5)
            except SystemExit:
                pass
        return self.wait_node(expected, pyatspi.ROLE_PUSH_BUTTON)

    def click(self, x, y, button="1"):
        self.xdo("mousemove", "--sync", str(x), str(y))
        self.xdo("click", button)

    def keys(self, *keys):
        self.xdo("key", "--delay", "30", *keys)

    def type(self, text):
        self.xdo("type", "--delay", "30", text)

    def status(self):
        for n in self.nodes():
            try:
                if n.name.startswith(
                        ("Connecting", "Connected", "Session ended", "Not available",
                         "Connection failed", "Not connected")):
                    return n.name
            except Exception:
                pass
        return None

    def wait_status(self, wanted, seconds=30):
        wait(f"status '{wanted}' (now {self.status()!r})", lambda: self.status() == wanted, seconds)

    def screenshot_until(self, name, what, probe, seconds=20):
        """The first screenshot `probe` accepts: the reader's tree follows the window's state at
        once, its pixels only with the next painted frame."""
        return wait(what, lambda: (lambda p: p if probe(p) else None)(self.screenshot(name)),
                    seconds)

    def screenshot(self, name):
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                             capture_output=True, env=self.env, timeout=30).stdout
        picture = Picture.from_xwd(xwd)
        picture.save_png(os.path.join(os.environ.get("JOURNEY_OUT", tempfile.gettempdir()),
                                      name + ".png"))
        return picture

    def close(self):
        """Ends the window as a logout does; its exit status, or None when it had to be killed."""
        self.proc.terminate()
        try:
            return self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
            return None


class Picture:
    """An RGB screenshot read from xwd's output (32-bit TrueColor, as Xvfb's 24-bit screen)."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_xwd(data):
        if len(data) < 100:
            fail("no screenshot")
        h = struct.unpack(">25I", data[:100])
        header_size, width, height = h[0], h[4], h[5]
        byte_order, bits, stride = h[7], h[11], h[12]
        masks, ncolors = h[14:17], h[19]
        if bits not in (24, 32):
            fail(f"screenshot has {bits} bits per pixel")
        start = header_size + 12 * ncolors
        shifts = [(m & -m).bit_length() - 1 for m in masks]
        endian = "<" if byte_order == 0 else ">"
        rgb = bytearray(width * height * 3)
        for y in range(height):
            if bits == 32:
                row = struct.unpack_from(f"{endian}{width}I", data, start + y * stride)
            else:  # three bytes a pixel, as Xvfb sometimes hands out after a window resize
                line = data[start + y * stride:start + y * stride + 3 * width]
                row = [int.from_bytes(line[3 * x:3 * x + 3], "little" if byte_order == 0 else "big")
                       for x in range(width)]
            o = y * width * 3
            for x, p in enumerate(row):
                rgb[o + 3 * x] = (p & masks[0]) >> shifts[0]
                rgb[o + 3 * x + 1] = (p & masks[1]) >> shifts[1]
                rgb[o + 3 * x + 2] = (p & masks[2]) >> shifts[2]
        return Picture(width, height, bytes(rgb))

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def near(self, x, y, rgb, tolerance=8):
        return all(abs(a - b) <= tolerance for a, b in zip(self.at(x, y), rgb))

    def save_png(self, path):
        def chunk(kind, body):
            c = kind + body
            return struct.pack(">I", len(body)) + c + struct.pack(">I", zlib.crc32(c))
        stride = self.width * 3
        raw = b"".join(b"\0" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def check(condition, message):
    if not condition:
        fail(message)


def new_connection(w, name, host, port, user=None, kind=None):
    """Creates a saved connection through the form, as typed by a person."""
    w.keys("ctrl+n")
    w.wait_node("Save connection", pyatspi.ROLE_PUSH_BUTTON)
    if kind is not None:
        w.click_node(w.wait_node(kind))
        w.click_node(w.wait_node("Connection name"))
    w.type(name)
    w.keys("Tab")
    w.type(host)
    w.keys("Tab", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
    w.type(str(port))
    if user is not None:
        w.keys("Tab")
        w.type(user)
    w.keys("Return")
    w.wait_node("Remote Machines")


def connect_first_row(w):
    w.click_until("Connect", pyatspi.ROLE_PUSH_BUTTON, "Cancel")
    w.keys("Return")


def open_lab_terminal(w):
    """A new SSH profile "lab" for the test server, connected from its row after trusting the
    unknown server key on the card (confirmed with Enter); returns the terminal's reader node."""
    new_connection(w, "lab", "127.0.0.1", os.environ["JOURNEY_SSH_PORT"],
                   os.environ["JOURNEY_SSH_USER"])
    connect_first_row(w)
    w.click_until("Trust SSH host key", pyatspi.ROLE_PUSH_BUTTON, "Cancel")
    w.keys("Return")
    w.wait_status("Connected")
    return w.wait_node("Interactive SSH terminal")


def ssh_journey(w):
    terminal = open_lab_terminal(w)

    def screen_text():
        t = terminal.queryText()
        return t.getText(0, t.characterCount)

    wait("the prompt", lambda: "$" in screen_text())
    w.type("echo hello")
    w.keys("Return")
    wait("hello in the terminal", lambda: "\nhello\n" in "\n" + screen_text())
    # The terminal's background fills the surface under the toolbar; the toolbar has no Scale.
    check(w.node("Scale remote desktop to fit") is None, "an SSH session offers scaling")
    x, y, wd, ht = w.extents(terminal)
    w.screenshot_until("ssh-hello", "glyphs drawn in the first row",
                       lambda pic: any(pic.at(xx, y + 16 + 10) != pic.at(x + wd - 5, y + ht - 5)
                                       for xx in range(x + 16, x + 16 + 8 * 10)))
    w.type("exit")
    w.keys("Return")
    w.wait_status("Session ended")
    # The disconnect element now reads "Back to list"; the terminal is gone.
    w.wait_node("Back to list", pyatspi.ROLE_PUSH_BUTTON)
    check(w.node("Disconnect", pyatspi.ROLE_PUSH_BUTTON) is None, "Disconnect still offered")
    check(w.node("Interactive SSH terminal") is None, "the terminal is still offered")
    check(w.node("lab", pyatspi.ROLE_HEADING) is not None, "no heading named after the profile")
    card = w.wait_node("Session ended")
    cx, cy, cw, ch = w.extents(card)
    w.screenshot_until("ssh-ended", "the card drawn",
                       lambda pic: pic.at(cx + cw // 2, cy + 8) != pic.at(5 + 70, 790))


def terminal_journey(w):
    """The SSH terminal as a person uses it: it fills the window and the server knows its size
    after a resize and a zoom, Control+W erases a word, the wheel shows history and typing
    returns, Control+Shift+W disconnects."""
    terminal = open_lab_terminal(w)

    def lines():
        t = terminal.queryText()
        return t.getText(0, t.characterCount).split("\n")[:-1]

    def size_matches(font_pt, tag):
        # Rows: one line of the reader's text per row. Columns: whole cells of 0.6 em inside
        # the 16-unit margins of the surface.
        w.type("clear; stty size")
        w.keys("Return")

        def probe():
            _, _, wd, _ = w.extents(terminal)
            want = f"{len(lines())} {int((wd - 32) / (0.6 * font_pt) + 1e-9)}"
            return want if want in lines() else None
        got = wait(f"stty size equal to the drawn grid {tag} (screen: {lines()[:3]})", probe)
        print(f"{tag}: stty size {got}")

    def shot(name):
        w.screenshot(name)

    wait("the prompt", lambda: any("$" in line for line in lines()))
    size_matches(14, "at start")
    shot("terminal-start")
    w.xdo("windowsize", "--sync", w.window_id, "900", "560")
    time.sleep(0.5)
    size_matches(14, "after the window shrank")
    shot("terminal-resized")
    w.keys("ctrl+equal", "ctrl+equal")
    time.sleep(0.5)
    size_matches(16, "after zooming in twice")
    w.keys("ctrl+0")
    w.xdo("windowsize", "--sync", w.window_id, str(WIDTH), str(HEIGHT))
    time.sleep(0.5)
    size_matches(14, "back at full size")

    w.type("clear; echo one two")
    w.keys("ctrl+w")
    w.type("three")
    w.keys("Return")
    wait("Control+W erased a word", lambda: "one three" in lines())
    check(w.status() == "Connected", "Control+W ended the session")

    w.type("clear; seq 1 300")
    w.keys("Return")
    wait("the end of seq", lambda: "300" in lines())
    x, y, wd, ht = w.extents(terminal)
    w.xdo("mousemove", "--sync", str(x + wd // 2), str(y + ht // 2))
    for _ in range(10):
        w.xdo("click", "4")  # the wheel toward history
    time.sleep(0.5)
    shot("terminal-history")
    w.keys("space")  # typing returns to the live screen
    time.sleep(0.5)
    shot("terminal-live")
    w.keys("BackSpace")

    # Select a command's output by dragging, paste it with the middle button and with
    # Control+Shift+V (through the real clipboard and primary selection).
    w.type("clear; echo picked-$((6*7))")
    w.keys("Return")
    wait("the output to select", lambda: "picked-42" in lines())
    row = lines().index("picked-42")
    x, y, wd, ht = w.extents(terminal)
    cell_w, cell_h = 0.6 * 14, 21
    def cell(col):
        return str(int(x + 16 + (col + 0.5) * cell_w)), str(int(y + 16 + (row + 0.5) * cell_h))
    w.xdo("mousemove", "--sync", *cell(0))
    w.xdo("mousedown", "1")
    w.xdo("mousemove", "--sync", *cell(4))
    w.xdo("mousemove", "--sync", *cell(8))
    w.xdo("mouseup", "1")
    shot("terminal-selected")
    w.keys("ctrl+shift+c")
    w.type("echo ")
    w.xdo("click", "2")
    w.type("+")
    w.keys("ctrl+shift+v")
    w.keys("Return")
    wait("the selection pasted twice", lambda: "picked-42+picked-42" in lines())

    # Three lines copied from the screen (a triple click, then Shift+click on the third line)
    # and pasted with Shift+Insert: the window asks first, Enter says yes.
    w.type("clear; printf 'echo one\\necho two\\necho three\\n'")
    w.keys("Return")
    wait("the three lines", lambda: "echo three" in lines())
    row = lines().index("echo one")
    w.xdo("mousemove", "--sync", *cell(1))
    w.xdo("click", "--repeat", "3", "--delay", "80", "1")
    row += 2
    w.xdo("mousemove", "--sync", *cell(1))
    w.xdo("keydown", "shift")
    w.xdo("click", "1")
    w.xdo("keyup", "shift")
    w.keys("ctrl+shift+c")
    w.keys("shift+Insert")
    w.wait_node("Paste 3 lines into lab?")
    shot("terminal-paste-prompt")
    w.keys("Return")
    # The last line came without a line break (a selection ends where its text ends): it waits
    # at the prompt for Return.
    wait("the first pasted lines ran", lambda: any(l.endswith("two") and "echo" not in l
                                                   for l in lines()))
    w.keys("Return")
    wait("the pasted lines ran",
         lambda: any(l.endswith("three") and "echo" not in l for l in lines()))
    shot("terminal-pasted")

    w.keys("ctrl+shift+w")
    wait("the list after Control+Shift+W", lambda: w.node("Interactive SSH terminal") is None)


def typed_on_remote():
    """The characters of the key presses the X client on the remote desktop received."""
    typed, pressing = "", False
    with open(os.environ["JOURNEY_VNC_TYPED"], errors="replace") as log:
        for line in log:
            if line.startswith("KeyPress event"):
                pressing = True
            elif line.startswith("KeyRelease event"):
                pressing = False
            elif pressing and "XLookupString gives 1 bytes" in line and '"' in line:
                typed += line.rsplit('"', 2)[1]
    return typed


def vnc_journey(w):
    root = tuple(int(os.environ["JOURNEY_VNC_ROOT"][i:i + 2], 16) for i in (0, 2, 4))
    new_connection(w, "desk", "127.0.0.1", os.environ["JOURNEY_VNC_PORT"], kind="VNC")
    connect_first_row(w)
    w.wait_status("Connected")
    surface = w.wait_node("Interactive remote desktop")
    sx, sy, sw, sh = w.extents(surface)
    fb_w, fb_h = 800, 600
    # Fit: scaled to the surface's height (752 / 600 < 1216 / 800), centred.
    scale = min(sw / fb_w, sh / fb_h)
    left = sx + sw / 2 - fb_w * scale / 2
    right = sx + sw / 2 + fb_w * scale / 2
    time.sleep(1.0)
    pic = wait("the root colour in Fit",
               lambda: (lambda p: p if p.near(int(right) - 3, sy + sh // 2, root) else None)(
                   w.screenshot("vnc-fit")))
    check(pic.near(int(right) + 3, sy + sh // 2, (0, 0, 0)), "Fit: black right of the picture")
    check(pic.near(int(left) - 3, sy + sh // 2, (0, 0, 0)), "Fit: black left of the picture")
    # What a reader finds on the connected screen.
    check(w.node("desk", pyatspi.ROLE_HEADING) is not None, "no heading named after the profile")
    check(w.node("Disconnect", pyatspi.ROLE_PUSH_BUTTON) is not None, "no Disconnect button")
    check(surface.description == "Keyboard and pointer input are sent to the remote machine",
          "surface description: " + surface.description)
    scale = w.wait_node("Scale remote desktop to fit")
    check(scale.getState().contains(pyatspi.STATE_CHECKED), "Fit is on but the toggle is off")
    # 1:1: the picture at its own size, centred.
    w.click_node(scale)
    wait("the scale toggle off", lambda: not w.wait_node("Scale remote desktop to fit")
         .getState().contains(pyatspi.STATE_CHECKED))
    left, top = sx + sw / 2 - fb_w / 2, sy + sh / 2 - fb_h / 2
    pic = wait("the picture at 1:1",
               lambda: (lambda p: p if p.near(int(left + fb_w) + 3, int(top) + 550, (0, 0, 0))
                        else None)(w.screenshot("vnc-one-to-one")))
    check(pic.near(int(left + fb_w) - 3, int(top) + 550, root), "1:1: root colour at the right")
    check(pic.near(int(left) + 500, int(top) - 3, (0, 0, 0)), "1:1: black above the picture")
    # A click at framebuffer (500, 400) arrives there.
    w.click(int(left) + 500, int(top) + 400)

    def remote_pointer():
        out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True,
                             env=dict(os.environ, DISPLAY=os.environ["JOURNEY_VNC_DISPLAY"]),
                             timeout=10).stdout
        return out.split()[:2] == ["x:500", "y:400"] and out
    wait("the remote pointer at 500,400", remote_pointer, 10)
    # Typed text reaches the focused X client on the desktop (its window is at 20,20).
    w.click(int(left) + 60, int(top) + 60)
    w.type("hello")
    wait("the typed text on the remote desktop", lambda: "hello" in typed_on_remote(), 10)
    w.screenshot("vnc-typed")


def device_journey(w):
    w.wait_node("Remote Machines")
    # The first sample device row's Connect (sample devices are connectable here).
    connects = [n for n in w.nodes() if n.name == "Connect" and
                n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    check(connects, "no device to connect to")
    w.click_node(connects[0])
    w.wait_node("Cancel", pyatspi.ROLE_PUSH_BUTTON)
    w.keys("Return")
    w.wait_status("Connected", 30)
    surface = w.wait_node("Interactive remote desktop")
    sx, sy, sw, sh = w.extents(surface)
    time.sleep(1.0)
    before = w.screenshot("device-before")
    middle = (sx + sw // 2, sy + sh // 2)
    lit = sum(1 for x in range(sx + 10, sx + sw - 10, 40) for y in range(sy + 10, sy + sh - 10, 40)
              if before.at(x, y) != (0, 0, 0))
    check(lit > 20, "no live picture in the surface")
    w.click(*middle)
    w.keys("a", "b", "c")
    time.sleep(1.5)
    after = w.screenshot("device-after")
    changed = sum(1 for x in range(middle[0] - 60, middle[0] + 60, 4)
                  for y in range(middle[1] - 60, middle[1] + 60, 4)
                  if before.at(x, y) != after.at(x, y))
    check(changed > 10, "the pointer and keys did not come back in the picture")


def main():
    journey = sys.argv[1]
    env = dict(os.environ)
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                             f"{WIDTH}x{HEIGHT}x24"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        display = ":" + xvfb.stdout.readline().decode().strip()
        env["DISPLAY"] = display
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        os.environ["DISPLAY"] = display
        w = Window(display, env)
        try:
            {"ssh": ssh_journey, "terminal": terminal_journey, "vnc": vnc_journey,
             "device": device_journey}[journey](w)
        finally:
            code = w.close()
        # Through its event loop, as on a normal quit, not by the signal's default action.
        check(code == 0, f"the window ended with status {code} on SIGTERM")
    finally:
        xvfb.terminate()
        xvfb.wait(10)
    print(f"journey {journey}: done")


main()
