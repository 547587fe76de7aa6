#!/usr/bin/python3
"""Uses the desktop accessibility bus the way a screen reader or a test
driver does: it listens for events and reads the object that sent each one,
and every 50 ms walks the whole tree of every application on the bus (names,
roles, states, children), so a starting program is asked about its widgets
while it builds and shows them. Runs until killed.
"""
import pyatspi
from gi.repository import GLib

MAX_DEPTH = 12


def read(obj):
    obj.name
    obj.getRole()
    obj.getState()


def on_event(event):
    try:
        if event.source is not None:
            read(event.source)
    except Exception:  # an object that went while we asked
        pass


def walk(obj, depth):
    if obj is None or depth > MAX_DEPTH:
        return
    try:
        read(obj)
        for index in range(obj.childCount):
            walk(obj.getChildAtIndex(index), depth + 1)
    except Exception:
        pass


def walk_desktop():
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            walk(desktop.getChildAtIndex(index), 0)
    except Exception:
        pass
    return True  # keep the timer


def main():
    registry = pyatspi.Registry
    for kind in ("object:", "window:", "focus:"):
        registry.registerEventListener(on_event, kind)
    GLib.timeout_add(50, walk_desktop)
    registry.start()


if __name__ == "__main__":
    main()
