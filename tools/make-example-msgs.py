#!/usr/bin/env python3
"""Writes the sample netmail of the example node (examples/node/netmail/*.msg)
as FTS-0001 stored messages: 190-byte header, kludges, text, tail lines,
a zero byte. Each message exercises one rule of examples/node/pondel.cfg.

    python3 tools/make-example-msgs.py [DIR]
"""
import os
import struct
import sys

PVT, CRASH, RCVD, SENT, FILE, TRANSIT, ORPHAN, KS, LOCAL = 1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80, 0x100

OUR_VIA = "\x01Via 2:5020/9999 Pondel 3.01/386 %s 2025 %s UTC+0300"
HUB_VIA = "\x01Via 2:5020/715 @20250307.%s.UTC binkd+hpt/lnx 1.9.0"


def addr(text):
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return int(zone), int(net), int(node), int(point or 0)


def message(number, frm, fa, to, ta, subj, date, attr, body, origin=None, tail=(), msgid=None):
    fz, fn, ff, fp = addr(fa)
    tz, tn, tf, tp = addr(ta)
    head = b"".join(s.encode("cp866").ljust(n, b"\0")[:n] for s, n in
                    ((frm, 36), (to, 36), (subj, 72), (date, 20)))
    # times read, dest node, orig node, cost, orig net, dest net, zones, points, reply, attr, next reply
    head += struct.pack("<13H", 0, tf, ff, 0, fn, tn, tz, fz, tp, fp, 0, attr, 0)
    assert len(head) == 190
    lines = ["\x01INTL %d:%d/%d %d:%d/%d" % (tz, tn, tf, fz, fn, ff)]
    if tp:
        lines.append("\x01TOPT %d" % tp)
    if fp:
        lines.append("\x01FMPT %d" % fp)
    lines.append("\x01MSGID: %s %s" % (fa, msgid or "%08x" % (0x67cad000 + number)))
    lines.append("\x01CHRS: CP866 2")
    lines += body.split("\n")
    lines.append("--- GoldED+/LNX 1.1.5")
    lines.append(" * Origin: %s (%s)" % (origin or "Somewhere in Moscow", fa))
    lines += list(tail)
    return head + "\r".join(lines).encode("cp866") + b"\r\0"


def samples():
    yield 1, message(1, "Boris Paleev", "2:5020/113", "Example Sysop", "2:5020/9999",
                     "Meeting on Saturday", "07 Mar 25  10:15:00", PVT,
                     "Hi!\n\nAre you coming to the meeting on Saturday?\nBoris\n",
                     origin="Minas Anor", tail=[HUB_VIA % "071530"])
    yield 2, message(2, "Alexey Vissarionov", "2:5020/545", "Webmaster", "2:5020/9999",
                     "Your web page", "07 Mar 25  11:02:10", PVT,
                     "Hello,\n\nthe link to your nodelist segment is broken.\n",
                     origin="Gremlin from Kremlin", tail=[HUB_VIA % "080300"])
    yield 3, message(3, "Guest", "2:5020/9999", "Areafix", "2:5020/9999",
                     "%LIST", "07 Mar 25  11:30:00", PVT | LOCAL,
                     "Written on the node by a BBS guest: there is no areafix here.\n",
                     origin="Example Station, Moscow")
    yield 4, message(4, "Example Sysop", "2:5020/9999", "Ivan Petrov", "2:5020/9999.2",
                     "Your point setup", "07 Mar 25  12:00:00", PVT | KS | LOCAL,
                     "Ivan,\n\nyour point 2:5020/9999.2 is in the pointlist now.\nPoll me with binkd.\n",
                     origin="Example Station, Moscow")
    yield 5, message(5, "Rinat Sadretdinow", "2:5020/620", "Ivan Petrov", "2:5020/9999.2",
                     "flyer.txt", "07 Mar 25  12:10:00", PVT | FILE,
                     "The flyer for the meeting, as you asked.\n",
                     origin="Thunder Bird", tail=[HUB_VIA % "091100"])
    yield 6, message(6, "Rinat Sadretdinow", "2:5020/620", "Olga", "2:5020/9999.7",
                     "Hello", "07 Mar 25  12:20:00", PVT,
                     "Is this your new point?\n",
                     origin="Thunder Bird", tail=[HUB_VIA % "092100"])
    yield 7, message(7, "Example Sysop", "2:5020/9999", "Boris Paleev", "2:5020/113",
                     "Re: Meeting on Saturday", "07 Mar 25  13:00:00", PVT | KS | LOCAL,
                     "Boris,\n\nyes, see you there.\n", origin="Example Station, Moscow")
    yield 8, message(8, "Example Sysop", "2:5020/9999", "Jane Roe", "2:463/68",
                     "Nodelist question", "07 Mar 25  13:10:00", PVT | KS | LOCAL,
                     "Jane,\n\nwhich nodelist do you use in net 463?\n",
                     origin="Example Station, Moscow")
    yield 9, message(9, "Example Sysop", "2:5020/9999", "Old Friend", "2:5020/4444",
                     "Are you still there?", "07 Mar 25  13:20:00", PVT | KS | LOCAL,
                     "Your node is gone from the nodelist; is this address still read?\n",
                     origin="Example Station, Moscow")
    yield 10, message(10, "Mike Smith", "2:5030/1", "Andrew Kolchoogin", "2:5020/290",
                      "Hello from Saint Petersburg", "06 Mar 25  22:00:00", PVT,
                      "Andrew,\n\ngreetings from net 5030.\n", origin="Neva",
                      tail=["\x01Via 2:5030/0 @20250306.220100.UTC binkd+hpt/lnx 1.9.0",
                            HUB_VIA % "060000"])
    # Went round: 5030 -> our hub -> us -> the hub -> us -> the hub -> here again.
    yield 11, message(11, "Mike Smith", "2:5030/1", "Jane Roe", "2:463/68",
                      "Going round in circles", "06 Mar 25  21:00:00", PVT,
                      "This one has been here twice already.\n", origin="Neva",
                      tail=["\x01Via 2:5030/0 @20250306.210100.UTC binkd+hpt/lnx 1.9.0",
                            HUB_VIA % "030000",
                            OUR_VIA % ("07 Mar", "03:05:00"),
                            HUB_VIA % "031000",
                            OUR_VIA % ("07 Mar", "03:15:00"),
                            HUB_VIA % "032000"])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "examples", "node", "netmail")
    os.makedirs(out, exist_ok=True)
    for number, data in samples():
        with open(os.path.join(out, "%d.msg" % number), "wb") as f:
            f.write(data)
    # A damaged file, cut inside its header: it goes to the bad base.
    with open(os.path.join(out, "12.msg"), "wb") as f:
        f.write(b"Broken Mailer\0" + b"\0" * 50)


if __name__ == "__main__":
    main()
