#!/usr/bin/python3
"""Waits until a top-level window with the given title is mapped on $DISPLAY,
then asks it to close the way a window manager does: a WM_DELETE_WINDOW client
message. Exit 0 once sent, 1 when no such window mapped within the time limit
or the watched process ended first.
"""
import argparse
import os
import sys
import time

from Xlib import X, display, error
from Xlib.protocol import event


def find_mapped(window, title):
    try:
        children = window.query_tree().children
    except error.XError:
        return None
    for child in children:
        try:
            if child.get_wm_name() == title and child.get_attributes().map_state == X.IsViewable:
                return child
        except error.XError:
            continue  # the window went while we looked
        found = find_mapped(child, title)
        if found is not None:
            return found
    return None


def alive(pid):
    if pid is None:
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child that has ended but is not reaped yet still answers; look at its state.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("title")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for the window")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds between mapping and close")
    parser.add_argument("--pid", type=int, help="give up when this process ends first")
    parser.add_argument("--wait-only", action="store_true", help="return once mapped, close nothing")
    args = parser.parse_args()

    disp = display.Display()
    root = disp.screen().root
    deadline = time.monotonic() + args.timeout
    window = None
    while window is None:
        if time.monotonic() > deadline or not alive(args.pid):
            return 1
        window = find_mapped(root, args.title)
        if window is None:
            time.sleep(0.02)
    if args.wait_only:
        return 0
    time.sleep(args.delay)
    protocols = disp.intern_atom("WM_PROTOCOLS")
    delete = disp.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    try:
        window.send_event(message, event_mask=X.NoEventMask)
        # A round trip, not just a flush: the X server closes a client whose
        # socket has hung up without reading the requests still buffered in
        # it, so a request written just before this script exits can be
        # dropped and never reach the window (more often the busier the
        # machine, as the server then runs after the script has gone).
        disp.sync()
    except error.XError:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
