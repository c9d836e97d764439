#!/usr/bin/env python3
"""Shows the launcher's commands at work through the headless driver (demo side only).

Installs Malbrett, starts it and uninstalls it again, through the same commands the window's page calls,
and prints the progress the page would show while the setup runs. Usage:
  demo.py <quorvex-headless> [driver options...]
The driver inherits the environment (data folder, stand-in registry, fake setup plans).
"""

import json
import subprocess
import sys
import time


class Driver:
    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        encoding="utf-8")
        self.seq = 0
        self.answers = {}

    def send(self, command, **arguments):
        self.seq += 1
        request = {"seq": self.seq, "command": command, "arguments": arguments}
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        return self.seq

    def answer(self, seq):
        while seq not in self.answers:
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit("the driver ended early")
            answer = json.loads(line)
            self.answers[answer.get("seq")] = answer
        return self.answers.pop(seq)

    def call(self, command, **arguments):
        answer = self.answer(self.send(command, **arguments))
        if not answer["ok"]:
            print("  refused: " + answer["error"])
        return answer.get("value")

    def follow(self, seq):
        """Polls progress every 250 ms, as the page does, until the action's own answer is there."""
        last = None
        while seq not in self.answers:
            progress = self.call("progress")
            if progress is not None:
                if progress["phase"] == "download" and progress["total"]:
                    shown = "download %3d %% (%d of %d bytes)" % (
                        100 * progress["done"] // progress["total"], progress["done"], progress["total"])
                else:
                    shown = progress["phase"]
                if shown != last:
                    print("  progress: %s %s" % (progress["id"], shown))
                    last = shown
            time.sleep(0.25)
        answer = self.answer(seq)
        print("  answer: " + ("null (done)" if answer["ok"] else answer["error"]))


def show(overview):
    print("  channel %s, %s%s" % (overview["channel"], "online" if overview["online"] else "offline",
                                  ", busy" if overview["busy"] else ""))
    for app in overview["apps"]:
        print("  %-10s offered %-6s installed %-6s %s" % (
            app["name"], app["version"], app["installed"] or "-", app["status"]))


def main():
    driver = Driver(sys.argv[1:])
    print("overview (refresh):")
    show(driver.call("overview", refresh=True))

    print("install_app malbrett 0.9.4:")
    driver.follow(driver.send("install_app", id="malbrett", version="0.9.4"))
    show(driver.call("overview", refresh=False))

    print("launch_app malbrett:")
    if driver.call("launch_app", id="malbrett") is None:
        print("  started")
    # Uninstalling refuses while the program runs; the demo's stand-in ends at once.
    while any(app["id"] == "malbrett" and app["running"] for app in driver.call("overview", refresh=False)["apps"]):
        time.sleep(0.1)

    print("uninstall_app malbrett:")
    driver.follow(driver.send("uninstall_app", id="malbrett"))
    show(driver.call("overview", refresh=False))

    driver.process.stdin.close()
    driver.process.wait()


if __name__ == "__main__":
    main()
