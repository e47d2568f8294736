#!/usr/bin/python3
"""Times commands side by side, in interleaved passes: each pass runs every command once, in
turn, so that what else the machine does falls on all of them alike.

    interleave.py OUT.tsv GROUP PASSES LABEL=COMMAND... [--prepare COMMAND]

A COMMAND is a whole process, started without a shell when it is a plain command line with at
most a final "> FILE" (the start of a shell would be timed as well), else through bash -c.
The prepare command (bash -c, untimed) runs before every run. Each run is started by
bench/timed_run.c (its path in TIMED_RUN), which forks it: its wall time is from the fork to
the end of wait4, and its peak memory the child's maximum resident set from the same wait4
(getrusage of the child; for a shell, its largest process).
Appends to OUT.tsv: group, label, best (minimum) seconds, median seconds, passes, largest
peak KiB seen, exit status ("ok" or the failure), the command.
"""
import os
import shlex
import tempfile
import statistics
import subprocess
import sys
import time

PLAIN = set("|&;<>()$`\\\"'*?[]#~")


def argv_of(command, report):
    """The timed_run command line that runs COMMAND and reports into the file REPORT."""
    words = command
    target = None
    if " > " in command and command.count(">") == 1:
        words, target = command.rsplit(" > ", 1)
        target = target.strip()
    runner = [os.environ["TIMED_RUN"], report]
    if any(c in PLAIN for c in words) or (target and any(c in PLAIN or c.isspace() for c in target)):
        return runner + ["bash", "-c", command]
    argv = shlex.split(words)
    if argv and argv[0] == "exec":
        argv = argv[1:]
    return runner + (["-o", target] if target else []) + argv


def run(command, report):
    done = subprocess.run(argv_of(command, report), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    err = done.stderr.decode(errors="replace").strip().splitlines()
    if done.returncode != 0:
        return 0.0, 0, done.returncode, (err[-1] if err else "")
    with open(report) as f:
        seconds, peak, rc = f.read().split()
    return float(seconds), int(peak), int(rc), (err[-1] if err else "")


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    out_path, group, passes = argv[1], argv[2], int(argv[3])
    rest = argv[4:]
    prepare = None
    if "--prepare" in rest:
        at = rest.index("--prepare")
        prepare = rest[at + 1]
        rest = rest[:at] + rest[at + 2:]
    commands = [item.split("=", 1) for item in rest]
    times = {label: [] for label, _ in commands}
    peaks = {label: 0 for label, _ in commands}
    failed = {}
    report = os.path.join(tempfile.mkdtemp(prefix="interleave."), "report")
    for _ in range(passes):
        for label, command in commands:
            if label in failed:
                continue
            if prepare:
                subprocess.run(["bash", "-c", prepare], check=True)
            seconds, peak, rc, err = run(command, report)
            if rc != 0:
                failed[label] = f"fails ({rc}): {err[:100]}"
                continue
            times[label].append(seconds)
            peaks[label] = max(peaks[label], peak)
    if os.path.exists(report):
        os.remove(report)
    os.rmdir(os.path.dirname(report))
    with open(out_path, "a") as f:
        for label, command in commands:
            t = times[label]
            status = failed.get(label, "ok")
            best = f"{min(t):.6f}" if t and status == "ok" else ""
            median = f"{statistics.median(t):.6f}" if t and status == "ok" else ""
            f.write(f"{group}\t{label}\t{best}\t{median}\t{len(t)}\t{peaks[label]}\t{status}\t"
                    f"{command}\n")
            shown = f"best {float(best) * 1000:10.2f} ms, median {float(median) * 1000:10.2f} ms" \
                if best else status
            print(f"  {group:<14} {label:<28} {shown}, peak {peaks[label] / 1024:6.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
