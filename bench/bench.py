#!/usr/bin/env python3
"""Measures skiflink against the tools users would pick instead, on loopback.

Workloads: one large file, and a tree of many small files. Peers: nc (netcat-openbsd) piping
the file or a tar stream, and an rsync daemon on 127.0.0.1. Every round runs each tool once, in
turn, so that the machine's noise hits them alike; the report gives medians.

skiflink's throughput is timed over its data phase: from the receiver's "File Transfer
Beginning" line to the sender's totals line. Its fixed start-up (name registration and the
receiver's once-a-second look for a caller) and the 2-second pause at the end of every run are
reported apart. A peer is timed from its sender's start to the end of both sides.
"""
import argparse
import os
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


def free_port():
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


class Watched:
    """A process whose output is read as it comes, with the moment each marker first showed."""

    def __init__(self, argv, env=None, markers=(), stdin=subprocess.DEVNULL):
        self.start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.output = b""
        self.markers = {m: None for m in markers}
        self.end = None

    def pump(self, timeout):
        fd = self.proc.stdout
        if fd is None or fd.closed:
            return
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            return
        chunk = os.read(fd.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            fd.close()
            return
        self.output += chunk
        for m, seen in self.markers.items():
            if seen is None and m.encode() in self.output:
                self.markers[m] = now

    def done(self):
        if self.end is None and self.proc.poll() is not None:
            self.end = time.monotonic()
        return self.end is not None and (self.proc.stdout is None or self.proc.stdout.closed)


def run_all(procs, limit=600):
    deadline = time.monotonic() + limit
    while not all(p.done() for p in procs):
        if time.monotonic() > deadline:
            for p in procs:
                p.proc.kill()
            raise RuntimeError("timed out")
        for p in procs:
            if not p.done():
                p.pump(0.005)


def wait_marker(proc, marker, limit=30):
    deadline = time.monotonic() + limit
    while proc.markers[marker] is None:
        if time.monotonic() > deadline or proc.done():
            raise RuntimeError("no %r in %r" % (marker, proc.output[-500:]))
        proc.pump(0.01)


def max_rss_kib(output):
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", output)
    return int(m.group(1)) if m else None


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def run_skiflink(program, src_spec, dst, tree):
    name_port, session_port = free_port(), free_port()
    base = dict(os.environ, NETBIOS_NAME_PORT=str(name_port),
                NETBIOS_SESSION_PORT=str(session_port))
    renv = dict(base, SKIFLINK_ID="JACK", NETBIOS_LANA0="127.0.0.2")
    senv = dict(base, SKIFLINK_ID="JOE", NETBIOS_LANA0="127.0.0.3")
    timev = ["/usr/bin/time", "-v"]
    receiver = Watched(timev + [program, "FROM:JOE", dst, "/C", "/X", "/L"], renv,
                       ["Waiting for files", "File Transfer Beginning", "file(s) copied"])
    wait_marker(receiver, "Waiting for files")
    args = [program, src_spec, "TO:JACK", "/L"] + (["/S"] if tree else [])
    sender = Watched(timev + args, senv, ["File Transfer Beginning", "file(s) copied", "Done."])
    run_all([receiver, sender])
    if receiver.proc.returncode or sender.proc.returncode:
        raise RuntimeError("skiflink failed:\n%s\n%s" % (receiver.output[-800:].decode(errors="replace"),
                                                      sender.output[-800:].decode(errors="replace")))
    begin = receiver.markers["File Transfer Beginning"]
    totals = sender.markers["file(s) copied"]
    return {
        "data": totals - begin,
        "startup": begin - sender.start,
        "pause": sender.end - totals,
        "rss_sender": max_rss_kib(sender.output),
        "rss_receiver": max_rss_kib(receiver.output),
    }


def run_nc_file(src_file, dst):
    port = free_port()
    out = open(os.path.join(dst, "big.bin"), "wb")
    receiver = subprocess.Popen(["nc", "-l", "127.0.0.1", str(port)], stdout=out)
    wait_listening(port)
    start = time.monotonic()
    with open(src_file, "rb") as f:
        subprocess.run(["nc", "-N", "127.0.0.1", str(port)], stdin=f, check=True)
    receiver.wait()
    out.close()
    return time.monotonic() - start


def run_tar_nc(src, dst):
    port = free_port()
    receiver = subprocess.Popen("nc -l 127.0.0.1 %d | tar -x -C '%s'" % (port, dst), shell=True)
    wait_listening(port)
    start = time.monotonic()
    subprocess.run("tar -c -C '%s' . | nc -N 127.0.0.1 %d" % (src, port), shell=True, check=True)
    receiver.wait()
    return time.monotonic() - start


def wait_listening(port, limit=10):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        out = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True)
        if out.stdout.strip():
            return
        time.sleep(0.01)
    raise RuntimeError("nothing listens on %d" % port)


