#!/usr/bin/env python3
"""A service manager's notify socket, as systemd gives one through NOTIFY_SOCKET: every
datagram that comes is written as one line (its newlines as spaces) to the log, at once.
   notifyListener.py SOCKET LOG"""
import os
import socket
import sys

path, log = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
# The service runs as its own user, which must be able to send here.
os.chmod(path, 0o666)
with open(log, "a", buffering=1) as out:
    out.write("listening\n")
    while True:
        data = s.recv(4096)
        out.write(data.decode("utf-8", "replace").replace("\n", " ") + "\n")
