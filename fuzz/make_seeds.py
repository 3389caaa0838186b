#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from a sample board.

usage: fuzz/make_seeds.py BOARD   (a directory written by make_sample_board)
"""
import os
import struct
import sys

board = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
main = os.path.join(board, "C", "PCB", "MAIN")


def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read()


def seed(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


for i, path in enumerate([b"C:\\PCB\\MAIN\\USERS.INF", b" C:\\PCB\\USERS",
                          b"C:\\PCB\\VERYLONGNAME.DATA", b"C:USERS", b"C:\\PCB\\..",
                          b"C:\\PCB\\...X", b"C:\\PCB\\PCBNDX.", b"\\A:B/C.D.E"]):
    seed("normalize_path", "path%d" % i, path)

dat = read(board, "C", "PCB", "PCBOARD.DAT")
seed("board_config", "crlf", dat)
seed("board_config", "lf", dat.replace(b"\r\n", b"\n"))
seed("board_config", "short", b"\r\n".join(dat.split(b"\r\n")[:100]))

index = b"".join(read(main, "PCBNDX." + letter) for letter in "ABCDEFGHIJKLMNOPQRSTUVWXYZ")
pieces = [read(board, "C", "BELMARQ", "BEL.USE"), index, read(main, "USERS"),
          read(main, "USERS.INF")]
seed("run", "sample", b"".join(struct.pack("<H", len(p)) + p for p in pieces))
pieces[0] = pieces[0][:62 * 3] + b"\x00" * 30
pieces[3] = pieces[3][:16 + 34 + 59 * 5]
seed("run", "short-files", b"".join(struct.pack("<H", len(p)) + p for p in pieces))
