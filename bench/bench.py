#!/usr/bin/env python3
"""Measures skiflink against the tools users would pick instead, on loopback.

Workloads: one large file, and a tree of many small files, both read from the page cache and
written to a directory on the same file system. Peers: nc (netcat-openbsd) piping the file or a
tar stream, and an rsync daemon on 127.0.0.1 with a private configuration and port. Every round
runs each tool once, in turn, so that the machine's noise hits them alike; the report gives
medians.

skiflink's throughput is timed over its data phase: from the receiver's "File Transfer
Beginning" line to the sender's totals line, both stamped as they arrive through pipes. Its
fixed start-up (sender start to the receiver's "File Transfer Beginning": name registration,
then the receiver's once-a-second look for a caller) and the 2-second pause at the end of every
run are reported apart. A peer is timed from its sender's start to the end of both sides.
"""
import argparse
import os
import random
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
# The program's workstations: their own loopback addresses, never the default adapter.
RECEIVER_ADDRESS = "127.0.83.2"
SENDER_ADDRESS = "127.0.83.3"
LIMIT_S = 600
PHASE = random.Random(1)


def free_port():
    """A port the kernel hands out that is free for both UDP and TCP."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.bind(("0.0.0.0", 0))
            port = u.getsockname()[1]
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
                t.bind(("0.0.0.0", port))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port")


def wait_listening(port, limit=10):
    """Waits until a TCP listener on 127.0.0.1:port shows in /proc/net/tcp."""
    needle = ":%04X 00000000:0000 0A" % port
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as f:
            if needle in f.read():
                return
        time.sleep(0.005)
    raise RuntimeError("nothing listens on port %d" % port)


class Watched:
    """A process whose output is read as it comes, with the moment each marker first showed."""

    def __init__(self, argv, env, markers):
        self.start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.fd = self.proc.stdout.fileno()
        self.output = b""
        self.markers = {m: None for m in markers}
        self.eof = False
        self.end = None

    def take(self, now):
        chunk = os.read(self.fd, 65536)
        if not chunk:
            self.eof = True
            self.proc.stdout.close()
            return
        self.output += chunk
        for m, seen in self.markers.items():
            if seen is None and m.encode() in self.output:
                self.markers[m] = now

    def done(self):
        if self.end is None and self.proc.poll() is not None:
            self.end = time.monotonic()
        return self.eof and self.end is not None


def pump(procs, until, limit=LIMIT_S):
    """Reads every process's output, stamping lines as they come, until until() holds."""
    deadline = time.monotonic() + limit
    while not until():
        if time.monotonic() > deadline:
            for p in procs:
                if p.proc.poll() is None:
                    p.proc.kill()
            raise RuntimeError("timed out:\n" + "\n".join(tail(p) for p in procs))
        open_ = [p for p in procs if not p.eof]
        if not open_:
            time.sleep(0.002)
            continue
        ready, _, _ = select.select([p.fd for p in open_], [], [], 0.05)
        now = time.monotonic()
        for p in open_:
            if p.fd in ready:
                p.take(now)


def tail(p):
    return p.output[-800:].decode(errors="replace")


def max_rss_kib(output):
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", output)
    return int(m.group(1)) if m else None


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def run_skiflink(program, source, dst, tree):
    ports = dict(NETBIOS_NAME_PORT=str(free_port()), NETBIOS_SESSION_PORT=str(free_port()))
    renv = dict(os.environ, SKIFLINK_ID="JACK", NETBIOS_LANA0=RECEIVER_ADDRESS, **ports)
    senv = dict(os.environ, SKIFLINK_ID="JOE", NETBIOS_LANA0=SENDER_ADDRESS, **ports)
    timev = ["/usr/bin/time", "-v"]
    receiver = Watched(timev + [program, "FROM:JOE", dst, "/C", "/X", "/L"], renv,
                       ["Waiting for files", "File Transfer Beginning"])
    pump([receiver], lambda: receiver.markers["Waiting for files"] or receiver.done(), 30)
    # The receiver looks for a caller once a second from here on: a sender started at a random
    # point of that second shows the start-up as users meet it, not one fixed phase of it.
    time.sleep(PHASE.uniform(0.0, 1.0))
    args = [program, source, "TO:JACK", "/L"] + (["/S"] if tree else [])
    sender = Watched(timev + args, senv, ["file(s) copied"])
    pump([receiver, sender], lambda: receiver.done() and sender.done())
    begin = receiver.markers["File Transfer Beginning"]
    totals = sender.markers["file(s) copied"]
    if receiver.proc.returncode or sender.proc.returncode or begin is None or totals is None:
        raise RuntimeError("skiflink failed:\n%s\n%s" % (tail(receiver), tail(sender)))
    return {
        "data": totals - begin,
        "startup": begin - sender.start,
        "pause": sender.end - totals,
        "rss_sender": max_rss_kib(sender.output),
        "rss_receiver": max_rss_kib(receiver.output),
    }


