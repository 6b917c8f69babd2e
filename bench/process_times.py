#!/usr/bin/python3
"""Times whole processes against /bin/true, interleaved: every round runs
each command once, in an order that rotates, so that a machine that speeds up
or slows down during the run weighs on all of them alike. The commands are
the tool on the example instrument (the register file restored before every
run, untimed) and eqfir's 23-tap low-pass; the work happens on tmpfs.

    /usr/bin/python3 bench/process_times.py build/release [ROUNDS]

Prints each command's median and mean wall time and its median over
/bin/true's. Time it on an otherwise idle machine: a loaded one spreads the
figures far more than the differences they are meant to show.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")


def spawn_and_wait(argv, cwd):
    """Wall time of one run of argv in cwd, its output thrown away."""
    os.chdir(cwd)
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
        started = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        os.waitpid(pid, 0)
        return time.perf_counter() - started
    finally:
        os.close(devnull)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    scratch = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        for name in ("provant.ini", "dosdose.dat"):
            shutil.copy(os.path.join(EXAMPLES, name), scratch)
        original = open(os.path.join(EXAMPLES, "dosdose.dat"), "rb").read()
        register_file = os.path.join(scratch, "dosdose.dat")

        def restore():
            with open(register_file, "wb") as f:
                f.write(original)

        commands = [
            ("/bin/true", ["/bin/true"], None),
            ("brenik provant.ini 8 1", [os.path.join(build, "brenik"), "provant.ini", "8", "1"],
             restore),
            ("eqfir, 23 taps", [os.path.join(build, "eqfir"), "--type", "passtop", "--length", "23",
                                "--band", "0", "0.2", "1", "1", "--band", "0.3", "0.5", "0", "10"],
             None),
        ]
        times = {name: [] for name, _, _ in commands}
        for r in range(rounds):
            for k in range(len(commands)):
                name, argv, prepare = commands[(k + r) % len(commands)]
                if prepare:
                    prepare()
                times[name].append(spawn_and_wait(argv, scratch))
        base = statistics.median(times["/bin/true"])
        for name, _, _ in commands:
            t = times[name]
            print("%-24s median %7.0f us  mean %7.0f us  median / true %.2f"
                  % (name, statistics.median(t) * 1e6, statistics.mean(t) * 1e6,
                     statistics.median(t) / base))
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