class RsyncDaemon:
    def __init__(self, root, work):
        self.port = free_port()
        conf = os.path.join(work, "rsyncd.conf")
        with open(conf, "w") as f:
            f.write("use chroot = no\npid file = %s/rsyncd.pid\nlock file = %s/rsyncd.lock\n"
                    "[bench]\npath = %s\nread only = no\nuid = %d\ngid = %d\n"
                    % (work, work, root, os.getuid(), os.getgid()))
        self.proc = subprocess.Popen(["rsync", "--daemon", "--no-detach", "--config=" + conf,
                                      "--address=127.0.0.1", "--port=%d" % self.port])
        wait_listening(self.port)

    def copy(self, src, sub):
        start = time.monotonic()
        subprocess.run(["rsync", "-a", src, "rsync://127.0.0.1:%d/bench/%s" % (self.port, sub)],
                       check=True)
        return time.monotonic() - start

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def make_workloads(work, big_mib, files, dirs, file_kib):
    src = os.path.join(work, "src")
    big = os.path.join(src, "big", "BIG.BIN")
    tree = os.path.join(src, "tree")
    os.makedirs(os.path.dirname(big))
    with open(big, "wb") as f:
        block = os.urandom(MIB)
        for i in range(big_mib):
            f.write(block[i % 251:] + block[:i % 251])
    per_dir = files // dirs
    payload = os.urandom(file_kib * 1024)
    for d in range(dirs):
        path = os.path.join(tree, "D%03d" % d)
        os.makedirs(path)
        for n in range(per_dir):
            with open(os.path.join(path, "F%05d.DAT" % n), "wb") as f:
                f.write(payload)
    # From the page cache: read everything once.
    subprocess.run("cat '%s' >/dev/null; tar -c -C '%s' . >/dev/null" % (big, tree), shell=True)
    return big, tree


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default="build/skiflink")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--big-mib", type=int, default=256)
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--dirs", type=int, default=50)
    ap.add_argument("--file-kib", type=int, default=4)
    ap.add_argument("--work", default=None, help="scratch directory (default: a new one in /tmp)")
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    work = a.work or tempfile.mkdtemp(prefix="skiflink-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        big, tree = make_workloads(work, a.big_mib, a.files, a.dirs, a.file_kib)
        dst = os.path.join(work, "dst")
        rsync_root = os.path.join(work, "rsync")
        os.makedirs(rsync_root)
        daemon = RsyncDaemon(rsync_root, work)
        r = {k: [] for k in ["sk_file", "nc_file", "rs_file", "sk_tree", "tn_tree", "rs_tree"]}
        extra = {"startup": [], "pause": [], "rss_sender": [], "rss_receiver": []}
        for round_no in range(a.rounds):
            fresh(dst)
            s = run_skiflink(program, big, dst, False)
            r["sk_file"].append(s["data"])
            for k in extra:
                extra[k].append(s[k])
            fresh(dst)
            r["nc_file"].append(run_nc_file(big, dst))
            fresh(rsync_root)
            r["rs_file"].append(daemon.copy(big, ""))
            fresh(dst)
            s = run_skiflink(program, tree, dst, True)
            r["sk_tree"].append(s["data"])
            for k in extra:
                extra[k].append(s[k])
            fresh(dst)
            r["tn_tree"].append(run_tar_nc(tree, dst))
            fresh(rsync_root)
            r["rs_tree"].append(daemon.copy(tree + "/", "tree/"))
            print("round %d done" % (round_no + 1), file=sys.stderr)
        daemon.stop()
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in r.items()}
    size_mb = a.big_mib * MIB / 1e6
    files = (a.files // a.dirs) * a.dirs
    print("SKIFLINK benchmark on loopback: medians of %d rounds" % a.rounds)
    print()
    print("One file of %d MiB (MB/s; skiflink over its data phase)" % a.big_mib)
    for k, label in [("sk_file", "skiflink"), ("nc_file", "nc"), ("rs_file", "rsync daemon")]:
        print("  %-14s %8.1f MB/s" % (label, size_mb / med[k]))
    print("  skiflink / nc       %5.2f" % (med["nc_file"] / med["sk_file"]))
    print("  skiflink / rsync    %5.2f" % (med["rs_file"] / med["sk_file"]))
    print()
    print("A tree of %d files of %d KiB in %d directories (files/s)" % (files, a.file_kib, a.dirs))
    for k, label in [("sk_tree", "skiflink /S /C"), ("tn_tree", "tar | nc"), ("rs_tree", "rsync daemon")]:
        print("  %-14s %8.0f files/s" % (label, files / med[k]))
    print("  skiflink / tar|nc   %5.2f" % (med["tn_tree"] / med["sk_tree"]))
    print("  skiflink / rsync    %5.2f" % (med["rs_tree"] / med["sk_tree"]))
    print()
    print("skiflink's fixed costs, apart from the figures above (all runs)")
    print("  start-up, sender start to receiver's 'File Transfer Beginning': median %.2f s, max %.2f s"
          % (statistics.median(extra["startup"]), max(extra["startup"])))
    print("  pause at the end, sender's totals line to its exit: median %.2f s"
          % statistics.median(extra["pause"]))
    print("  peak resident memory: sender %d KiB, receiver %d KiB (largest of all runs)"
          % (max(extra["rss_sender"]), max(extra["rss_receiver"])))


if __name__ == "__main__":
    main()
