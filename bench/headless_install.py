#!/usr/bin/env python3
"""One install of a 64 MiB setup through the Linux headless driver and through the Windows one under Wine, side
by side in one run, from one loopback update server. Usage (after both trees are built):
  bench/headless_install.py <linux build dir> <windows build dir> <wine prefix> [rounds]
Each round installs once through each driver (alternating which goes first) and times `install_app` from the
request to its answer: the catalog refresh, the download, the size and SHA-256 check, the setup run and the
registry check. Each driver installs its own system's fake setup, padded to the same 64 MiB. Wine is not Windows:
the Wine figures say how the Win32 code behaves under Wine."""

import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 64 * 1024 * 1024
WINE = "/usr/lib/wine/wine64"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def padded_setup(program, target):
    with open(program, "rb") as source:
        data = source.read()
    # Bytes after the program's image: neither loader reads them.
    data += b"\0" * (SIZE - len(data))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as out:
        out.write(data)
    return data


def app_record(app_id, data, path):
    return {
        "id": app_id, "name": "Bench " + app_id, "description": "Ein Setup von 64 MiB.",
        "installer": "nsis-per-user",
        "detect": {"uninstallKey": "Bench " + app_id, "processName": app_id + ".exe"},
        "release": {"version": "1.0.0", "notes": "Messung.", "publishedAt": "2026-03-01",
                    "file": {"path": path, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}},
    }


class Driver:
    def __init__(self, command, environment):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)

    def call(self, seq, command, **arguments):
        line = json.dumps({"seq": seq, "command": command, "arguments": arguments}) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if not answer.get("ok"):
            raise SystemExit("%s refused: %s" % (command, answer.get("error")))
        return answer["value"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def timed_install(driver, app_id):
    driver.call(1, "overview", refresh=True)
    started = time.monotonic()
    driver.call(2, "install_app", id=app_id, version="1.0.0")
    elapsed = time.monotonic() - started
    driver.close()
    return elapsed


def main():
    linux_build, windows_build, prefix = (os.path.abspath(argument) for argument in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    work = tempfile.mkdtemp(prefix="quorvex-install-bench-")
    server = None
    try:
        files = os.path.join(work, "www")
        linux_data = padded_setup(os.path.join(linux_build, "tools/fake-setup/quorvex_fake_setup"),
                                  os.path.join(files, "files/bench-linux/1.0.0/bench-setup.exe"))
        wine_data = padded_setup(os.path.join(windows_build, "tools/fake-setup/quorvex_fake_setup.exe"),
                                 os.path.join(files, "files/bench-wine/1.0.0/bench-setup.exe"))
        payload = {"schema": 1, "channel": "stable", "serial": 1, "apps": [
            app_record("bench-linux", linux_data, "files/bench-linux/1.0.0/bench-setup.exe"),
            app_record("bench-wine", wine_data, "files/bench-wine/1.0.0/bench-setup.exe")]}
        with open(os.path.join(work, "payload.json"), "w") as out:
            json.dump(payload, out)
        subprocess.run([os.path.join(linux_build, "tools/publisher/quorvex-publisher"), "sign",
                        os.path.join(ROOT, "tools/dev-keys/development.secret.json"),
                        os.path.join(work, "payload.json"), os.path.join(files, "stable.json")], check=True)

        state = os.path.join(work, "server")
        os.makedirs(state)
        # RSA: Wine's certificate check refuses some valid ECDSA signatures.
        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/support/update_server.py"), "--root",
                                   files, "--state", state, "--rsa"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = server.stdout.readline().decode().split()[1]
        url = "https://localhost:" + port
        ca = os.path.join(state, "ca.pem")
        key = os.path.join(ROOT, "config/keys/development.json")
        options = ["--server", url, "--key-file", key, "--setup-poll-ms", "10", "--entry-poll-ms", "10"]

        # The fake setup's plan for one round: an entry of its own and a main program in the round's folder,
        # with the paths written as the driver's system names them.
        def write_plan(system, index, native_path):
            base = os.path.join(work, "%s-%d" % (system, index))
            plans = os.path.join(base, "plans")
            os.makedirs(plans)
            with open(os.path.join(plans, "bench-setup.exe.plan"), "w") as plan:
                plan.write("key=Bench bench-%s\nvalue=DisplayVersion=1.0.0\nvalue=InstallLocation=%s\n"
                           "copy_self=%s\n" % (system, native_path(base + "/app"),
                                                native_path(base + "/app/bench-%s.exe" % system)))
            return base, plans

        def linux_install(index):
            base, plans = write_plan("linux", index, lambda path: path)
            environment = dict(os.environ, XDG_DATA_HOME=base + "/data", QUORVEX_FAKE_SETUP_PLANS=plans,
                               QUORVEX_REGISTRY_HKCU=base + "/HKCU", QUORVEX_REGISTRY_HKLM=base + "/HKLM")
            driver = Driver([os.path.join(linux_build, "tools/headless/quorvex-headless"), "--ca", ca, *options],
                            environment)
            return timed_install(driver, "bench-linux")

        def wine_install(index):
            _, plans = write_plan("wine", index, windows_path)
            environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                               WINEARCH="win64", QUORVEX_FAKE_SETUP_PLANS=windows_path(plans))
            environment.pop("DISPLAY", None)
            # The data folder and the entry of the prefix's user, from a previous round.
            subprocess.run([WINE, "reg", "delete", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Bench "
                            "bench-wine", "/f"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            driver = Driver([WINE, os.path.join(windows_build, "tools/headless/quorvex-headless.exe"), "--ca",
                             windows_path(ca), *options], environment)
            return timed_install(driver, "bench-wine")

        times = {"linux": [], "wine": []}
        for index in range(rounds):
            order = [("linux", linux_install), ("wine", wine_install)]
            if index % 2:
                order.reverse()
            for name, install in order:
                times[name].append(install(index))
        linux = statistics.median(times["linux"])
        wine = statistics.median(times["wine"])
        print("install_app of a 64 MiB setup, median of %d rounds:" % rounds)
        print("  Linux driver:         %.2f s  (%s)" % (linux, ", ".join("%.2f" % t for t in times["linux"])))
        print("  Windows driver, Wine: %.2f s  (%s)" % (wine, ", ".join("%.2f" % t for t in times["wine"])))
        print("  Wine / Linux: %.2f" % (wine / linux))
    finally:
        if server:
            server.stdin.close()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
