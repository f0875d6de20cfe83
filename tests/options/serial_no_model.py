#!/usr/bin/env python3
"""An independent model of the auto-increment serial number, in Python's unbounded integers.

Reads cases from the file named first, one a line, fields separated by tabs, texts hex-encoded UTF-8;
writes one answer a line to the file named second:

  MUL n k a          -> a * k mod 256^n                  (bytes as hex, least significant first)
  ADD n a b          -> a + b mod 256^n
  BCD n a b          -> a + b mod 10^(2n), packed BCD
  NUM text           -> the number text's value in decimal, or "none" beyond 64 bits
  SN use fmt addr len init step endian area
                     -> the 64-byte record as hex, a tab, then the advanced value (16 bytes as hex),
                        a tab and the display text hex-encoded
"""
import sys

HEXDIGITS = "0123456789abcdefABCDEF"


def le_bytes(value, n):
    return value.to_bytes(n, "little")


def from_le(data):
    return int.from_bytes(data, "little")


def text_of(field):
    return bytes.fromhex(field).decode("utf-8")


def decimal_digits(text):
    return "".join(c if "0" <= c <= "9" else "0" for c in text)


def read_number(text):
    if len(text) >= 3 and text[0] == "0" and text[1] in "xX":
        value = int("0" + "".join(c if c in HEXDIGITS else "0" for c in text[2:]), 16)
    else:
        value = int("0" + decimal_digits(text), 10)
    return value if value < 2**64 else None


def bcd_to_int(data):
    # Packed BCD, least significant byte first, to its decimal value.
    return int(data[::-1].hex() or "0", 10)


def int_to_bcd(value, n):
    return bytes.fromhex("%0*d" % (2 * n, value))[::-1]


def value_from_text(fmt, text):
    if fmt == 1:
        if len(text) >= 3 and text[0] == "0" and text[1] in "xX":
            value = int("0" + "".join(c if c in HEXDIGITS else "0" for c in text[2:]), 16)
        else:
            value = int("0" + decimal_digits(text), 10)
        return le_bytes(value % 2**128, 16)
    if fmt == 2:
        # The digits laid out as packed BCD: the digit string read as hexadecimal; the first 32 digits.
        digits = decimal_digits(text)[:32]
        return le_bytes(int("0" + digits, 16), 16)
    if fmt == 3:
        digits = decimal_digits(text)[:16]
        return digits[::-1].ljust(16, "0").encode("ascii")
    return bytes(16)


def build(use, list_index, addr_text, len_text, init_text, step_text, endian, area):
    record = bytearray(64)
    if not use or list_index < 0 or list_index > 2:
        return bytes(record), None
    fmt = list_index + 1
    address, length, step = read_number(addr_text), read_number(len_text), read_number(step_text)
    if address is None or length is None or step is None:
        return bytes(record), None
    n = min(length & 0xFE, 16)
    if n == 0:
        return bytes(record), None
    value = bytearray(value_from_text(fmt, init_text))
    flags = 0
    if endian == 1:
        flags |= 1
        value[:n] = value[:n][::-1]
    if area == 1:
        flags |= 2
    record[0:4] = le_bytes(fmt, 4)
    record[4:8] = le_bytes(address % 2**32, 4)
    record[8:12] = le_bytes(n, 4)
    record[12:16] = le_bytes(flags, 4)
    record[16:16 + n] = value[:n]
    record[36:40] = le_bytes(step % 2**32, 4)
    return bytes(record), (fmt, n, flags, bytes(value[:n]), step % 2**32)


def advance(fmt, n, flags, value, step):
    if flags & 1:
        value = value[::-1]
    # The record keeps all 16 bytes of the binary sum or of its BCD form; the display the low n.
    if fmt == 1:
        total = (from_le(value) + step) % 2**128
        new = le_bytes(total, 16)
        display = "0x%0*X" % (2 * n, total % 256**n)
    elif fmt == 2:
        total = (bcd_to_int(value) + step) % 10**32
        new = int_to_bcd(total, 16)
        display = "%0*d" % (2 * n, total % 10 ** (2 * n))
    else:
        number = (int(value.decode("ascii")[::-1]) + step) % 10**n
        display = "%0*d" % (n, number)
        new = display[::-1].encode("ascii")
    if flags & 1:
        new = new[:n][::-1] + new[n:]
    return new.ljust(16, b"\0"), display


def answer(fields):
    kind = fields[0]
    if kind in ("MUL", "ADD", "BCD"):
        n = int(fields[1])
        if kind == "MUL":
            return le_bytes(from_le(bytes.fromhex(fields[3])) * int(fields[2]) % 256**n, n).hex()
        a, b = bytes.fromhex(fields[2]), bytes.fromhex(fields[3])
        if kind == "ADD":
            return le_bytes((from_le(a) + from_le(b)) % 256**n, n).hex()
        return int_to_bcd((bcd_to_int(a) + bcd_to_int(b)) % 10 ** (2 * n), n).hex()
    if kind == "NUM":
        value = read_number(text_of(fields[1]))
        return "none" if value is None else str(value)
    if kind == "SN":
        use, list_index = fields[1] == "1", int(fields[2])
        addr_text, len_text, init_text, step_text = (text_of(f) for f in fields[3:7])
        endian, area = int(fields[7]), int(fields[8])
        record, parts = build(use, list_index, addr_text, len_text, init_text, step_text, endian, area)
        if parts is None:
            return record.hex() + "\t" + bytes(16).hex() + "\t"
        new, display = advance(*parts)
        return record.hex() + "\t" + new.hex() + "\t" + display.encode("utf-8").hex()
    raise ValueError("unknown case " + kind)


def main():
    with open(sys.argv[1], encoding="ascii") as cases, open(sys.argv[2], "w", encoding="ascii") as out:
        for line in cases:
            out.write(answer(line.rstrip("\n").split("\t")) + "\n")


if __name__ == "__main__":
    main()
