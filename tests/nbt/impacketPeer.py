#!/usr/bin/python3
# An independent NetBIOS node for the interoperability test: impacket resolves a name by
# broadcast query, opens a session to it, sends one message and prints the answer.
import sys

from impacket import nmb


def padded(name):
    # impacket pads names of up to 15 characters with blanks; ours are padded with zero
    # bytes, so the name goes in padded already, with type 0 as its 16th byte.
    return name.ljust(15, "\0")


def main():
    broadcast, port, called, calling, message = sys.argv[1:6]
    port = int(port)
    ns = nmb.NetBIOS()
    ns.set_broadcastaddr(broadcast)
    ns._NetBIOS__servport = port  # the constructor ignores the port it is given
    answer = ns.gethostbyname(padded(called), nmb.TYPE_WORKSTATION, timeout=2)
    address = answer.entries[0]
    print("resolved", address, flush=True)
    # The session request goes out by itself only on port 139.
    session = nmb.NetBIOSTCPSession(padded(calling), padded(called), address, sess_port=port,
                                    timeout=10)
    session._request_session(nmb.TYPE_WORKSTATION, nmb.TYPE_WORKSTATION, 10)
    print("session open", flush=True)
    session.send_packet(message.encode())
    reply = session.recv_packet(20).get_trailer()
    print("reply", reply.decode(), flush=True)
    session.close()


if __name__ == "__main__":
    main()
