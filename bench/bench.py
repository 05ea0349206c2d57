#!/usr/bin/env python3
"""Measures skiflink against the tools users would pick instead, on loopback or over a delayed link.

Workloads: one large file; a tree of many small files with short names; the same number of
files with long names (blanks and UTF-8 among them); and on request a tree ten times that size,
to see how time and memory grow. Over the link (--rtt, two network namespaces of its own, see
link.py): 2,000 files with long names, a fixed tree of 496 mixed files, and a file of 64 MiB.
Everything is read from the page cache and written to one directory on the same file system.
Peers: nc (netcat-openbsd) piping the file, `tar | nc`, an rsync daemon and (on loopback)
smbclient to an smbd, both daemons with private configurations on the receiver's address. Both
ends' processor time is measured for every tool; --cpus N pins every process of both ends.
Every round runs each tool once, in an order that turns round by round, so that the machine's
noise hits them alike; the report gives medians.

skiflink's throughput is timed over its data phase: from the receiver's "File Transfer
Beginning" line to the sender's totals line, both stamped as they arrive through pipes. Its
start-up (sender start to the receiver's "File Transfer Beginning") and the pause at the end of
every run are reported apart. A peer is timed from its sender's start to the end of both sides.
A second build (--baseline-program) takes its turn beside the first in every round.
"""
import argparse
import os
import platform
import pwd
import random
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import link

MIB = 1024 * 1024
# The program's workstations: their own loopback addresses, never the default adapter.
RECEIVER_ADDRESS = "127.0.83.2"
SENDER_ADDRESS = "127.0.83.3"
# Every daemon of the benchmark listens here and nowhere else.
DAEMON_ADDRESS = "127.0.0.1"
LIMIT_S = 600

WORKLOADS = ["file", "tree", "long", "scale", "long2k", "mixed", "doc"]
LINK_WORKLOADS = ["long2k", "mixed", "file"]
PACKAGES = {"nc": "netcat-openbsd", "tar": "tar", "rsync": "rsync", "smbd": "samba",
            "smbclient": "smbclient", "/usr/bin/time": "time", "taskset": "util-linux",
            **link.PACKAGES, **link.CAPTURE_PACKAGES}


class Place:
    """Where the two ends run: the workstations' adapters, the daemons' address, and what
    every command of each end is started under (a namespace, a set of CPUs)."""

    def __init__(self, title, receiver_lana, sender_lana, daemon_address, receiver, sender):
        self.title = title
        self.receiver_lana = receiver_lana
        self.sender_lana = sender_lana
        self.daemon_address = daemon_address
        self.receiver = receiver
        self.sender = sender


def pinned(cpus):
    """taskset's prefix that keeps a command, and all it starts, on the first cpus CPUs."""
    if not cpus:
        return []
    return ["taskset", "-c", "0,1" if cpus == 2 else "0" if cpus == 1 else "0-%d" % (cpus - 1)]


def loopback_place(cpus):
    pin = pinned(cpus)
    return Place("loopback", RECEIVER_ADDRESS, SENDER_ADDRESS, DAEMON_ADDRESS, pin, pin)


def link_place(l, cpus):
    pin = pinned(cpus)
    lana = "%s/" + link.BROADCAST
    return Place("link at %d ms" % l.rtt, lana % link.RECEIVER_IP, lana % link.SENDER_IP,
                 link.RECEIVER_IP, pin + l.inside(l.receiver_ns), pin + l.inside(l.sender_ns))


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


def listeners(port, pid=None):
    """The local addresses (as /proc/net shows them) of TCP listeners on port, v4 and v6, in
    the network namespace of pid (or of this process)."""
    found = []
    for table in ("tcp", "tcp6"):
        try:
            with open("/proc/%s/net/%s" % (pid or "self", table)) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            address, _, local_port = fields[1].rpartition(":")
            if fields[3] == "0A" and int(local_port, 16) == port:
                found.append(address)
    return found


def wait_listening(port, address, proc, limit=10):
    """Waits until something listens on port in proc's namespace; one that listens beyond
    address is an error."""
    expected = "%08X" % struct.unpack("=I", socket.inet_aton(address))[0]
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = listeners(port, proc.pid)
        if found:
            if any(a != expected for a in found):
                raise RuntimeError("port %d listens beyond %s: %s" % (port, address, found))
            return
        if proc.poll() is not None:
            raise RuntimeError("the daemon for port %d ended with %d" % (port, proc.returncode))
        time.sleep(0.005)
    raise RuntimeError("nothing listens on port %d" % port)


def descendants(pid):
    """Every process below pid, children before their own children."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            continue
        for k in kids:
            found += [k] + descendants(k)
    return found


def started(pid):
    """When pid started (clock ticks since boot), or None once it is gone: with the id, it
    names one process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rpartition(")")[2].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def kill_tree(proc):
    """Ends a process the benchmark started and every process below it, each by its id."""
    below = descendants(proc.pid)
    if proc.poll() is None:
        proc.kill()
    for pid in below:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    proc.wait(30)


