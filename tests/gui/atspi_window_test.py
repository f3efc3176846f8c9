#!/usr/bin/env python3
"""The real window under Xvfb, read through AT-SPI as a screen reader reads it.

Starts its own X server and D-Bus session (and so its own accessibility bus), the simulated
target on COM 1 and Marlin on it, then checks what assistive technology gets: the screen's
text and caret, the status line, the file dialog's title and buttons and the question's
buttons, all German. Exits 77 (skipped) only when the tools are not installed.
"""

import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
PATIENCE_S = 60  # how long to wait for a condition before the test fails


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def wait_for(what, probe):
    """Polls probe until it returns a true value; fails the test after PATIENCE_S."""
    deadline = time.monotonic() + PATIENCE_S
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under us while a window maps
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("never came: " + what)
        time.sleep(0.1)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    check(number, "Xvfb did not tell its display number")
    return server, ":" + number


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(node, role, name):
    for child in descendants(node):
        if child.getRole() == role and (name is None or child.name == name):
            return child
    return None


def application(registry, pid):
    for app in registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def press(button):
    button.queryAction().doAction(0)


def run(marlin, simulator):
    # Imported once the X server and the session bus are there: it looks for its bus there.
    import pyatspi

    work = tempfile.mkdtemp(prefix="marlin-atspi-")
    processes = []
    try:
        # A copy in a folder of its own keeps its data files there.
        program = os.path.join(work, "marlin")
        shutil.copy(marlin, program)
        os.makedirs(os.path.join(work, "ports"))
        upload = os.path.join(work, "gross.bin")
        with open(upload, "wb") as f:
            f.write(bytes(range(256)) * 256)  # 64 KiB: sent for long enough to ask again

        sim = subprocess.Popen([simulator, "--dir", work, "--port", "1"],
                               stdout=subprocess.PIPE, text=True)
        processes.append(sim)
        check(sim.stdout.readline().startswith("ready"), "the simulator did not start")

        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        window = subprocess.Popen([program], env=env)
        processes.append(window)

        app = wait_for("Marlin on the accessibility bus", lambda: application(pyatspi.Registry, window.pid))
        screen = wait_for("the screen as a terminal",
                          lambda: find(app, pyatspi.ROLE_TERMINAL, "Bildschirm des Zielrechners"))
        text = screen.queryText()
        rows = wait_for("the simulator's banner on the screen",
                        lambda: "Monitor 1.0, 64K RAM" in text.getText(0, -1)
                        and text.getText(0, -1).split("\n"))
        check(len(rows) == 25 and all(len(r) == 80 for r in rows),
              "the screen is not 25 rows of 80: " + repr(rows))
        check(rows[0].startswith(" Marlin Z80 target (simulated)"), "row 0: " + rows[0])
        check(rows[1].rstrip() == "Monitor 1.0, 64K RAM", "row 1: " + rows[1])
        check(text.caretOffset == 4 * 81 + 2, "the caret is not the cursor after the prompt: "
              + str(text.caretOffset) + " " + repr(rows[4]))

        status = find(app, pyatspi.ROLE_TEXT, "Statuszeile")
        check(status is not None, "no status line")
        # Start-up ends with the font's report.
        wait_for("the font reported", lambda: status.queryText().getText(0, -1) == "default 16")

        # A voice-control user reaches a button by the caption it shows.
        setup = find(app, pyatspi.ROLE_PUSH_BUTTON, "Setup")
        check(setup is not None, "no button named as its caption Setup")
        check(setup.description.startswith("Einstellungen"), "Setup's description: "
              + setup.description)
        check(status.description == "Meldungen zu Port, Schrift und Übertragungen",
              "the status line's description without a reason: " + status.description)

        # The file dialog, as a screen reader presents it.
        press(find(app, pyatspi.ROLE_PUSH_BUTTON, "Sende Datei"))
        dialog = wait_for("the file dialog", lambda: find(app, pyatspi.ROLE_DIALOG, None))
        check(dialog.name == "Öffnen", "the file dialog's title: " + dialog.name)
        buttons = {b.name for b in descendants(dialog) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON}
        check({"Öffnen", "Abbrechen"} <= buttons, "the file dialog's buttons: " + str(buttons))
        name_field = find(dialog, pyatspi.ROLE_TEXT, None)
        name_field.queryEditableText().setTextContents(upload)
        press(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Öffnen"))
        wait_for("the upload under way",
                 lambda: "GROSS.BIN" in status.queryText().getText(0, -1)
                 or "gross.bin" in status.queryText().getText(0, -1))

        # Another file while one is sent: the question, with German buttons.
        press(find(app, pyatspi.ROLE_PUSH_BUTTON, "Sende Datei"))
        dialog = wait_for("the file dialog again", lambda: find(app, pyatspi.ROLE_DIALOG, None))
        find(dialog, pyatspi.ROLE_TEXT, None).queryEditableText().setTextContents(upload)
        press(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Öffnen"))
        no = wait_for("the question", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Nein"))
        check(find(app, pyatspi.ROLE_PUSH_BUTTON, "Ja") is not None, "no button Ja")
        question = find(app, pyatspi.ROLE_LABEL, "Übertragung läuft – abbrechen?")
        check(question is not None, "the question's text is not there")
        press(no)
        wait_for("the question gone", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Nein") is None)
        print("PASS: screen, status line, file dialog and question read through AT-SPI")
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=PATIENCE_S)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: atspi_window_test.py MARLIN TARGET_SIM")
    for tool in ("Xvfb", "dbus-run-session"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed")
    if importlib.util.find_spec("pyatspi") is None:
        skip("python3-pyatspi is not installed")

    if os.environ.get("MARLIN_ATSPI_SESSION") != "1":
        # Our own session bus, ended with us; the accessibility bus starts on it on demand.
        env = dict(os.environ, MARLIN_ATSPI_SESSION="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        result = subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv, env=env)
        sys.exit(result.returncode)

    server, display = start_xvfb()
    os.environ["DISPLAY"] = display
    try:
        run(sys.argv[1], sys.argv[2])
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
