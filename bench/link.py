"""A delayed link between two network namespaces of the benchmark's own.

The receiver's and the sender's namespaces hang on one bridge, one subnet, so that broadcasts
cross. For a round trip above zero the sender's side is moved to a second bridge, and the two
bridges are joined through a virtual switch on one tap device and a wire filter on another,
which holds each frame back for whole milliseconds in each direction. Everything lives in a
third namespace, and all three are removed at the end, with the switch and the filter ended by
their process ids.
"""
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import time

# Addresses of the benchmark's own namespaces, used nowhere else: one /24 of the private range.
SUBNET = "10.227.83"
RECEIVER_IP = SUBNET + ".2"
SENDER_IP = SUBNET + ".3"
BROADCAST = SUBNET + ".255"
PACKAGES = {"ip": "iproute2", "vde_switch": "vde-switch", "wirefilter": "vde-wirefilter",
            "ping": "iputils-ping"}
CAPTURE_PACKAGES = {"dumpcap": "tshark", "tshark": "tshark"}
PR_SET_CHILD_SUBREAPER = 36


def split_rtt(rtt):
    """Milliseconds held back from sender to receiver and back. The path itself adds about
    0.3 ms each way, which the longer trips give back in one direction."""
    there = rtt // 2
    back = rtt - there - (1 if rtt >= 10 else 0)
    return there, back


def run(argv):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=30)
    if done.returncode:
        raise RuntimeError("%s ended with %d: %s" % (" ".join(argv), done.returncode,
                                                     done.stdout.decode(errors="replace")))
    return done.stdout.decode(errors="replace")


def ping_summary(text):
    m = re.search(r"= ([\d.]+)/([\d.]+)/([\d.]+)/", text)
    lost = re.search(r"([\d.]+)% packet loss", text)
    if not m:
        return None
    return {"min": float(m.group(1)), "avg": float(m.group(2)), "max": float(m.group(3)),
            "loss": float(lost.group(1)) if lost else None}