def wait_bounded(proc, limit=LIMIT_S):
    """Waits for proc's end, at most limit seconds. Popen.wait with a time-out looks every
    50 ms, which would round every peer's time up to the next 50 ms; a pidfd wakes at the end."""
    try:
        fd = os.pidfd_open(proc.pid)
    except ProcessLookupError:
        return proc.wait()
    try:
        ready, _, _ = select.select([fd], [], [], limit)
    finally:
        os.close(fd)
    if not ready:
        raise subprocess.TimeoutExpired(proc.args, limit)
    return proc.wait()


def run_bounded(argv, stdin=None, quiet=False):
    """Runs argv to its end, within the time limit, and fails on a non-zero exit; a quiet one's
    output is shown only then."""
    with tempfile.TemporaryFile() as log:
        proc = subprocess.Popen(argv, stdin=stdin, stdout=log if quiet else None,
                                stderr=subprocess.STDOUT if quiet else None)
        try:
            wait_bounded(proc)
        finally:
            if proc.poll() is None:
                kill_tree(proc)
        if proc.returncode:
            log.seek(max(0, log.seek(0, os.SEEK_END) - 800))
            raise RuntimeError("%s ended with %d\n%s" % (" ".join(argv), proc.returncode,
                                                         log.read().decode(errors="replace")))


class Watched:
    """A process whose output is read as it comes, with the moment each marker first showed."""

    def __init__(self, argv, env, markers):
        self.start = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.fd = self.proc.stdout.fileno()
        self.output = bytearray()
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
            # Only the new bytes (and a marker's width before them) can hold a marker not yet
            # seen: a tree's output is tens of thousands of lines.
            if seen is None and m.encode() in self.output[-(len(chunk) + len(m)):]:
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
                kill_tree(p.proc)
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
    return bytes(p.output[-800:]).decode(errors="replace")


def time_v(output, label):
    m = re.search(label.encode() + rb": ([\d.]+)", output)
    return float(m.group(1)) if m else None


def run_skiflink(program, w, dst, phase, place, key=None):
    ports = dict(NETBIOS_NAME_PORT=str(free_port()), NETBIOS_SESSION_PORT=str(free_port()))
    renv = dict(os.environ, SKIFLINK_ID="JACK", NETBIOS_LANA0=place.receiver_lana, **ports)
    senv = dict(os.environ, SKIFLINK_ID="JOE", NETBIOS_LANA0=place.sender_lana, **ports)
    timev = ["/usr/bin/time", "-v"]
    keyed = ["/K=" + key] if key else []
    receiver = Watched(place.receiver + timev + [program, "FROM:JOE", dst, "/C", "/X", "/L"]
                       + keyed, renv, ["Waiting for files", "File Transfer Beginning"])
    sender = None
    try:
        pump([receiver], lambda: receiver.markers["Waiting for files"] or receiver.done(), 30)
        # The receiver may look for a caller once a second from here on: a sender started at a
        # random point of that second shows the start-up as users meet it, not one fixed phase.
        time.sleep(phase.uniform(0.0, 1.0))
        args = [program, w.source, "TO:JACK", "/L"] + (["/S"] if w.tree else []) + keyed
        sender = Watched(place.sender + timev + args, senv, ["file(s) copied"])
        pump([receiver, sender], lambda: receiver.done() and sender.done())
    finally:
        for p in (receiver, sender):
            if p is not None and p.proc.poll() is None:
                kill_tree(p.proc)
    begin = receiver.markers["File Transfer Beginning"]
    totals = sender.markers["file(s) copied"]
    if receiver.proc.returncode or sender.proc.returncode or begin is None or totals is None:
        raise RuntimeError("skiflink failed:\n%s\n%s" % (tail(receiver), tail(sender)))
    result = {"data": totals - begin, "startup": begin - sender.start, "pause": sender.end - totals,
              "whole": max(sender.end, receiver.end) - sender.start}
    for side, p in (("sender", sender), ("receiver", receiver)):
        result["rss_" + side] = time_v(p.output, r"Maximum resident set size \(kbytes\)")
        result["cpu_" + side] = (time_v(p.output, r"User time \(seconds\)")
                                 + time_v(p.output, r"System time \(seconds\)"))
    return result


class CpuTimes:
    """Processor time (user and system) of commands and all they started and waited for, each
    from /usr/bin/time in a file of its own."""

    def __init__(self):
        self.files = []

    def wrap(self, argv):
        f = tempfile.NamedTemporaryFile(prefix="skiflink-bench-cpu-", delete=False)
        f.close()
        self.files.append(f.name)
        return ["/usr/bin/time", "-o", f.name, "-f", "%U %S"] + argv

    def read(self):
        """The seconds of each command, in the order they were wrapped."""
        seconds = []
        for name in self.files:
            with open(name) as f:
                fields = f.read().split()
            seconds.append(float(fields[-2]) + float(fields[-1]))
        return seconds

    def remove(self):
        for name in self.files:
            os.unlink(name)


