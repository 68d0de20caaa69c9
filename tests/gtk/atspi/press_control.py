#!/usr/bin/python3
"""What an assistive technology does with a running program, through AT-SPI: find an
object by its name and role in the accessible tree of an application and activate it.

    press_control.py <application> <name> <role> <seconds>

Exit code 0 once the object was activated; 1 when it was not found (showing, with an
action) in time, after printing the tree seen last; 2 on bad use."""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)


def walk(node, depth=0):
    yield node, depth
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from walk(child, depth + 1)


def press(application, name, role, seconds):
    deadline = time.monotonic() + seconds
    tree = []
    while time.monotonic() < deadline:
        tree = []
        target = None
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            if app is None or app.get_name() != application:
                continue
            for node, depth in walk(app):
                extents = node.get_extents(Atspi.CoordType.SCREEN) if node.get_component_iface() else None
                where = f" at {extents.x},{extents.y} {extents.width}x{extents.height}" if extents else ""
                tree.append(f"{'  ' * depth}{node.get_role_name()} {node.get_name()!r}{where}")
                action = node.get_action_iface()
                if (target is None and node.get_name() == name and node.get_role_name() == role
                        and node.get_state_set().contains(Atspi.StateType.SHOWING)
                        and action is not None and action.get_n_actions() > 0):
                    target = action
        if target is not None:
            print("\n".join(tree))
            target.do_action(0)
            return 0
        time.sleep(0.2)
    print("\n".join(tree))
    return 1


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    return press(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]))


if __name__ == "__main__":
    sys.exit(main())