def idle_gaps(path, rtt):
    """The session's idle time in a capture: the TCP connection that carried the most bytes,
    and every pause between two of its segments with data longer than 0.6 round trips."""
    out = subprocess.run(["tshark", "-r", path, "-Y", "tcp.len > 0", "-T", "fields",
                          "-e", "frame.time_relative", "-e", "tcp.srcport", "-e", "tcp.dstport",
                          "-e", "tcp.len"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=120, text=True).stdout
    by_pair = {}
    for row in out.splitlines():
        t, sport, dport, length = row.split("\t")
        by_pair.setdefault(tuple(sorted((sport, dport))), []).append((float(t), int(length)))
    if not by_pair:
        return {"gaps": 0, "idle": 0.0, "span": 0.0}
    segments = max(by_pair.values(), key=lambda v: sum(n for _, n in v))
    times = [t for t, _ in segments]
    gaps = [b - a for a, b in zip(times, times[1:]) if b - a > 0.6 * rtt / 1000]
    span = times[-1] - times[0]
    return {"gaps": len(gaps), "idle": sum(gaps), "span": span}


def reap(pid):
    """Waits a few seconds for a child that was asked to end, then ends it by force."""
    for _ in range(500):
        try:
            if os.waitpid(pid, os.WNOHANG)[0]:
                return
        except ChildProcessError:
            return  # not this process's to wait for: its own parent took it
        time.sleep(0.01)
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (OSError, ChildProcessError):
        pass


class Link:
    """The two namespaces and what joins them. close() undoes every step that was taken, in
    reverse, also after a failed set-up."""

    def __init__(self, rtt, work, bandwidth=None):
        self.rtt = rtt
        self.bandwidth = bandwidth
        tag = "skb%d" % (os.getpid() % 100000)
        self.receiver_ns, self.sender_ns, self.link_ns = tag + "r", tag + "s", tag + "l"
        self.dir = os.path.join(work, "link%d" % rtt)
        self.namespaces = []
        self.switch_pid = None
        self.filter = None
        self.pinger = None
        self.delays = split_rtt(rtt) if rtt else None
        try:
            self.build()
        except BaseException:
            self.close()
            raise

    def inside(self, ns):
        return ["ip", "netns", "exec", ns]

    def build(self):
        os.makedirs(self.dir, exist_ok=True)
        for ns in (self.link_ns, self.receiver_ns, self.sender_ns):
            run(["ip", "netns", "add", ns])
            self.namespaces.append(ns)
        ln = ["ip", "-n", self.link_ns]
        for bridge in ("br0", "br1") if self.rtt else ("br0",):
            run(ln + ["link", "add", bridge, "type", "bridge"])
            run(ln + ["link", "set", bridge, "up"])
        sender_bridge = "br1" if self.rtt else "br0"
        for ns, ip, end, bridge in ((self.receiver_ns, RECEIVER_IP, "vr", "br0"),
                                    (self.sender_ns, SENDER_IP, "vs", sender_bridge)):
            run(ln + ["link", "add", end + "1", "type", "veth", "peer", "name", end + "0",
                      "netns", ns])
            run(ln + ["link", "set", end + "1", "master", bridge, "up"])
            run(["ip", "-n", ns, "addr", "add", ip + "/24", "broadcast", BROADCAST,
                 "dev", end + "0"])
            run(["ip", "-n", ns, "link", "set", end + "0", "up"])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
        if self.rtt:
            self.delay()

    def delay(self):
        """The sender's bridge reaches the receiver's only through tap A, the switch, the
        filter and tap B."""
        ln = ["ip", "-n", self.link_ns]
        for tap, bridge in (("tA", "br1"), ("tB", "br0")):
            run(ln + ["tuntap", "add", tap, "mode", "tap"])
            run(ln + ["link", "set", tap, "master", bridge, "up"])
        sock = os.path.join(self.dir, "switch")
        pidfile = os.path.join(self.dir, "switch.pid")
        # The switch leaves its parent as a daemon: as the nearest subreaper, this process
        # gets it as a child, so that it can be waited for once it is ended.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        with open(os.path.join(self.dir, "switch.log"), "wb") as log:
            subprocess.run(self.inside(self.link_ns) + [
                "vde_switch", "--daemon", "--hub", "--tap", "tA", "--sock", sock,
                "--pidfile", pidfile], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                check=True, timeout=30)
        for _ in range(200):
            if os.path.exists(pidfile) and open(pidfile).read().strip():
                break
            time.sleep(0.01)
        self.switch_pid = int(open(pidfile).read())
        there, back = self.delays
        wire = "wirefilter -v %s:tap://tB -d LR%d -d RL%d" % (sock, there, back)
        if self.bandwidth:
            wire += " -b %d" % self.bandwidth
        # Its own session, as setsid gives it; the sleep holds its console open.
        self.filter_log = open(os.path.join(self.dir, "wirefilter.log"), "wb")
        self.filter = subprocess.Popen(self.inside(self.link_ns) + [
            "sh", "-c", "sleep infinity | " + wire], stdin=subprocess.DEVNULL,
            stdout=self.filter_log, stderr=subprocess.STDOUT, start_new_session=True)
        # The filter has started once a frame crosses.
        for _ in range(50):
            if ping_summary(self.ping(1, 0.2, quiet=True)):
                return
        raise RuntimeError("no frame crosses the filter: %s"
                           % open(os.path.join(self.dir, "wirefilter.log")).read())

    def ping(self, count, interval, quiet=False):
        done = subprocess.run(self.inside(self.sender_ns) + [
            "ping", "-n", "-q", "-c", str(count), "-i", str(interval), "-W", "1", RECEIVER_IP],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            timeout=count * interval + 10)
        return done.stdout.decode(errors="replace")

    def start_pinging(self):
        """A ping every 0.2 s for as long as the runs go on: the round trip under load."""
        self.pinger = subprocess.Popen(self.inside(self.sender_ns) + [
            "ping", "-n", "-q", "-i", "0.2", "-W", "1", RECEIVER_IP], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def stop_pinging(self):
        if self.pinger is None:
            return None
        if self.pinger.poll() is None:
            self.pinger.send_signal(signal.SIGINT)
        try:
            out, _ = self.pinger.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.pinger.kill()
            out, _ = self.pinger.communicate()
        self.pinger = None
        return ping_summary(out.decode(errors="replace"))

    def capture(self, path):
        """A capture of the sender's side (its end of the link, before any delay), running
        once this returns; stop_capture ends it."""
        proc = subprocess.Popen(self.inside(self.sender_ns) + [
            "dumpcap", "-q", "-i", "vs0", "-s", "128", "-f", "tcp", "-w", path],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # dumpcap names the interface once it captures.
        seen = b""
        deadline = time.monotonic() + 10
        while b"Capturing on" not in seen:
            left = deadline - time.monotonic()
            ready = select.select([proc.stderr], [], [], max(0, left))[0] if left > 0 else []
            chunk = os.read(proc.stderr.fileno(), 4096) if ready else b""
            if not chunk:
                proc.kill()
                proc.wait()
                raise RuntimeError("dumpcap did not start: %s" % seen.decode(errors="replace"))
            seen += chunk
        return proc

    def stop_capture(self, proc):
        # dumpcap takes what the kernel holds for it now and then, and drops the rest when it
        # stops: half a second lets it take the run's last segments.
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stderr.close()

    def retransmitted(self):
        """TCP segments sent again, both namespaces together, since they were made."""
        total = 0
        for ns in (self.receiver_ns, self.sender_ns):
            rows = [r.split() for r in run(self.inside(ns) + ["cat", "/proc/net/snmp"])
                    .splitlines() if r.startswith("Tcp:")]
            total += int(rows[1][rows[0].index("RetransSegs")])
        return total

    def close(self):
        self.stop_pinging()
        if self.filter is not None:
            below = []
            try:
                with open("/proc/%d/task/%d/children" % (self.filter.pid, self.filter.pid)) as f:
                    below = [int(p) for p in f.read().split()]
            except OSError:
                pass
            for pid in below + [self.filter.pid]:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            try:
                self.filter.wait(10)
            except subprocess.TimeoutExpired:
                self.filter.kill()
                self.filter.wait(10)
            for pid in below:  # the sleep and the filter come to this process once sh ends
                reap(pid)
            self.filter_log.close()
            self.filter = None
        if self.switch_pid is not None:
            try:
                os.kill(self.switch_pid, signal.SIGTERM)
            except OSError:
                pass
            reap(self.switch_pid)
            self.switch_pid = None
        for ns in reversed(self.namespaces):
            # A namespace takes its veth ends, bridges and taps with it.
            subprocess.run(["ip", "netns", "del", ns], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.namespaces = []
        shutil.rmtree(self.dir, ignore_errors=True)