def run_pair(place, receiver_argv, sender_argv, port, out=None, source=None):
    """A receiver that listens on port for one connection, and its sender: the time from the
    sender's start until both have ended, and each side's processor time."""
    cpu = CpuTimes()
    try:
        receiver = subprocess.Popen(place.receiver + cpu.wrap(receiver_argv), stdout=out)
        try:
            wait_listening(port, place.daemon_address, receiver)
            start = time.monotonic()
            run_bounded(place.sender + cpu.wrap(sender_argv), stdin=source)
            wait_bounded(receiver)
        finally:
            if receiver.poll() is None:
                kill_tree(receiver)
        if receiver.returncode:
            raise RuntimeError("%s ended with %d" % (" ".join(receiver_argv), receiver.returncode))
        elapsed = time.monotonic() - start
        cpu_receiver, cpu_sender = cpu.read()
    finally:
        cpu.remove()
    return {"data": elapsed, "cpu_sender": cpu_sender, "cpu_receiver": cpu_receiver}


def run_nc(w, dst, place):
    port = free_port()
    address = place.daemon_address
    with open(os.path.join(dst, os.path.basename(w.source)), "wb") as out, \
            open(w.source, "rb") as source:
        return run_pair(place, ["nc", "-l", address, str(port)],
                        ["nc", "-N", address, str(port)], port, out, source)


def run_tar_nc(w, dst, place):
    parent, member = (w.source, ".") if w.tree else os.path.split(w.source)
    port = free_port()
    address = place.daemon_address
    return run_pair(place, ["sh", "-c", 'nc -l "$1" "$2" | tar -x -C "$3"', "sh", address,
                            str(port), dst],
                    ["sh", "-c", 'tar -c -C "$1" "$2" | nc -N "$3" "$4"', "sh", parent, member,
                     address, str(port)], port)