def run_nc_file(src_file, dst):
    port = free_port()
    with open(os.path.join(dst, os.path.basename(src_file)), "wb") as out:
        receiver = subprocess.Popen(["nc", "-l", "127.0.0.1", str(port)], stdout=out)
        wait_listening(port)
        start = time.monotonic()
        with open(src_file, "rb") as f:
            subprocess.run(["nc", "-N", "127.0.0.1", str(port)], stdin=f, check=True)
        receiver.wait(LIMIT_S)
    return time.monotonic() - start


def run_tar_nc(src, dst):
    port = free_port()
    receiver = subprocess.Popen(["sh", "-c", 'nc -l 127.0.0.1 "$1" | tar -x -C "$2"', "sh",
                                 str(port), dst])
    wait_listening(port)
    start = time.monotonic()
    subprocess.run(["sh", "-c", 'tar -c -C "$1" . | nc -N 127.0.0.1 "$2"', "sh", src,
                    str(port)], check=True)
    receiver.wait(LIMIT_S)
    if receiver.returncode:
        raise RuntimeError("tar | nc failed")
    return time.monotonic() - start


class RsyncDaemon:
    """An rsync daemon of our own: private configuration, port, lock and pid files."""

    def __init__(self, root, work):
        self.port = free_port()
        conf = os.path.join(work, "rsyncd.conf")
        owner = "uid = %d\ngid = %d\n" % (os.getuid(), os.getgid()) if os.getuid() == 0 else ""
        with open(conf, "w") as f:
            f.write("use chroot = no\npid file = %s/rsyncd.pid\nlock file = %s/rsyncd.lock\n"
                    "log file = %s/rsyncd.log\n[bench]\npath = %s\nread only = no\n%s"
                    % (work, work, work, root, owner))
        self.proc = subprocess.Popen(["rsync", "--daemon", "--no-detach", "--config=" + conf,
                                      "--address=127.0.0.1", "--port=%d" % self.port])
        wait_listening(self.port)

    def copy(self, src, sub):
        start = time.monotonic()
        subprocess.run(["rsync", "-a", src, "rsync://127.0.0.1:%d/bench/%s" % (self.port, sub)],
                       check=True, timeout=LIMIT_S)
        return time.monotonic() - start

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


def make_workloads(work, big_mib, files, dirs, file_kib):
    src = os.path.join(work, "src")
    big = os.path.join(src, "big", "BIG.BIN")
    tree = os.path.join(src, "tree")
    os.makedirs(os.path.dirname(big))
    block = os.urandom(MIB)
    with open(big, "wb") as f:
        for i in range(big_mib):
            f.write(block[i % 251:] + block[:i % 251])
    payload = os.urandom(file_kib * 1024)
    for n in range(files):
        path = os.path.join(tree, "D%03d" % (n % dirs))
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "F%05d.DAT" % n), "wb") as f:
            f.write(payload)
    # Everything is read once, so that every run reads from the page cache.
    subprocess.run(["sh", "-c", 'cat "$1" >/dev/null && tar -c -C "$2" . >/dev/null', "sh", big,
                    tree], check=True)
    return big, tree


def check_copy(dst, expected_files, expected_bytes, what):
    files = size = 0
    for root, _, names in os.walk(dst):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(root, n))
    if (files, size) != (expected_files, expected_bytes):
        raise RuntimeError("%s left %d files, %d bytes; expected %d, %d"
                           % (what, files, size, expected_files, expected_bytes))


