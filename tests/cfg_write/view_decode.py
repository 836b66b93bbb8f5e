#!/usr/bin/env python3
"""Decodes a parameter view message with struct, on its own: the value
types come from the catalogue (cfg_dll/kxini.tsv). Prints the instance name,
then one line per entry: number, name and the three values."""
import struct
import sys


def types(tsv):
    out = {}
    with open(tsv) as f:
        for line in f:
            if line.startswith('#'):
                continue
            c = line.rstrip('\n').split('\t')
            out[int(c[0])] = (c[1], c[4])
    return out


def triple(msg, at):
    vals = []
    for _ in range(3):
        (n,) = struct.unpack_from('<I', msg, at)
        vals.append(msg[at + 4:at + 4 + n].decode())
        at += 4 + n
        if at > len(msg):
            raise ValueError('text past the end')
    return vals, at


def main():
    tsv, path, header = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rows = types(tsv)
    msg = open(path, 'rb').read()
    at = header
    (nl,) = struct.unpack_from('<H', msg, at)
    print('name', repr(msg[at + 2:at + 2 + nl].decode()))
    at += 2 + nl
    while at < len(msg):
        (n,) = struct.unpack_from('<H', msg, at)
        at += 2
        name, kind = rows[n]
        if n == 0:
            (count,) = struct.unpack_from('<I', msg, at)
            at += 4
            vals = []
            for _ in range(count):
                t, at = triple(msg, at)
                vals.append('|'.join(t))
            print(n, name, count, *vals)
        elif kind in ('str', 'list'):
            t, at = triple(msg, at)
            print(n, name, *('[%s]' % v for v in t))
        elif kind == 'dbl':
            print(n, name, *struct.unpack_from('<ddd', msg, at))
            at += 24
        else:
            print(n, name, *struct.unpack_from('<iii', msg, at))
            at += 12
    if at != len(msg):
        raise ValueError('entries run past the message')


if __name__ == '__main__':
    main()