class Daemon:
    """A daemon of the benchmark's own: it is stopped by its process id, with the processes it
    started, also when the run fails."""

    def __init__(self, argv, port, place):
        self.port = port
        self.place = place
        # A session of its own: smbd ends its whole process group when it stops.
        self.proc = subprocess.Popen(place.receiver + argv, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        try:
            wait_listening(port, place.daemon_address, self.proc)
        except BaseException:
            self.stop()
            raise

    def cpu(self):
        """The daemon's processor time with that of the children it has waited for."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rpartition(")")[2].split()
        return sum(int(x) for x in fields[11:15]) / os.sysconf("SC_CLK_TCK")

    def copy(self, w, dst):
        """One transfer by the client, timed, with the processor time of the client and of the
        daemon (which has waited for the child that served it once its helpers are back to
        those it had before)."""
        helpers = set(descendants(self.proc.pid))
        before = self.cpu()
        cpu = CpuTimes()
        try:
            start = time.monotonic()
            run_bounded(self.place.sender + cpu.wrap(self.client(w)), quiet=True)
            elapsed = time.monotonic() - start
            for _ in range(500):
                if set(descendants(self.proc.pid)) <= helpers:
                    break
                time.sleep(0.01)
            cpu_sender, = cpu.read()
        finally:
            cpu.remove()
        return {"data": elapsed, "cpu_sender": cpu_sender, "cpu_receiver": self.cpu() - before}

    def stop(self):
        helpers = [(pid, started(pid)) for pid in descendants(self.proc.pid)]
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                kill_tree(self.proc)
        # Helpers end on their own once their parent has gone; one that is still there after a
        # few seconds is ended by its id (and the moment it started, so that no other process
        # that took the id over is touched).
        for _ in range(100):
            helpers = [(pid, t) for pid, t in helpers if t is not None and started(pid) == t]
            if not helpers:
                return
            time.sleep(0.05)
        for pid, _ in helpers:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class RsyncDaemon(Daemon):
    """An rsync daemon whose one module is the target directory: private configuration, port,
    lock, pid and log files."""

    def __init__(self, root, work, place):
        conf = os.path.join(work, "rsyncd.conf")
        owner = "uid = %d\ngid = %d\n" % (os.getuid(), os.getgid()) if os.getuid() == 0 else ""
        with open(conf, "w") as f:
            f.write("use chroot = no\npid file = %s/rsyncd.pid\nlock file = %s/rsyncd.lock\n"
                    "log file = %s/rsyncd.log\n[bench]\npath = %s\nread only = no\n%s"
                    % (work, work, work, root, owner))
        port = free_port()
        super().__init__(["rsync", "--daemon", "--no-detach", "--config=" + conf,
                          "--address=" + place.daemon_address, "--port=%d" % port], port, place)

    def client(self, w):
        source = w.source + "/" if w.tree else w.source
        return ["rsync", "-a", source, "rsync://%s:%d/bench/" % (self.place.daemon_address,
                                                                 self.port)]


class SmbDaemon(Daemon):
    """An smbd whose one share is the target directory, open to guests, writing as the
    benchmark's user: private configuration and lock, state, cache, pid and log directories, on
    a port of its own on 127.0.0.1, without NetBIOS."""

    def __init__(self, root, work, place):
        base = os.path.join(work, "smb")
        dirs = {k: os.path.join(base, k) for k in
                ("lock", "state", "cache", "pid", "private", "log", "ncalrpc")}
        for d in dirs.values():
            os.makedirs(d, exist_ok=True)
        port = free_port()
        server = os.path.join(base, "smb.conf")
        with open(server, "w") as f:
            f.write("[global]\n"
                    "server role = standalone server\n"
                    "interfaces = %s\nbind interfaces only = yes\nsmb ports = %d\n"
                    "disable netbios = yes\n"
                    "lock directory = %s\nstate directory = %s\ncache directory = %s\n"
                    "pid directory = %s\nprivate dir = %s\nncalrpc dir = %s\n"
                    "log file = %s/log.%%m\npassdb backend = tdbsam:%s/passdb.tdb\n"
                    "load printers = no\nprinting = bsd\nprintcap name = /dev/null\n"
                    "disable spoolss = yes\nmap to guest = Bad User\n"
                    "[bench]\npath = %s\nread only = no\nguest ok = yes\nforce user = %s\n"
                    % (DAEMON_ADDRESS, port, dirs["lock"], dirs["state"], dirs["cache"],
                       dirs["pid"], dirs["private"], dirs["ncalrpc"], dirs["log"],
                       dirs["private"], root, pwd.getpwuid(os.getuid()).pw_name))
        # The client reads a configuration of its own too, so that the machine's does not count.
        self.client_conf = os.path.join(base, "client.conf")
        with open(self.client_conf, "w") as f:
            f.write("[global]\nclient min protocol = SMB2\n"
                    "lock directory = %s\nstate directory = %s\ncache directory = %s\n"
                    "private dir = %s\n"
                    % (dirs["lock"], dirs["state"], dirs["cache"], dirs["private"]))
        super().__init__(["smbd", "--foreground", "--no-process-group",
                          "--configfile=" + server, "--debuglevel=0"], port, place)

    def client(self, w):
        if w.tree:
            parent, command = w.source, "prompt; recurse; mput *"
        else:
            parent, name = os.path.split(w.source)
            command = 'put "%s"' % name
        return ["smbclient", "--configfile=" + self.client_conf, "--no-pass",
                "--port=%d" % self.port, "//%s/bench" % self.place.daemon_address,
                "--command", 'lcd "%s"; %s' % (parent, command)]


class Workload:
    def __init__(self, name, title, source, tree, manifest):
        self.name = name
        self.title = title
        self.source = source
        self.tree = tree
        self.manifest = manifest  # relative path -> size, of every file
        self.files = len(manifest)


# Words for long names: ASCII, then Latin letters with marks, other scripts and a symbol, so
# that names carry two- and three-byte UTF-8 sequences.
ASCII_WORDS = ["quarterly", "report", "backup", "draft", "final", "invoice", "project", "notes",
               "archive", "image"]
UTF8_WORDS = ["Größe", "Übersicht", "März", "café", "naïve", "résumé", "données", "Ångström",
              "señal", "Привет", "данные", "Ελληνικά", "日本語", "テスト", "✓"]


def long_name(rng, n, ext):
    """A name of 40 to 80 characters, unique by its number; two in three begin with a word in
    UTF-8, every other one separates its words with blanks."""
    sep = " " if n % 2 == 0 else "_"
    plain = n % 3 == 0
    words = ASCII_WORDS if plain else ASCII_WORDS + UTF8_WORDS
    suffix = "%s%05d%s" % (sep, n, ext)
    target = rng.randint(40, 80)
    body = rng.choice(ASCII_WORDS if plain else UTF8_WORDS)
    while len(body) + len(suffix) < target:
        body += sep + rng.choice(words)
    # The last word is cut to fit; a name never ends a word in a blank.
    return body[:target - len(suffix)].rstrip(sep) + suffix


def make_tree(root, files, dirs, payload, long_names):
    rng = random.Random(files * 7 + dirs)
    names = ([long_name(rng, d, "") for d in range(dirs)] if long_names
             else ["D%03d" % d for d in range(dirs)])
    manifest = {}
    for n in range(files):
        d = names[n % dirs]
        os.makedirs(os.path.join(root, d), exist_ok=True)
        name = long_name(rng, n, ".dat") if long_names else "F%05d.DAT" % n
        with open(os.path.join(root, d, name), "wb") as f:
            f.write(payload)
        manifest[os.path.join(d, name)] = len(payload)
    return manifest


def mixed_size(rng):
    """Most files small, a quarter up to 128 KiB, one in twenty-five up to 1 MiB: log-uniform
    within each band."""
    band = rng.random()
    low, high = (64, 16 * 1024) if band < 0.71 else (16 * 1024, 128 * 1024) if band < 0.96 \
        else (128 * 1024, MIB)
    return int(low * (high / low) ** rng.random())


def make_mixed(root, files, pool):
    """files files of assorted sizes in 16 directories, four of them one level further down;
    every other directory and file with a long name. The same names and sizes every time."""
    rng = random.Random(files)
    dirs = []
    for d in range(16):
        name = long_name(rng, d, "") if d % 2 else "MIX%02d" % d
        dirs.append(os.path.join(dirs[d - 1], name) if d % 4 == 3 else name)
    manifest = {}
    for n in range(files):
        d = dirs[rng.randrange(len(dirs))]
        os.makedirs(os.path.join(root, d), exist_ok=True)
        name = long_name(rng, n, ".bin") if n % 2 else "M%05d.DAT" % n
        size = 0 if n == 0 else mixed_size(rng)
        at = rng.randrange(len(pool) - size)
        with open(os.path.join(root, d, name), "wb") as f:
            f.write(pool[at:at + size])
        manifest[os.path.join(d, name)] = size
    return manifest


def make_doc(root, source="/usr/share/doc"):
    """A copy of the machine's documentation tree, its regular files and directories (no
    links): what a user's own tree of assorted files looks like, though it differs from
    machine to machine."""
    manifest = {}
    for parent, _, names in os.walk(source):
        rel = os.path.relpath(parent, source)
        os.makedirs(os.path.join(root, rel), exist_ok=True)
        for n in names:
            path = os.path.join(parent, n)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            shutil.copyfile(path, os.path.join(root, rel, n))
            manifest[os.path.normpath(os.path.join(rel, n))] = os.path.getsize(path)
    return manifest


def make_workloads(work, a, selected):
    src = os.path.join(work, "src")
    os.makedirs(src)
    payload = os.urandom(a.file_kib * 1024)
    made = []
    if "file" in selected:
        big = os.path.join(src, "big", "BIG.BIN")
        os.makedirs(os.path.dirname(big))
        block = os.urandom(MIB)
        with open(big, "wb") as f:
            for i in range(a.big_mib):
                f.write(block[i % 251:] + block[:i % 251])
        made.append(Workload("file", "One file of %d MiB, page cache to a directory" % a.big_mib,
                             big, False, {"BIG.BIN": a.big_mib * MIB}))
    shapes = {"tree": (a.files, a.dirs, False, "short names (8.3)"),
              "long": (a.files, a.dirs, True, "long names (40 to 80 characters, UTF-8, blanks)"),
              "scale": (a.scale_files, a.dirs * a.scale_files // a.files, True, "long names"),
              "long2k": (a.small_files, max(1, a.dirs * a.small_files // a.files), True,
                         "long names")}
    for name in ("tree", "long", "scale", "long2k"):
        if name in selected:
            files, dirs, long_names, what = shapes[name]
            root = os.path.join(src, name)
            manifest = make_tree(root, files, dirs, payload, long_names)
            made.append(Workload(name, "%d files of %d KiB in %d directories, %s"
                                 % (files, a.file_kib, dirs, what), root, True, manifest))
    if "mixed" in selected:
        root = os.path.join(src, "mixed")
        manifest = make_mixed(root, a.mixed_files, os.urandom(2 * MIB))
        made.append(Workload("mixed", "%d mixed files, 0 B to 1 MiB, %.1f MB in 16 directories"
                             % (a.mixed_files, sum(manifest.values()) / 1e6), root, True,
                             manifest))
    if "doc" in selected:
        root = os.path.join(src, "doc")
        manifest = make_doc(root)
        made.append(Workload("doc", "/usr/share/doc copied, %d files, %.1f MB"
                             % (len(manifest), sum(manifest.values()) / 1e6), root, True,
                             manifest))
    # Everything is read once, so that every run reads from the page cache.
    for root, _, names in os.walk(src):
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                while f.read(MIB):
                    pass
    return made


def check_copy(dst, w, what):
    """Every file arrived under its own name with its size, and nothing else."""
    found = {}
    for root, _, names in os.walk(dst):
        for n in names:
            path = os.path.join(root, n)
            found[os.path.relpath(path, dst)] = os.path.getsize(path)
    if found != w.manifest:
        wrong = sorted(set(found.items()) ^ set(w.manifest.items()))[:3]
        raise RuntimeError("%s left %d files, %d bytes; expected %d, %d; for instance %s"
                           % (what, len(found), sum(found.values()), w.files,
                              sum(w.manifest.values()), wrong))


def empty(path):
    """Removes what a run left, and lets its writes reach the disk before the next run, so
    that no run pays for another's write-back."""
    for entry in os.scandir(path):
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path)
        else:
            os.unlink(entry.path)
    os.sync()


