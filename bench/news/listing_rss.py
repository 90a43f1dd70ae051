#!/usr/bin/env python3
"""Peak resident memory of news taking a full LIST, for a small and a large listing.

A loopback stand-in server answers the greeting, LIST (215, the groups, "."), QUIT and
anything else with a refusal; news runs on a fresh make-bbs installation whose group file
asks for the full listing (DRAINWAIT=0). The figure is the child's ru_maxrss, the same for
both sizes when the listing is streamed to disk. Never fails on a figure.

usage: listing_rss.py BIN_DIR [GROUPS...]   (default 5000 500000)
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading


def serve(listener, groups):
    conn, _ = listener.accept()
    with conn:
        conn.sendall(b"200 stand-in ready\r\n")
        pending = b""
        while True:
            data = conn.recv(4096)
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                command = line.strip().upper()
                if command == b"LIST":
                    conn.sendall(b"215 list follows\r\n")
                    block = []
                    for i in range(1, groups + 1):
                        block.append(b"bench.group.%07d %010d 0000000001 y\r\n" % (i, i))
                        if len(block) == 4096:
                            conn.sendall(b"".join(block))
                            block = []
                    conn.sendall(b"".join(block) + b".\r\n")
                elif command == b"QUIT":
                    conn.sendall(b"205 bye\r\n")
                    return
                elif command.startswith(b"SLAVE"):
                    conn.sendall(b"202 noted\r\n")
                elif command.startswith(b"GROUP"):
                    conn.sendall(b"411 no such group\r\n")
                else:
                    conn.sendall(b"500 not here\r\n")


def measure(bin_dir, groups, work):
    inst = os.path.join(work, "bbs%d" % groups)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    subprocess.run([os.path.join(bin_dir, "make-bbs"), inst, "--news-host",
                    "127.0.0.1:%d" % port, "--quiet"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(inst, "bbs", "NET.INI"), "ab") as f:
        f.write(b"DRAINWAIT=0\r\n")
    with open(os.path.join(inst, "net", "NEWS.RC"), "wb") as f:
        f.write(b"newsrc\r\nbench.group.0000001 0 TEST\r\n")
    server = threading.Thread(target=serve, args=(listener, groups), daemon=True)
    server.start()
    child = subprocess.Popen([os.path.join(bin_dir, "news"), os.path.join(inst, "net"),
                              "127.0.0.1:%d" % port, "1"], cwd=os.path.join(inst, "bbs"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    server.join(timeout=10)
    listener.close()
    with open(os.path.join(inst, "net", "NEWSRC"), "rb") as f:
        lines = sum(1 for _ in f)
    return usage.ru_maxrss, lines


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    sizes = [int(a) for a in sys.argv[2:]] or [5000, 500000]
    with tempfile.TemporaryDirectory(prefix="orvn-listing-rss-") as work:
        results = [(n,) + measure(bin_dir, n, work) for n in sizes]
    print("news peak RSS taking a full LIST from a loopback stand-in (DRAINWAIT=0):")
    for groups, rss_kb, lines in results:
        print("  %8d groups  %8.1f MB   NEWSRC lines: %d" % (groups, rss_kb / 1024.0, lines))
    if len(results) > 1:
        print("  ratio %d / %d groups: %.2f" % (results[-1][0], results[0][0],
                                               results[-1][1] / max(results[0][1], 1)))


if __name__ == "__main__":
    main()