def median(v):
    return statistics.median(v)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default="build/skiflink")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--big-mib", type=int, default=256)
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--dirs", type=int, default=50)
    ap.add_argument("--file-kib", type=int, default=4)
    ap.add_argument("--only", choices=["file", "tree"], help="one workload only")
    ap.add_argument("--skiflink-only", action="store_true", help="no peers")
    ap.add_argument("--work", default=None, help="scratch directory (default: a new one in /tmp)")
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    work = a.work or tempfile.mkdtemp(prefix="skiflink-bench-")
    os.makedirs(work, exist_ok=True)
    workloads = [a.only] if a.only else ["file", "tree"]
    r = {}
    daemon = None
    try:
        big, tree = make_workloads(work, a.big_mib, a.files, a.dirs, a.file_kib)
        big_bytes = a.big_mib * MIB
        tree_bytes = a.files * a.file_kib * 1024
        dst = os.path.join(work, "dst")
        rsync_root = os.path.join(work, "rsync")
        os.makedirs(rsync_root)
        if not a.skiflink_only:
            daemon = RsyncDaemon(rsync_root, work)

        def add(key, value):
            r.setdefault(key, []).append(value)

        def skiflink(kind, source, count, size):
            fresh(dst)
            s = run_skiflink(program, source, dst, kind == "tree")
            check_copy(dst, count, size, "skiflink")
            for k, v in s.items():
                add("sk_%s_%s" % (kind, k), v)

        for round_no in range(a.rounds):
            if "file" in workloads:
                skiflink("file", big, 1, big_bytes)
                if daemon:
                    fresh(dst)
                    add("nc_file", run_nc_file(big, dst))
                    check_copy(dst, 1, big_bytes, "nc")
                    fresh(rsync_root)
                    add("rs_file", daemon.copy(big, ""))
                    check_copy(rsync_root, 1, big_bytes, "rsync")
            if "tree" in workloads:
                skiflink("tree", tree, a.files, tree_bytes)
                if daemon:
                    fresh(dst)
                    add("tn_tree", run_tar_nc(tree, dst))
                    check_copy(dst, a.files, tree_bytes, "tar | nc")
                    fresh(rsync_root)
                    add("rs_tree", daemon.copy(tree + "/", "tree/"))
                    check_copy(rsync_root, a.files, tree_bytes, "rsync")
            print("round %d of %d done" % (round_no + 1, a.rounds), file=sys.stderr)
    finally:
        if daemon:
            daemon.stop()
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)
    report(a, r, workloads)


def report(a, r, workloads):
    med = {k: median(v) for k, v in r.items()}
    print("SKIFLINK benchmark on loopback: medians of %d rounds, tools taking turns in each"
          % a.rounds)
    print("skiflink is timed over its data phase (receiver's 'File Transfer Beginning' to the")
    print("sender's totals line); its start-up and end pause are shown apart, below.")
    print("A peer is timed from its sender's start to the end of both sides.")
    if "file" in workloads:
        size_mb = a.big_mib * MIB / 1e6
        print()
        print("One file of %d MiB, page cache to a directory" % a.big_mib)
        rows = [("sk_file_data", "skiflink"), ("nc_file", "nc"), ("rs_file", "rsync daemon")]
        for k, label in rows:
            if k in med:
                print("  %-16s %8.1f MB/s   (%.3f s)" % (label, size_mb / med[k], med[k]))
        for k, label in rows[1:]:
            if k in med:
                print("  skiflink / %-13s %5.2f" % (label, med[k] / med["sk_file_data"]))
    if "tree" in workloads:
        print()
        print("%d files of %d KiB in %d directories" % (a.files, a.file_kib, a.dirs))
        rows = [("sk_tree_data", "skiflink /S /C"), ("tn_tree", "tar | nc"),
                ("rs_tree", "rsync daemon")]
        for k, label in rows:
            if k in med:
                print("  %-16s %8.0f files/s   (%.3f s)" % (label, a.files / med[k], med[k]))
        for k, label in rows[1:]:
            if k in med:
                print("  skiflink / %-13s %5.2f" % (label, med[k] / med["sk_tree_data"]))
    print()
    print("skiflink's fixed costs, not in the figures above")
    startup = [v for w in workloads for v in r["sk_%s_startup" % w]]
    pause = [v for w in workloads for v in r["sk_%s_pause" % w]]
    print("  start-up, sender start to receiver's 'File Transfer Beginning': median %.2f s,"
          " max %.2f s (%d runs)" % (median(startup), max(startup), len(startup)))
    print("  end pause, sender's totals line to its exit: median %.2f s" % median(pause))
    print()
    print("skiflink's peak resident memory (largest of all runs, /usr/bin/time -v)")
    for w in workloads:
        print("  %-5s sender %5d KiB   receiver %5d KiB"
              % (w, max(r["sk_%s_rss_sender" % w]), max(r["sk_%s_rss_receiver" % w])))


if __name__ == "__main__":
    main()