def missing_packages(a, rtts):
    tools = ["/usr/bin/time"] + (["taskset"] if a.cpus else [])
    if rtts:
        tools += list(link.PACKAGES) + (list(link.CAPTURE_PACKAGES) if a.capture else [])
    if not a.skiflink_only:
        tools += ["nc", "tar", "rsync"] + (["smbd", "smbclient"] if not a.no_smb else [])
    missing = [PACKAGES[t] for t in tools if shutil.which(t) is None]
    if "nc" in tools and "netcat-openbsd" not in missing:
        usage = subprocess.run(["nc", "-h"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if b"OpenBSD netcat" not in usage.stdout:
            missing.append("netcat-openbsd")
    return missing


def measure(a, place, workloads, programs, dst, work, l=None):
    """Every round of every workload at one place: each tool's runs, checked, by workload and
    tool; on the link with the TCP segments each run sent again."""
    r = {}
    daemons = {}
    try:
        if not a.skiflink_only:
            daemons["rsync daemon"] = RsyncDaemon(dst, work, place)
            if not a.no_smb:
                daemons["smbclient to smbd"] = SmbDaemon(dst, work, place)

        def skiflink_run(label, path):
            # Each build meets the same points of the receiver's second, run by run.
            phase = random.Random(1)
            key = key_file(work, path) if label.startswith("keyed") else None
            return lambda w, d: run_skiflink(path, w, d, phase, place, key)

        runs = [(label, skiflink_run(label, path)) for label, path in programs]

        def tools_for(w):
            tools = list(runs)
            if w.name == "scale" or a.skiflink_only:
                return tools
            if not w.tree:
                tools.append(("nc", lambda w, d: run_nc(w, d, place)))
            tools.append(("tar | nc", lambda w, d: run_tar_nc(w, d, place)))
            tools += [(label, d.copy) for label, d in daemons.items()]
            return tools

        for round_no in range(a.rounds):
            for w in workloads:
                tools = tools_for(w)
                turn = round_no % len(tools)
                for label, run in tools[turn:] + tools[:turn]:
                    before = l.retransmitted() if l else None
                    pcap = os.path.join(work, "capture.pcap")
                    capture = l.capture(pcap) if l and a.capture and l.rtt else None
                    try:
                        x = run(w, dst)
                    finally:
                        if capture:
                            l.stop_capture(capture)
                    if l:
                        x["retrans"] = l.retransmitted() - before
                    if capture:
                        x.update(link.idle_gaps(pcap, l.rtt))
                        os.unlink(pcap)
                    r.setdefault((w.name, label), []).append(x)
                    check_copy(dst, w, label)
                    empty(dst)
            print("%s: round %d of %d done" % (place.title, round_no + 1, a.rounds),
                  file=sys.stderr)
    finally:
        for d in daemons.values():
            d.stop()
    return r


def key_file(work, program):
    """A key file for both ends (one user, so one file), as --keygen makes a secret."""
    path = os.path.join(work, "bench.key")
    if not os.path.exists(path):
        secret = subprocess.run([program, "--keygen"], stdout=subprocess.PIPE, text=True,
                                check=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("* " + secret.stdout)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default="build/skiflink", help="the build to measure")
    ap.add_argument("--baseline-program", help="a second build, taking turns with the first")
    ap.add_argument("--keyed", action="store_true",
                    help="the build with /K on both ends too, taking turns with it")
    ap.add_argument("--keyed-baseline", action="store_true",
                    help="with --keyed: the second build with /K on both ends too")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--big-mib", type=int, help="the file's size (256 MiB; 64 on the link)")
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--dirs", type=int, default=50)
    ap.add_argument("--file-kib", type=int, default=4)
    ap.add_argument("--small-files", type=int, default=2000, help="files of the long2k tree")
    ap.add_argument("--mixed-files", type=int, default=496)
    ap.add_argument("--only", help="comma-separated workloads of: " + ", ".join(WORKLOADS))
    ap.add_argument("--scale", action="store_true",
                    help="add the tree of --scale-files files with long names (skiflink only)")
    ap.add_argument("--scale-files", type=int, default=50000)
    ap.add_argument("--skiflink-only", action="store_true", help="no peers")
    ap.add_argument("--no-smb", action="store_true", help="no smbclient to smbd")
    ap.add_argument("--rtt", help="over a delayed link between two namespaces of its own, at "
                    "these round trips in ms (comma-separated; 0 is a plain bridge)")
    ap.add_argument("--bandwidth", type=int, help="the delayed link's cap, bytes per second")
    ap.add_argument("--cpus", type=int, help="every process of both ends on CPUs 0 to N-1")
    ap.add_argument("--capture", action="store_true", help="on the delayed link: the idle "
                    "gaps of every run, from a capture of the sender's side")
    ap.add_argument("--work", default=None, help="scratch directory (default: a new one in /tmp)")
    a = ap.parse_args()
    rtts = [int(x) for x in a.rtt.split(",")] if a.rtt else None
    if a.big_mib is None:
        a.big_mib = 64 if rtts else 256
    selected = a.only.split(",") if a.only else LINK_WORKLOADS if rtts else ["file", "tree", "long"]
    if a.scale:
        selected.append("scale")
    unknown = [w for w in selected if w not in WORKLOADS]
    if unknown:
        ap.error("unknown workload %s; choose from %s" % (", ".join(unknown), ", ".join(WORKLOADS)))
    if "scale" in selected and "long" not in selected:
        selected.append("long")  # the figure it is compared with
    if a.cpus is not None and not 1 <= a.cpus <= os.cpu_count():
        ap.error("--cpus takes 1 to %d" % os.cpu_count())
    if rtts:
        a.no_smb = True  # smbd serves loopback alone
        if os.getuid() != 0:
            print("the delayed link's namespaces need root", file=sys.stderr)
            sys.exit(1)
    if os.getuid() != 0 and not a.skiflink_only and not a.no_smb:
        print("smbd here needs root: run as root, or with --no-smb", file=sys.stderr)
        sys.exit(1)
    missing = missing_packages(a, rtts)
    if missing:
        print("The benchmark needs these Debian packages: %s\n  sudo apt-get install -y %s\n"
              "(bench/setup-link.sh installs them all)"
              % (" ".join(missing), " ".join(missing)), file=sys.stderr)
        sys.exit(1)
    programs = [("skiflink", os.path.abspath(a.program))]
    if a.baseline_program:
        programs.append(("baseline", os.path.abspath(a.baseline_program)))
    if a.keyed:
        programs.append(("keyed", programs[0][1]))
    if a.keyed and a.keyed_baseline:
        if not a.baseline_program:
            print("--keyed-baseline needs --baseline-program", file=sys.stderr)
            sys.exit(1)
        programs.append(("keyed baseline", programs[1][1]))
    for _, path in programs:
        if not os.access(path, os.X_OK):
            print("no program at %s" % path, file=sys.stderr)
            sys.exit(1)
    # A benchmark ended by a signal still stops its daemons, removes its namespaces and its
    # scratch directory; Ctrl-C does the same through KeyboardInterrupt.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    work = a.work or tempfile.mkdtemp(prefix="skiflink-bench-")
    os.makedirs(work, exist_ok=True)
    places = []
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", work], stdout=subprocess.PIPE,
                        text=True)
    machine = {"fs": fs.stdout.strip(), "load": [os.getloadavg()]}
    try:
        workloads = make_workloads(work, a, selected)
        dst = os.path.join(work, "dst")
        os.makedirs(dst)
        if rtts is None:
            r = measure(a, loopback_place(a.cpus), workloads, programs, dst, work)
            places.append(("On loopback", r))
        for rtt in rtts or []:
            l = link.Link(rtt, work, a.bandwidth)
            try:
                idle = link.ping_summary(l.ping(20, 0.05))
                l.start_pinging()
                r = measure(a, link_place(l, a.cpus), workloads, programs, dst, work, l)
                loaded = l.stop_pinging()
            finally:
                l.close()
            places.append((link_title(rtt, l.delays, a.bandwidth, idle, loaded), r))
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)
    machine["load"].append(os.getloadavg())
    report(a, places, workloads, programs, machine)


