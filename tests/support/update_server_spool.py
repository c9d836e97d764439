#!/usr/bin/env python3
"""Starts loopback update servers for test programs that cannot start python3 themselves (the Windows tests,
which run under Wine). A test asks for a server by writing <spool>/<name>.start, a JSON object with "root",
"state", "other_host", "rsa" and "tls13_only"; the server's "PORT <n>" line goes to <state>/server.out.
<spool>/<name>.stop ends that server again. Ends, with all its servers, when its standard input closes."""

import json
import os
import select
import subprocess
import sys
import time

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_server.py")


def main():
    spool = sys.argv[1]
    os.makedirs(spool, exist_ok=True)
    servers = {}
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0.02)
        if ready and not sys.stdin.buffer.read1(1):
            break
        for entry in sorted(os.listdir(spool)):
            name, kind = os.path.splitext(entry)
            path = os.path.join(spool, entry)
            if kind == ".start" and name not in servers:
                with open(path) as request_file:
                    request = json.load(request_file)
                arguments = [sys.executable, SERVER, "--root", request["root"], "--state", request["state"]]
                if request.get("other_host"):
                    arguments.append("--other-host")
                if request.get("rsa"):
                    arguments.append("--rsa")
                if request.get("tls13_only"):
                    arguments.append("--tls13-only")
                with open(os.path.join(request["state"], "server.out"), "wb") as out:
                    servers[name] = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=out)
                os.rename(path, path + ".seen")
            elif kind == ".stop":
                server = servers.pop(name, None)
                if server:
                    server.stdin.close()
                    server.terminate()
                    server.wait()
                os.remove(path)
    for server in servers.values():
        server.stdin.close()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
