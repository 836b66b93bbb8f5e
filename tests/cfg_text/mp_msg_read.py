#!/usr/bin/env python3
"""Reads an MP node message (file argv[1]) with struct on its own: i32
time-out, u16 count, per node u16 name length, name, u16 host length, host,
u16 port, little-endian. Prints "timeout count" and "name host port" lines;
"short" when the message ends early."""
import struct
import sys

b = open(sys.argv[1], 'rb').read()
try:
    timeout, count = struct.unpack_from('<iH', b, 0)
    pos = 6
    out = [f'{timeout} {count}']
    for _ in range(count):
        (nl,) = struct.unpack_from('<H', b, pos)
        name = b[pos + 2:pos + 2 + nl].decode()
        pos += 2 + nl
        (hl,) = struct.unpack_from('<H', b, pos)
        host = b[pos + 2:pos + 2 + hl].decode()
        pos += 2 + hl
        (port,) = struct.unpack_from('<H', b, pos)
        pos += 2
        out.append(f'{name} {host} {port}')
    if pos != len(b):
        out.append(f'trailing {len(b) - pos}')
    print('\n'.join(out))
except struct.error:
    print('short')