def link_title(rtt, delays, bandwidth, idle, loaded):
    def ms(p):
        return ("%.1f/%.1f/%.1f ms" % (p["min"], p["avg"], p["max"])
                + (", %g %% lost" % p["loss"] if p["loss"] else "")) if p else "none"
    how = ("wirefilter -d LR%d -d RL%d%s" % (delays + (" -b %d" % bandwidth if bandwidth
                                                       else "",))
           if rtt else "no filter: one bridge")
    return ("Round trip %d ms (%s); ping min/avg/max idle %s, during the runs %s"
            % (rtt, how, ms(idle), ms(loaded)))


def spread(v):
    return "%.3f s, %.3f to %.3f" % (statistics.median(v), min(v), max(v))


def median_of(runs, key):
    return statistics.median(x[key] for x in runs)


def cpu_of(runs):
    return statistics.median(x["cpu_sender"] + x["cpu_receiver"] for x in runs)


def report(a, places, workloads, programs, machine):
    labels = [label for label, _ in programs]
    where = "over a delayed link between two namespaces" if a.rtt else "on loopback"
    print("SKIFLINK benchmark %s: medians of %d rounds, the tools taking turns in each"
          % (where, a.rounds))
    cpus = len(os.sched_getaffinity(0))
    print("%s CPUs, Linux %s, %s; load average %s at the start, %s at the end"
          % ((cpus if cpus == os.cpu_count() else "%d of %d" % (cpus, os.cpu_count()),
              platform.release(), machine["fs"])
             + tuple("/".join("%.1f" % x for x in load) for load in machine["load"])))
    if a.cpus:
        print("Every process of both ends pinned: %s" % " ".join(pinned(a.cpus)))
    for label, path in programs:
        print("%-8s %s" % (label, path))
    print("skiflink is timed over its data phase (receiver's 'File Transfer Beginning' to the")
    print("sender's totals line), and over its whole run (sender's start to the end of both")
    print("sides); its start-up and end pause are shown apart, below.")
    print("A peer is timed from its sender's start to the end of both sides.")
    print("CPU: user and system seconds of both ends, sender + receiver (a daemon's with the")
    print("children it waited for).")
    for title, r in places:
        print()
        print("== " + title)
        report_place(a, r, workloads, labels)
    print()
    summary(a, places, workloads, labels)


