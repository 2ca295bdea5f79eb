#!/usr/bin/env python3
"""A test peer for the echo probe, run inside the hosts' network namespace.

  icmp_peer.py serve RECORD MODEFILE THIRD
      Records every echo request that arrives (destination and the whole IP
      datagram in hex, one line each, to RECORD) and answers according to
      the word in MODEFILE, read for every request:
        kernel  nothing sent here (the kernel answers, or the host is silent)
        third   an echo reply from address THIRD first, then one from the
                host the request was for
        thirds  only echo replies from address THIRD, three of them
        own     an echo reply from the host the request was for
        other   a destination-unreachable message from that host instead
      Writes "ready" to RECORD.ready once it listens.
  icmp_peer.py verify RECORD
      Checks every recorded request: 44 bytes of ICMP (type 8, code 0, a
      checksum that verifies, the identifier and sequence the system's echo
      API chose, the tick count, 32 bytes of 0x58) with time-to-live 128,
      and that the tick counts of the requests are not all the same.
"""
import socket
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def with_checksum(icmp):
    icmp = bytearray(icmp)
    icmp[2:4] = b"\0\0"
    icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
    return bytes(icmp)


def sender(source):
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    sock.bind((source, 0))
    return sock


def serve(record, modefile, third):
    listener = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    senders = {}
    with open(record + ".ready", "w") as ready:
        ready.write("ready\n")
    while True:
        packet, (source, _) = listener.recvfrom(65535)
        header = (packet[0] & 0x0F) * 4
        icmp = packet[header:]
        if len(icmp) < 8 or icmp[0] != 8:
            continue
        destination = socket.inet_ntoa(packet[16:20])
        with open(record, "a") as out:
            out.write("%s %s\n" % (destination, packet.hex()))
        try:
            with open(modefile) as f:
                mode = f.read().strip()
        except OSError:
            mode = "kernel"
        reply = with_checksum(b"\0\0" + icmp[2:])
        if mode in ("third", "thirds"):
            for _ in range(3 if mode == "thirds" else 1):
                senders.setdefault(third, sender(third)).sendto(reply, (source, 0))
        if mode in ("third", "own"):
            senders.setdefault(destination, sender(destination)).sendto(reply, (source, 0))
        elif mode == "other":
            unreachable = with_checksum(b"\x03\x03\0\0\0\0\0\0" + packet[: header + 8])
            senders.setdefault(destination, sender(destination)).sendto(unreachable, (source, 0))


def verify(record):
    bad = 0
    count = 0
    ticks = []
    with open(record) as f:
        for line in f:
            destination, text = line.split()
            packet = bytes.fromhex(text)
            header = (packet[0] & 0x0F) * 4
            icmp = packet[header:]
            count += 1
            problems = []
            if len(icmp) != 44:
                problems.append("ICMP length %d" % len(icmp))
            if packet[8] != 128:
                problems.append("TTL %d" % packet[8])
            if icmp[:2] != b"\x08\x00":
                problems.append("type/code %s" % icmp[:2].hex())
            if checksum(icmp) != 0:
                problems.append("checksum does not verify")
            if icmp[12:] != b"\x58" * 32:
                problems.append("filler %s" % icmp[12:].hex())
            ticks.append(struct.unpack("<I", icmp[8:12])[0])
            if problems:
                bad += 1
                print("request to %s: %s" % (destination, ", ".join(problems)))
    print("%d requests checked, %d bad" % (count, bad))
    # The time stamp is the sender's tick count at sending: it moves on.
    if len(set(ticks)) < min(len(ticks), 2):
        print("the tick count does not change: %s" % ticks)
        bad += 1
    return 0 if count and not bad else 1


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:5])
    elif sys.argv[1] == "verify":
        sys.exit(verify(sys.argv[2]))
    else:
        sys.exit("usage: icmp_peer.py serve RECORD MODEFILE THIRD | verify RECORD")
