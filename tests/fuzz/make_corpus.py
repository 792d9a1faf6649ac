#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: a few valid exchanges of each service class.

The first byte of each seed is the target's own (SVGA mode and typed keys); the rest is
what a board sends. Run from anywhere: python3 tests/fuzz/make_corpus.py
"""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def w(v):
    return struct.pack("<i", v)


def s(text):
    b = text.encode()
    return w(len(b)) + b


EXE, TERM, USER = 1, 2, 3


def req(cls, code, body=b""):
    return bytes([0xFF, cls, code]) + body


seeds = {
    "text": b"Hello\r\n\x08 \x08\x0c\xff\xff" + bytes(range(0x80, 0x90)),
    "files": req(EXE, 6, s("A.TXT") + w(2))            # create for writing
    + req(EXE, 14, w(0x1000) + w(5) + b"12345")         # write (a handle that may be wrong)
    + req(EXE, 12, w(0x1000) + w(0) + w(0) + w(0))      # reposition
    + req(EXE, 13, w(0x1000) + w(5))                    # read
    + req(EXE, 8, w(0x1000) + w(80))                    # read line
    + req(EXE, 26, w(0x1000) + w(64))                   # file name
    + req(EXE, 4, w(0x1000) + w(0) + w(2))              # resize
    + req(EXE, 7, w(0x1000))                            # close
    + req(EXE, 11, s("A.TXT") + s("B.TXT"))             # rename
    + req(EXE, 0, s("B.TXT") + w(0))                    # open
    + req(EXE, 3, s("B.TXT")),                          # delete
    "dos": req(EXE, 9) + req(EXE, 10) + req(EXE, 18) + req(EXE, 15) + req(EXE, 17)
    + req(EXE, 19, s("C:\\FORTH")) + req(EXE, 20, w(64)) + req(EXE, 25, w(2) + w(64))
    + req(EXE, 1, s("echo hi")) + req(EXE, 13, w(0) + w(4)) + req(EXE, 16, w(1) + w(3) + b"abc"),
    "term": req(TERM, 1, w(3) + w(10)) + req(TERM, 2) + req(TERM, 3, w(1) + w(1) + w(14))
    + req(TERM, 4) + req(TERM, 5) + req(TERM, 6) + req(TERM, 13) + req(TERM, 14)
    + req(TERM, 17) + req(TERM, 18) + req(TERM, 19, b"x") + req(TERM, 21, w(4) + b"abcd")
    + req(TERM, 22) + b"logged" + req(TERM, 23) + req(TERM, 24, w(1) + w(63) + w(0) + w(0))
    + req(TERM, 25, w(1)) + req(TERM, 26, w(63) + w(63) + w(63)) + req(TERM, 29, w(2))
    + req(TERM, 0),
    "user": req(USER, 1) + req(USER, 6, w(4) + w(10) + w(10)) + req(USER, 7, w(2) + w(0) + w(639) + w(479) + w(0))
    + req(USER, 9, w(3)) + req(USER, 0, w(5) + w(0) + w(4) + b"\x01\x02\x03\x04")
    + req(USER, 10, w(2) + bytes(6)) + req(USER, 11, w(2)) + b"caption\r\n" + req(USER, 5),
    "svga": bytes([1]) + req(USER, 1) + req(USER, 7, w(255) + w(0) + w(1023) + w(767) + w(0)) + req(USER, 5),
    "payloads": bytes([0xFF, 4]) + w(3) + b"abc" + bytes([0xFF, 5]) + w(2) + b"xy" + bytes([0xFF, 9]),
    "keys": bytes([3 << 3]) + b"\x00\x44?" + req(TERM, 0) + req(TERM, 0),
    "stop": bytes([0xFF, 0, 7]),
    # What a browser sends the web screen: a viewer's request, and a key message.
    "web": b"GET /screen?t=0123456789abcdef HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n"
    b"Origin: http://127.0.0.1:8470\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
    "webkey": b"6 F10",
}

os.makedirs(here, exist_ok=True)
for name, body in seeds.items():
    # Seeds without their own first byte start with 0: VGA, no keys typed.
    data = body if name in ("svga", "keys", "web", "webkey") else b"\x00" + body
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
