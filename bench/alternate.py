#!/usr/bin/python3
# Times shell commands taking turns: one round runs each command once, in
# the order given, so that each tool runs right after the others as often
# as they run after it; after a warm-up round, ROUNDS rounds.
#   alternate.py ROUNDS OUT.json NAME=COMMAND...
# OUT.json holds, like hyperfine's export, {"results": [{"command": NAME,
# "median": seconds, "times": [...]}]}. Ends with status 1 when a command
# fails.
import json
import statistics
import subprocess
import sys
import time

rounds, out = int(sys.argv[1]), sys.argv[2]
cmds = [a.split("=", 1) for a in sys.argv[3:]]
times = {name: [] for name, _ in cmds}
for r in range(rounds + 1):
    for name, cmd in cmds:
        start = time.perf_counter()
        done = subprocess.run(["bash", "-o", "pipefail", "-c", cmd],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = time.perf_counter() - start
        if done.returncode != 0:
            sys.stderr.write(f"alternate.py: {name} failed: {cmd}\n")
            sys.exit(1)
        if r > 0:
            times[name].append(took)
with open(out, "w") as f:
    json.dump({"results": [{"command": name, "median": statistics.median(times[name]),
                            "times": times[name]} for name, _ in cmds]}, f)
