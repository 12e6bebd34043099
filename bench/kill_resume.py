#!/usr/bin/env python3
"""Kills a many-user `zvmig migrate` with SIGKILL again and again, resumes it each time, lets
the last run finish, and compares the outcome with one clean run of the same sample: the
handles set in FAX.SEQ, the live CAS registrations, and every file of the new and the old
installation (bytes and DOS attributes). Prints the figures and exits 1 when anything differs.

  bench/kill_resume.py [--users N] [--kills K] [--work DIR] [--jobs J] [--seed S]

With --jobs 1 (the default) users take their handles in one order, so the two outcomes must be
equal byte for byte, handle for handle. With more jobs, users running at once take handles in
any order, so two clean runs differ already in which handle went to which file: then the
handles in use are compared by number, the registrations by the paths they name, and files
that differ are listed but not counted (they hold handle numbers).

The kills are spread over the run: kill k waits until the journal holds about k/(K+1) of the
users' end lines (so each resumed run has work left), then a random few milliseconds more, so
that it lands in the middle of a user, of an undo or of the skipping of users done before.
ZVMIG: the zvmig command (default build/bin/zvmig).
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ZVMIG = os.environ.get("ZVMIG", os.path.join(HERE, "..", "build", "bin", "zvmig"))
LEAVE_OUT = {"CONTROL/ZVMIG.LCK", "CONTROL/ZVMIG.JNL", "CONTROL/FAX.SEQ"}


def sample(dir_, users):
    env = dict(os.environ)
    env.pop("ZVMIG_CONFIG", None)
    subprocess.run([ZVMIG, "sample", dir_, "--users", str(users)], check=True, env=env,
                   stdout=subprocess.DEVNULL)


def migrate_cmd(dir_, jobs):
    return [ZVMIG, "--config", os.path.join(dir_, "workstation.ini"), "migrate", "--server",
            "SRV", "--old-home", "SYS:OLD", "--tmp", "SYS:NEW", "--new-home", "SYS:FAX",
            "--cas", "0", "--flag", "all", "--users", os.path.join(dir_, "users.txt"),
            "--jobs", str(jobs), "--report", os.path.join(dir_, "report.json")]


def journal_ends(dir_):
    try:
        with open(os.path.join(dir_, "servers/SRV/SYS/NEW/CONTROL/ZVMIG.JNL"), "rb") as f:
            return f.read().count(b'"event":"end"')
    except FileNotFoundError:
        return 0


def tree(root):
    out = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root)
            if rel in LEAVE_OUT:
                continue
            try:
                attr = os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False)
            except OSError:
                attr = b""
            if os.path.isdir(path):
                out[rel + "/"] = (b"", attr)
            else:
                with open(path, "rb") as f:
                    out[rel] = (f.read(), attr)
    return out


def seq_bits(dir_, bitmap_offset):
    with open(os.path.join(dir_, "servers/SRV/SYS/NEW/CONTROL/FAX.SEQ"), "rb") as f:
        data = f.read()
    bits = set()
    for i, byte in enumerate(data[bitmap_offset:]):
        for b in range(8):
            if byte & (1 << b):
                bits.add(i * 8 + b)
    return bits


def registry(dir_):
    """(lines, SET lines, CLEAR lines, live handle -> path, handles with more than one live SET)"""
    live, sets, lines, set_lines, clear_lines = {}, {}, 0, 0, 0
    path = os.path.join(dir_, "cas-registry.txt")
    if os.path.exists(path):
        with open(path, "r", errors="replace") as f:
            for line in f:
                lines += 1
                fields = line.split()
                if len(fields) >= 3 and fields[0] == "SET":
                    set_lines += 1
                    h = int(fields[1])
                    live[h] = fields[2]
                    sets[h] = sets.get(h, 0) + 1
                elif len(fields) >= 2 and fields[0] == "CLEAR":
                    clear_lines += 1
                    h = int(fields[1])
                    live.pop(h, None)
                    sets.pop(h, None)
    return lines, set_lines, clear_lines, live, sorted(h for h, n in sets.items() if n > 1)


def bitmap_offset_of():
    # Where the handles' bitmap starts in FAX.SEQ, as the library's format header says.
    with open(os.path.join(HERE, "..", "migrate", "fax_seq_format.h")) as f:
        for line in f:
            if "kBitmapOffset" in line and "=" in line:
                return int(line.split("=")[1].strip().rstrip(";").strip(), 0)
    raise SystemExit("cannot find kBitmapOffset in migrate/fax_seq_format.h")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--users", type=int, default=2000)
    ap.add_argument("--kills", type=int, default=10)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--seed", type=int, default=14)
    ap.add_argument("--work")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    work = a.work or tempfile.mkdtemp(prefix="zvmig-kill-")
    clean, killed = os.path.join(work, "clean"), os.path.join(work, "killed")
    for d in (clean, killed):
        shutil.rmtree(d, ignore_errors=True)
        sample(d, a.users)
    offset = bitmap_offset_of()
    initial = seq_bits(clean, offset)
    print("load:", os.getloadavg())

    t = time.monotonic()
    rc = subprocess.run(migrate_cmd(clean, a.jobs), stdout=subprocess.DEVNULL).returncode
    clean_s = time.monotonic() - t
    print(f"clean run: exit {rc}, {clean_s:.1f} s")
    if rc != 0:
        return 1

    runs = []
    for k in range(1, a.kills + 1):
        target = a.users * k // (a.kills + 1)
        t = time.monotonic()
        p = subprocess.Popen(migrate_cmd(killed, a.jobs), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        while journal_ends(killed) < target and p.poll() is None:
            time.sleep(0.002)
        time.sleep(rng.uniform(0, 0.05))
        if p.poll() is not None:
            print(f"run {k} ended (exit {p.returncode}) before it could be killed")
            return 1
        p.send_signal(signal.SIGKILL)
        p.wait()
        runs.append(time.monotonic() - t)
        print(f"run {k}: killed after {runs[-1]:.1f} s, journal end lines {journal_ends(killed)}")
    t = time.monotonic()
    last = subprocess.run(migrate_cmd(killed, a.jobs), stdout=subprocess.PIPE, text=True)
    runs.append(time.monotonic() - t)
    print(f"last run: exit {last.returncode}, {runs[-1]:.1f} s; all runs {sum(runs):.1f} s")
    for line in last.stdout.splitlines():
        if line.startswith("  users"):
            print("  " + line.strip())

    failures = []
    want_bits, got_bits = seq_bits(clean, offset), seq_bits(killed, offset)
    want_reg, got_reg = registry(clean), registry(killed)
    print(f"FAX.SEQ handles in use: clean {len(want_bits)} (taken {len(want_bits - initial)}),"
          f" killed x{a.kills} + resumed {len(got_bits)} (taken {len(got_bits - initial)})")
    print(f"registry: clean {want_reg[0]} lines ({want_reg[1]} SET, {want_reg[2]} CLEAR,"
          f" {len(want_reg[3])} live); killed {got_reg[0]} lines ({got_reg[1]} SET,"
          f" {got_reg[2]} CLEAR, {len(got_reg[3])} live)")
    if want_bits != got_bits:
        failures.append(f"FAX.SEQ bits differ: only clean {sorted(want_bits - got_bits)[:20]},"
                        f" only killed {sorted(got_bits - want_bits)[:20]}")
    if a.jobs > 1:
        if sorted(want_reg[3].values()) != sorted(got_reg[3].values()):
            failures.append("the registered paths differ")
    elif want_reg[3] != got_reg[3]:
        diff = [h for h in set(want_reg[3]) | set(got_reg[3])
                if want_reg[3].get(h) != got_reg[3].get(h)]
        failures.append(f"live registrations differ at {len(diff)} handles, e.g. {sorted(diff)[:10]}")
    if got_reg[4]:
        failures.append(f"handles registered twice: {got_reg[4][:20]}")
    if set(got_reg[3]) != got_bits - initial:
        failures.append("handles in use are not exactly the registered ones")
    for side in ("NEW", "OLD"):
        want_t = tree(os.path.join(clean, "servers/SRV/SYS", side))
        got_t = tree(os.path.join(killed, "servers/SRV/SYS", side))
        missing = sorted(set(want_t) - set(got_t))
        extra = sorted(set(got_t) - set(want_t))
        differ = sorted(p for p in set(want_t) & set(got_t) if want_t[p] != got_t[p])
        print(f"{side}: clean {len(want_t)} entries, killed {len(got_t)}; missing {len(missing)},"
              f" left over {len(extra)}, differing {len(differ)}")
        if differ and a.jobs > 1 and not (missing or extra):
            print(f"  differing with --jobs {a.jobs} (handle numbers): {differ[:5]}")
        elif missing or extra or differ:
            failures.append(f"{side} differs: missing {missing[:5]}, left over {extra[:5]},"
                            f" differing {differ[:5]}")
    if last.returncode != 0:
        failures.append(f"the last run exited {last.returncode}")
    for f in failures:
        print("DIFFERENT:", f)
    print("equal" if not failures else "NOT equal", f"(work folder {work})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
