#!/usr/bin/env python3
"""Runs the README's "Publishing apps" commands as they stand, so that the section cannot go stale.

The commands run in bash from the repository's root with a temporary home folder, whose publishing folder holds two
stand-in setups. One command is left out: `cmake --build launcher-build`, building a whole release launcher, would
take minutes; the configure before it is run, and the test reads the key and server address that the configured
build embeds. Then the real launcher's commands (the headless driver, told to trust the new key) fetch the published
catalog from a loopback update server that serves the laid-out `server/` folder, and refuse the first catalog once
the second has been accepted.

Usage: publishing_steps_test.py <source dir> <quorvex-publisher> <quorvex-headless> <update_server.py>
"""

import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile

SECTION = "## Publishing apps\n"
LEFT_OUT = "cmake --build launcher-build"
OLDER_CATALOG = "Der Server liefert einen älteren Katalog als schon bekannt. Er wird nicht verwendet."


def section_commands(readme):
    """The section's code lines (indented by four spaces), with the four spaces taken off, in order."""
    text = readme[readme.index(SECTION) + len(SECTION):]
    end = text.find("\n## ")
    lines = []
    in_block = False
    for line in text[:end if end >= 0 else len(text)].splitlines():
        if line.startswith("    "):
            lines.append(line[4:])
            in_block = True
        elif line.strip() == "" and in_block:
            lines.append("")
        else:
            in_block = False
    return lines


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def overview(headless, key_file, server_url, ca, environment):
    request = json.dumps({"seq": 1, "command": "overview", "arguments": {"refresh": True}}) + "\n"
    run = subprocess.run([headless, "--server", server_url, "--ca", ca, "--key-file", key_file], input=request,
                         capture_output=True, text=True, encoding="utf-8", env=environment, timeout=120)
    if run.returncode != 0:
        fail("the headless driver ended with %d: %s" % (run.returncode, run.stderr))
    answer = json.loads(run.stdout.splitlines()[0])
    if not answer["ok"]:
        fail("overview refused: " + answer["error"])
    return answer["value"]


def main():
    source, publisher, headless, update_server = sys.argv[1:5]
    commands = section_commands(pathlib.Path(source, "README.md").read_text(encoding="utf-8"))
    if commands.count(LEFT_OUT) != 1:
        fail("the section should build the launcher with exactly one line '%s'" % LEFT_OUT)
    commands.remove(LEFT_OUT)

    with tempfile.TemporaryDirectory(prefix="quorvex-publishing-") as home_text:
        home = pathlib.Path(home_text)
        folder = home / "quorvex-publishing"
        (folder / "setups").mkdir(parents=True)
        (folder / "setups" / "notizen-setup.exe").write_bytes(os.urandom(70_001))
        (folder / "setups" / "quorvex-setup.exe").write_bytes(os.urandom(4_099))

        # The publisher of this build, wherever its build tree lies: a function comes before the PATH.
        script = 'quorvex-publisher() { "%s" "$@"; }\n' % publisher + "\n".join(commands) + "\n"
        environment = dict(os.environ, HOME=home_text)
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=source, env=environment,
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            fail("the section's commands ended with %d:\n%s\n%s" % (run.returncode, run.stdout, run.stderr))
        if run.stdout.splitlines().count("ok") != 2:
            fail("both checks should print ok:\n" + run.stdout)

        key_file = (folder / "publisher-key.json").read_text(encoding="utf-8")
        built = (folder / "launcher-build" / "generated" / "build_config.hpp").read_text(encoding="utf-8")
        if 'R"quorvexkey(%s)quorvexkey"' % key_file not in built:
            fail("the configured launcher does not embed the new key file")
        if '"https://updates.example.com"' not in built:
            fail("the configured launcher does not ask the example update server")

        # Each setup where the launcher will ask for it, with the catalog's size and digest.
        catalog = json.loads((folder / "stable-payload.json").read_text(encoding="utf-8"))
        for app in catalog["apps"]:
            served = folder / "server" / app["release"]["file"]["path"]
            if not served.is_file() or served.stat().st_size != app["release"]["file"]["size"] or \
                    hashlib.sha256(served.read_bytes()).hexdigest() != app["release"]["file"]["sha256"]:
                fail("the server does not hold the setup of %s as the catalog names it" % app["id"])

        state = home / "server-state"
        state.mkdir()
        environment = dict(os.environ, XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
                           XDG_RUNTIME_DIR=str(home / "runtime"), QUORVEX_REGISTRY_HKCU=str(home / "HKCU"),
                           QUORVEX_REGISTRY_HKLM=str(home / "HKLM"))
        # The server ends when its standard input closes.
        server = subprocess.Popen([sys.executable, update_server, "--root", str(folder / "server"),
                                   "--state", str(state)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        try:
            port = next(line.split()[1] for line in server.stdout if line.startswith("PORT "))
            server_url = "https://127.0.0.1:" + port
            ca = str(state / "ca.pem")
            key_path = str(folder / "publisher-key.json")

            first = overview(headless, key_path, server_url, ca, environment)
            if not first["online"] or first["warning"] is not None:
                fail("the launcher did not take the published catalog: %r" % first["warning"])
            offered = {app["id"]: app["version"] for app in first["apps"]}
            if offered.get("notizen") != "1.4.0":
                fail("the launcher does not offer Notizen 1.4.0: %r" % offered)

            # The first catalog again, after the second was accepted: refused, the second stays in use.
            (folder / "server" / "stable.json").write_bytes((folder / "stable.json").read_bytes())
            again = overview(headless, key_path, server_url, ca, environment)
            if again["online"] or again["warning"] != OLDER_CATALOG:
                fail("the older catalog was not refused: %r" % again["warning"])
            if {app["id"]: app["version"] for app in again["apps"]} != offered:
                fail("the accepted catalog is no longer in use")
        finally:
            server.stdin.close()
            server.wait(timeout=30)
    print("the README's publishing steps work")


if __name__ == "__main__":
    main()
