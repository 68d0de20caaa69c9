#!/usr/bin/env python3
"""Refuses a release build's script key: empty, or the development key.

Usage: check_script_key.py SETTINGS.ini DEVELOPMENT-PRIVATE-KEY.pem

The development key's private half is in the repository, so a build that accepts scripts
signed with it accepts anyone's; an empty key accepts every script. The development public
key is derived from the PEM each time (openssl), so the check cannot drift from the key the
tests and the demo sign with. Exit 0 when the key is a release key, 1 (with the reason and
what to do) when it is not, 2 when the inputs cannot be read.
"""
import base64
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_build_settings import parse  # noqa: E402


def development_key(pem):
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return base64.b64encode(der[-32:]).decode()


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    settings, pem = sys.argv[1:]
    try:
        _, sections = parse(settings)
        development = development_key(pem)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"script key check: {error}", file=sys.stderr)
        return 2
    key = dict(sections.get("Keys", [])).get("ScriptPublicKey", "")
    how = ("make a key pair with `kxpublish keygen DIR` and set [Keys] ScriptPublicKey to the "
           "text of DIR/script-public-key.txt")
    if not key:
        print(f"{settings}: [Keys] ScriptPublicKey is empty, so this build would run any "
              f"update script: a release build needs its own key; {how}", file=sys.stderr)
        return 1
    if key == development:
        print(f"{settings}: [Keys] ScriptPublicKey is the development key, whose private half "
              f"is public ({pem}): a release build needs its own key; {how}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