def report_place(a, r, workloads, labels):
    for w in workloads:
        print()
        print(w.title)
        size_mb = sum(w.manifest.values()) / 1e6
        med = {}
        for (name, label), runs in r.items():
            if name != w.name:
                continue
            times = [x["data"] for x in runs]
            med[label] = statistics.median(times)
            rate = ("%8.1f MB/s" % (size_mb / med[label]) if not w.tree
                    else "%8.0f files/s" % (w.files / med[label]))
            extra = "   whole %.3f s" % median_of(runs, "whole") if label in labels else ""
            if "retrans" in runs[0]:
                extra += "   resent %d" % median_of(runs, "retrans")
            if "gaps" in runs[0]:
                extra += "   idle %d gaps, %.3f s (%.0f %%)" % (
                    median_of(runs, "gaps"), median_of(runs, "idle"),
                    100 * statistics.median(x["idle"] / x["span"] for x in runs if x["span"]))
            print("  %-18s %s   (%s)   CPU %.2f s = %.2f + %.2f%s"
                  % (label, rate, spread(times), cpu_of(runs), median_of(runs, "cpu_sender"),
                     median_of(runs, "cpu_receiver"), extra))
        for label in med:
            if label not in labels:
                print("  against %-18s %s" % (label + ":", "   ".join(
                    "%s %.2f" % (p, med[label] / med[p]) for p in labels)))
        if "baseline" in med:
            print("  skiflink / baseline  %.2f" % (med["baseline"] / med["skiflink"]))
        if "keyed" in med:
            print("  keyed / skiflink     %.2f (of the open data phase's rate)"
                  % (med["skiflink"] / med["keyed"]))
        if "keyed baseline" in med:
            print("  keyed / keyed baseline  %.2f" % (med["keyed baseline"] / med["keyed"]))
            print("  keyed baseline / baseline  %.2f (of the open data phase's rate)"
                  % (med["baseline"] / med["keyed baseline"]))
    for label in labels:
        runs = [x for w in workloads for x in r[(w.name, label)]]
        startup = [x["startup"] for x in runs]
        print()
        print("%s's fixed costs, not in the data phase above (%d runs)" % (label, len(runs)))
        print("  start-up, sender start to receiver's 'File Transfer Beginning': median %.2f s,"
              " max %.2f s, min %.2f s" % (statistics.median(startup), max(startup), min(startup)))
        print("  end pause, sender's totals line to its exit: median %.2f s"
              % statistics.median([x["pause"] for x in runs]))
        print("%s's peak resident memory (largest of all runs) and processor time (median),"
              " from /usr/bin/time -v" % label)
        for w in workloads:
            runs = r[(w.name, label)]
            print("  %-6s sender %5d KiB %6.2f s   receiver %5d KiB %6.2f s"
                  % (w.name, max(x["rss_sender"] for x in runs),
                     statistics.median(x["cpu_sender"] for x in runs),
                     max(x["rss_receiver"] for x in runs),
                     statistics.median(x["cpu_receiver"] for x in runs)))
    names = [w.name for w in workloads]
    if "scale" in names:
        small, large = (workloads[names.index(n)] for n in ("long", "scale"))
        print()
        print("Growth: %d files against %d, both with long names" % (large.files, small.files))
        for label in labels:
            s, l = r[("long", label)], r[("scale", label)]
            rate = [w.files / statistics.median(x["data"] for x in runs)
                    for w, runs in ((small, s), (large, l))]
            print("  %-8s %6.0f files/s against %6.0f (%.2f); peak memory sender %d KiB against"
                  " %d, receiver %d KiB against %d"
                  % (label, rate[1], rate[0], rate[1] / rate[0],
                     max(x["rss_sender"] for x in l), max(x["rss_sender"] for x in s),
                     max(x["rss_receiver"] for x in l), max(x["rss_receiver"] for x in s)))


def summary(a, places, workloads, labels):
    """One table of medians, seconds: time, then CPU of both ends, of every tool."""
    tools = labels + [t for t in ("nc", "tar | nc", "rsync daemon", "smbclient to smbd")
                      if any((w.name, t) in r for _, r in places for w in workloads)]
    names = [t.replace("|", "\\|") for t in tools]
    head = ["workload", "where"] + ["%s data" % n if t in labels else n
                                    for t, n in zip(tools, names)] \
        + ["%s whole" % t for t in labels] + ["CPU %s" % n for n in names]
    print("Summary, medians in seconds (CPU: both ends)")
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for w in workloads:
        for title, r in places:
            where = title.split(" (")[0].replace("Round trip ", "").replace("On ", "")

            def cell(t, f):
                runs = r.get((w.name, t))
                return f(runs) if runs else "-"
            row = [w.name, where] + [cell(t, lambda x: "%.3f" % median_of(x, "data"))
                                     for t in tools] \
                + [cell(t, lambda x: "%.2f" % median_of(x, "whole")) for t in labels] \
                + [cell(t, lambda x: "%.2f" % cpu_of(x)) for t in tools]
            print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
