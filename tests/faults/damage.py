#!/usr/bin/python3
"""Damaged tables: mutates the real tables of tests/data/dbf and tests/data/paradox and their
memo and blob files (bit flips; cuts at the header, the field descriptors, records, memo
blocks and data blocks; header counts, lengths and the block chain raised and lowered; memo
files removed, emptied, cut), copies each mutant with dbconv-cli into a destination that holds
a known table (DBF -> DB, DB -> DBF, and with --mysql some to MySQL), then with --salvage, and
checks each run:
  - no crash, hang (20 s) or sanitizer report (--asan-cli: a quarter of the runs);
  - exit 0 only when the independent reader (python3-dbfread; Debian's pxlib through px_json)
    reads the source with the same records and values as the destination holds;
  - exit 1 names the table, and leaves the old destination byte for byte, or, when the
    message names record N, a valid table holding the records before it;
  - no stray file in the destination's directory;
  - --salvage: exit 0 unless the header itself is gone (or the destination refuses a value).
Outcomes are counted by kind; every one that is not plainly right goes to --log with the
mutant's label (--replay LABEL runs that one again and keeps it in /tmp/dmg/keep), and makes
the campaign exit 1. --quick runs a bounded sample of the mutants (the test command's short
form, ctest label "damage").

    scripts/build.sh && python3 tests/faults/damage.py --root . --cli build/app/dbconv-cli \
        --px-json build/tests/faults/px_json [--asan-cli B/app/dbconv-cli] [--mysql 100]

Known reader differences the outcomes keep apart: dbfread ignores Visual FoxPro null flags
(applied here to its values),
reads C fields with decimals as Clipper's long ones (the reader is given the table with those
decimals cleared when the record length says they are not part of the length, as it says for
dbconv), refuses L fields wider than 1 byte (read here by their first byte) and logical 0/1,
parses the values of deleted records (only counted here); Debian's pxlib reads null long
integers, dates and times as values, smashes its stack on some .MB files (blobs are not
compared), walks the blocks by the header's count.
"""
import argparse, atexit, codecs, collections, datetime, decimal, hashlib, json, math, os, random, re, shutil
import struct, subprocess, sys, tempfile, traceback
from concurrent.futures import ThreadPoolExecutor

import dbfread

DBF_MEMO = (".dbt", ".fpt")
DB_MEMO = (".mb",)


def companions(directory, stem, exts):
    out = []
    for n in os.listdir(directory):
        s, e = os.path.splitext(n)
        if s.lower() == stem.lower() and e.lower() in exts:
            out.append(n)
    return out


def load_sources(root):
    sources = []
    for kind, sub, exts in (("dbf", "tests/data/dbf", DBF_MEMO), ("db", "tests/data/paradox", DB_MEMO)):
        d = os.path.join(root, sub)
        for n in sorted(os.listdir(d)):
            stem, ext = os.path.splitext(n)
            if ext.lower() != "." + kind:
                continue
            files = {n: open(os.path.join(d, n), "rb").read()}
            for c in companions(d, stem, exts):
                files[c] = open(os.path.join(d, c), "rb").read()
            sources.append((kind, n, files))
    return sources


# ------------------------------------------------------------------ mutations

def interesting_offsets(kind, data):
    offs = {0, 1, 2, 4, 8, 10, 12, 16, 31, 32, 33, len(data) - 1, len(data) // 2}
    if kind == "dbf" and len(data) >= 12:
        hl, rl = struct.unpack("<HH", data[8:12])
        for k in range(1, 8):
            offs |= {32 * k, 32 * k + 11, 32 * k + 16, 32 * k + 17}
        offs |= {hl - 1, hl, hl + 1}
        for k in range(0, 6):
            offs |= {hl + k * rl, hl + k * rl + 1, hl + k * rl + rl // 2}
        offs |= {len(data) - rl, len(data) - rl // 2}
    elif kind == "db" and len(data) >= 6:
        rs, hs, _, bk = struct.unpack("<HHBB", data[:6])
        bs = max(bk, 1) * 1024
        offs |= {0x58, 0x78, hs - 1, hs, hs + 2, hs + 4, hs + 6, hs + 6 + rs, hs + bs // 2}
        for k in range(1, 4):
            offs |= {hs + k * bs - 1, hs + k * bs, hs + k * bs + 6}
    elif kind == "memo":
        for k in range(0, 6):
            offs |= {512 * k, 512 * k + 4, 512 * k + 8, 4096 * k, 4096 * k + 12}
        offs |= {64, 65, 4096 + 0x13}
    return sorted(o for o in offs if 0 < o < len(data))


def mutants(kind, name, files, rng, n_flips):
    main = files[name]
    memos = [c for c in files if c != name]
    out = []
    # truncations
    for o in interesting_offsets(kind, main):
        out.append(("trunc-main@%d" % o, {name: main[:o]}))
    for m in memos:
        for o in interesting_offsets("memo", files[m]):
            out.append(("trunc-%s@%d" % (m, o), {m: files[m][:o]}))
        out.append(("remove-" + m, {m: None}))
        out.append(("empty-" + m, {m: b""}))
    # header fields raised and lowered
    def put(off, fmt, value):
        b = bytearray(main)
        if off + struct.calcsize(fmt) <= len(b):
            struct.pack_into(fmt.upper() if fmt[-1] in "hb" else fmt, b, off, value & ((1 << (8 * struct.calcsize(fmt))) - 1))
        return bytes(b)
    if kind == "dbf" and len(main) >= 12:
        count, hl, rl = struct.unpack("<IHH", main[4:12])
        for v in (0, 1, count - 1, count + 1, count * 2 + 3, 0xFFFFFFFF, 0x7FFFFFFF):
            out.append(("count=%d" % v, {name: put(4, "<I", v)}))
        for v in (0, 1, 32, hl - 1, hl + 1, hl + 32, hl - 32, 0xFFFF):
            out.append(("hlen=%d" % v, {name: put(8, "<H", v)}))
        for v in (0, 1, rl - 1, rl + 1, rl * 2, 0xFFFF):
            out.append(("rlen=%d" % v, {name: put(10, "<H", v)}))
        for k in range(1, min(8, (hl - 32) // 32 + 1)):
            base = 32 * k
            if base + 18 <= hl:
                ln = main[base + 16]
                for v in (0, 1, ln - 1, ln + 1, 255):
                    out.append(("fieldlen%d=%d" % (k, v), {name: put(base + 16, "<B", v)}))
                for t in b"CNDLMFBIGTYP@0X\x00":
                    out.append(("fieldtype%d=%c" % (k, t), {name: put(base + 11, "<B", t)}))
                out.append(("fielddec%d=20" % k, {name: put(base + 17, "<B", 20)}))
        out.append(("version=0x83", {name: put(0, "<B", 0x83)}))
        out.append(("version=0x30", {name: put(0, "<B", 0x30)}))
        out.append(("version=0x03", {name: put(0, "<B", 0x03)}))
    elif kind == "db" and len(main) >= 0x78:
        rs, hs = struct.unpack("<HH", main[:4])
        count, = struct.unpack("<I", main[6:10])
        fb, first, last = struct.unpack("<HHH", main[0x0C:0x12])
        for v in (0, 1, count - 1, count + 1, count * 2 + 3, 0xFFFFFFFF):
            out.append(("count=%d" % v, {name: put(6, "<I", v)}))
        for v in (0, 1, rs - 1, rs + 1, 0xFFFF):
            out.append(("recsize=%d" % v, {name: put(0, "<H", v)}))
        for v in (0, 1, hs - 1, hs + 2048, 0xFFFF):
            out.append(("hdrsize=%d" % v, {name: put(2, "<H", v)}))
        for v in (0, 3, 5, 0xFF):
            out.append(("blockcode=%d" % v, {name: put(5, "<B", v)}))
        for v in (0, fb - 1, fb + 1, 0xFFFF):
            out.append(("fileblocks=%d" % v, {name: put(0x0C, "<H", v)}))
        for v in (0, 2, fb + 1, 0xFFFF):
            out.append(("first=%d" % v, {name: put(0x0E, "<H", v)}))
            out.append(("last=%d" % v, {name: put(0x10, "<H", v)}))
        out.append(("nfields=0", {name: put(0x21, "<H", 0)}))
        out.append(("nfields+1", {name: put(0x21, "<H", main[0x21] + 1)}))
        out.append(("fileversion=0", {name: put(0x39, "<B", 0)}))
        # the block chain
        bs = max(main[5], 1) * 1024
        nblocks = max(0, (len(main) - hs) // bs)
        for blk in range(min(nblocks, 3)):
            off = hs + blk * bs
            for v in (0, blk + 1, blk + 3, nblocks + 1, 0xFFFF):
                out.append(("block%d.next=%d" % (blk + 1, v), {name: put(off, "<H", v)}))
            add, = struct.unpack("<h", main[off + 4:off + 6])
            for v in (-rs, -1, 0, add + rs, add - rs, add + 1, bs, 0x7FFF):
                out.append(("block%d.add=%d" % (blk + 1, v), {name: put(off + 4, "<h", v)}))
    # bit flips, weighted to the head and the record area
    for i in range(n_flips):
        target = name
        if memos and rng.random() < 0.3:
            target = rng.choice(memos)
        data = files[target]
        if not data:
            continue
        r = rng.random()
        if r < 0.5:
            o = rng.randrange(min(len(data), 0x800 if kind == "db" else 512))
        else:
            o = rng.randrange(len(data))
        b = bytearray(data)
        b[o] ^= 1 << rng.randrange(8)
        if rng.random() < 0.2:  # a byte set to a plausible extreme instead
            b[o] = rng.choice((0, 0xFF, 0x20, 0x1A, 0x2A, 0x30))
        out.append(("flip-%s@%d" % (target, o), {target: bytes(b)}))
    return out


# ------------------------------------------------------------------ independent readers

class Unreadable(Exception):
    pass


def canon_text(s):
    if s is None:
        return None
    s = s.rstrip(" ")
    return s or None


def dbf_canon(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return ("b", v)
    if isinstance(v, (int, float, decimal.Decimal)):
        return ("n", float(v))
    if isinstance(v, datetime.datetime):
        return ("ts", v.isoformat())
    if isinstance(v, datetime.date):
        return ("d", v.isoformat())
    if isinstance(v, bytes):
        return ("x", v) if v else None
    if isinstance(v, str):
        t = canon_text(v)
        return ("s", t) if t is not None else None
    return ("?", repr(v))


class ReaderParser(dbfread.FieldParser):
    """A logical field wider than one byte is read by its first byte, and a number padded with
    NUL bytes (as some writers pad it) as the number, as dbconv reads them."""

    def parseL(self, field, data):
        return super().parseL(field, data[:1])

    def parseN(self, field, data):
        return super().parseN(field, data.replace(b"\0", b" "))

    def parseF(self, field, data):
        return super().parseF(field, data.replace(b"\0", b" "))


def c1_controls(error):
    """A byte of 0x80 to 0x9F that a single-byte code page leaves unassigned (the five of
    Windows-1252) read as the C1 control of its code, as dbconv (and Windows) reads it."""
    bad = error.object[error.start:error.start + 1]
    if error.encoding in ("charmap", "cp1252") and bad and 0x80 <= bad[0] <= 0x9F:
        return chr(bad[0]), error.start + 1
    raise error


codecs.register_error("c1controls", c1_controls)


class LenientDBF(dbfread.DBF):
    def _check_headers(self):
        for field in self.fields:
            if field.type == "I" and field.length != 4:
                raise ValueError("Field type I must have length 4 (was {})".format(field.length))


def dbase_decimals_cleared(path):
    """`path`, or a copy beside it whose C fields state no decimals, when the table's record
    length counts those fields by their length byte alone (dBASE) rather than with the
    decimals byte as Clipper's high byte of the length, which is how dbfread reads them."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if len(data) < 32:
        return path
    hl, rl = struct.unpack("<HH", data[8:12])
    narrow, wide, cleared, k = 1, 1, False, 32
    while k + 32 <= min(hl, len(data)) and data[k] != 0x0D:
        ln, dec = data[k + 16], data[k + 17]
        narrow += ln
        wide += ln + (256 * dec if data[k + 11] in b"Cc" else 0)
        k += 32
    if narrow != rl or wide == rl:
        return path
    k = 32
    while k + 32 <= min(hl, len(data)) and data[k] != 0x0D:
        if data[k + 11] in b"Cc" and data[k + 17]:
            data[k + 17] = 0
            cleared = True
        k += 32
    if not cleared:
        return path
    copy = path + ".reader.dbf"
    with open(copy, "wb") as f:
        f.write(data)
    for ext in DBF_MEMO:
        for n in companions(os.path.dirname(path), os.path.splitext(os.path.basename(path))[0], (ext,)):
            shutil.copyfile(os.path.join(os.path.dirname(path), n), copy[:-4] + ext)
    return copy


def read_dbf(path, encoding=None):
    """(records, fields) as dbfread reads them, or Unreadable."""
    with open(path, "rb") as f:
        head = f.read(32)
    if len(head) < 12:
        raise Unreadable("header cut")
    count = struct.unpack("<I", head[4:8])[0]
    readable = dbase_decimals_cleared(path)
    try:
        return read_dbf_as_is(readable, encoding, count)
    finally:
        if readable != path:
            for n in os.listdir(os.path.dirname(path)):
                if n.startswith(os.path.basename(readable)[:-4]):
                    os.remove(os.path.join(os.path.dirname(path), n))


def read_dbf_as_is(path, encoding, count):
    try:
        t = LenientDBF(path, load=False, encoding=encoding, char_decode_errors="c1controls",
                       parserclass=ReaderParser, ignore_missing_memofile=True,
                       recfactory=lambda items: [v for _, v in items])
        rows = []
        deleted = 0
        # dbfread reads every record to the end of the file, in file order, deleted ones aside
        with open(path, "rb") as f:
            f.seek(t.header.headerlen)
            body = f.read()
        rl = t.header.recordlen
        if rl <= 0:
            raise Unreadable("record length 0")
        present = 0
        keep = [i for i, f in enumerate(t.fields) if f.type != "0"]  # the VFP null-flags field
        # Visual FoxPro's null flags, one bit for each field that may be null, in field order
        flags_at = [i for i, f in enumerate(t.fields) if f.type == "0"]
        null_bits = {}
        if flags_at and not any(f.type in "VQ" for f in t.fields):
            for i, f in enumerate(t.fields):
                if f.type != "0" and f.reserved1 & 0x02:
                    null_bits[i] = len(null_bits)
        for rec in t.records:
            if null_bits and isinstance(rec[flags_at[0]], bytes):
                flags = rec[flags_at[0]]
                for i, b in null_bits.items():
                    if b // 8 < len(flags) and flags[b // 8] >> (b % 8) & 1:
                        rec[i] = None
            rows.append([dbf_canon(rec[i]) for i in keep])
        # deleted records are counted, not read: dbconv never reads their values
        deleted = sum(1 for _ in LenientDBF(path, load=False, raw=True, encoding=encoding,
                                            char_decode_errors="c1controls", ignore_missing_memofile=True).deleted)
        present = len(rows) + deleted
        if present < count:
            raise Unreadable("file holds %d of %d records" % (present, count))
        return rows, t.field_names
    except Unreadable:
        raise
    except Exception as e:
        raise Unreadable("%s: %s" % (type(e).__name__, e))


def px_canon(v, cp):
    if v is None:
        return None
    if v == "?":
        return "?"
    if isinstance(v, str) and v.startswith("type"):
        return "?"
    if v == "ERR":
        raise Unreadable("pxlib: blob unreadable")
    k, x = v
    if k in ("s", "m"):
        raw = bytes.fromhex(x)
        try:
            t = raw.decode(cp, "strict")
        except (UnicodeDecodeError, LookupError):
            t = raw.decode("latin-1")
        t = canon_text(t)
        return ("s", t) if t is not None else None
    if k == "n":
        # pxlib reads a null long integer (all zero bytes) as -2**31
        return None if x == -2147483648 else ("n", float(x))
    if k == "bcd":
        # pxlib prints digits past the 19th of a wide BCD as other characters (its manifest)
        m = re.match(r"-?\d*\.?\d*", x)
        try:
            return ("n", float(decimal.Decimal(m.group(0) if m and m.group(0) not in ("", "-", ".") else "0")))
        except decimal.InvalidOperation:
            return ("?", x)
    if k == "b":
        return ("b", x)
    if k == "d":
        # ... and a null date (0) as day 0
        return None if x == "0000-00-00" else ("d", x)
    if k == "x":
        b = bytes.fromhex(x)
        return ("x", b) if b else None
    if k == "tm":
        ms = int(x)
        if ms == -2147483648:
            return None
        return ("tm", ms)
    if k == "ts":
        ms = float(x)
        if not math.isfinite(ms):
            return ("ts?", ms)
        days = int(ms // 86400000)
        rest = int(round(ms - days * 86400000))
        d = datetime.date.fromordinal(days) if 1 <= days <= 3652059 else None
        if d is None:
            return ("ts?", ms)
        t = datetime.datetime(d.year, d.month, d.day) + datetime.timedelta(milliseconds=rest)
        return ("ts", t.isoformat())
    return ("?", v)


def read_db(px_json, path, blob=None, cp_override=None):
    args = [px_json, path] + ([blob] if blob else [])
    try:
        r = subprocess.run(args, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        raise Unreadable("pxlib hangs")
    if r.returncode != 0:
        raise Unreadable("pxlib rc=%d %s" % (r.returncode, r.stderr[-200:]))
    lines = r.stdout.decode().split("\n")
    head = json.loads(lines[0])
    cp = cp_override or ("cp%d" % head["cp"] if head["cp"] else "cp437")
    rows = []
    for line in lines[1:]:
        if line:
            rows.append([px_canon(v, cp) for v in json.loads(line)])
    if len(rows) != head["records"]:
        raise Unreadable("pxlib read %d of %d" % (len(rows), head["records"]))
    return rows, cp


def parse_time_text(s):
    m = re.fullmatch(r"(\d\d):(\d\d):(\d\d)(?:\.(\d+))?", s)
    if not m:
        return None
    frac = (m.group(4) or "0")
    return ((int(m.group(1)) * 60 + int(m.group(2))) * 60 + int(m.group(3))) * 1000 + round(float("0." + frac) * 1000)


def same(a, b):
    if a == "?" or b == "?":
        return True
    if a == b:
        return True
    if a is None or b is None:
        return False
    if a[0] == "n" and b[0] == "n":
        return math.isclose(a[1], b[1], rel_tol=1e-12, abs_tol=1e-300)
    for x, y in ((a, b), (b, a)):
        if x[0] == "tm" and y[0] == "s" and parse_time_text(y[1]) == x[1]:
            return True
        if x[0] == "n" and y[0] == "n" and math.isnan(x[1]) and math.isnan(y[1]):
            return True
        if x[0] == "ts" and y[0] in ("s", "ts"):
            try:
                return datetime.datetime.fromisoformat(x[1]) == datetime.datetime.fromisoformat(y[1].replace(" ", "T"))
            except ValueError:
                return False
        if x[0] == "x" and y[0] == "s":
            return False
    return False


def compare(src, dst):
    if len(src) != len(dst):
        return "count %d (reader) vs %d (destination)" % (len(src), len(dst))
    for i, (a, b) in enumerate(zip(src, dst), 1):
        if len(a) != len(b):
            return "record %d: %d vs %d fields" % (i, len(a), len(b))
        for j, (x, y) in enumerate(zip(a, b)):
            if not same(x, y):
                return "record %d field %d: %r vs %r" % (i, j + 1, x, y)
    return None


# ------------------------------------------------------------------ one run

STRUCTURAL = re.compile(r"Not a dBASE table|Not a Paradox table|Corrupt Paradox|Damaged table|Unknown field type|too short for a header|damaged one|field type"
                        r"|has no field|Unsupported Paradox file version|is encrypted|Table endommagée")

# The outcomes that are plainly right; any other fails the campaign.
RIGHT = {"ok0", "ok0-mysql", "ok1-untouched", "ok1-prefix", "ok1-mysql", "salvage-ok", "salvage-ok-norepair",
         # the unmutated table fails --salvage into this destination as well
         "salvage-fail-as-original",
         # the header itself is gone, or the destination refuses a value
         "salvage-fail-structural", "salvage-fail-destination-refuses",
         # the independent reader refuses the unmutated table too: nothing to compare with
         "exit0-reader-refuses-original-too"}
SAN = re.compile(r"AddressSanitizer|runtime error:|LeakSanitizer|UndefinedBehaviorSanitizer")


class Env:
    pass


def snapshot(d):
    return {n: open(os.path.join(d, n), "rb").read() for n in sorted(os.listdir(d))}


def run_one(env, job):
    kind, name, orig, label, change, cli, mode, dest_kind = job
    work = tempfile.mkdtemp(prefix="m", dir=env.work)
    try:
        src = os.path.join(work, "src")
        dst = os.path.join(work, "dst")
        os.mkdir(src)
        os.mkdir(dst)
        files = dict(orig)
        files.update(change)
        for n, b in files.items():
            if b is not None:
                with open(os.path.join(src, n), "wb") as f:
                    f.write(b)
        for n, b in env.known[dest_kind].items():
            with open(os.path.join(dst, n), "wb") as f:
                f.write(b)
        before = snapshot(dst)
        src_path = os.path.join(src, name)
        if dest_kind == "mysql":
            dest_arg = "odbc_mysql:" + env.mysql_table(job)
            dst_path = None
        else:
            dst_path = os.path.join(dst, "OUT." + dest_kind)
            dest_arg = dst_path
        args = [cli, "-y"] + (["--salvage"] if mode == "salvage" else []) + [src_path, dest_arg]
        renv = dict(env.odbc)
        renv["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0"
        renv["UBSAN_OPTIONS"] = "print_stacktrace=1"
        if dest_kind == "mysql":
            env.mysql_prepare(dest_arg.split(":")[1])
        try:
            r = subprocess.run(args, capture_output=True, timeout=20, env=renv)
        except subprocess.TimeoutExpired:
            return ("hang", label, "")
        err = r.stderr.decode("utf-8", "replace")
        if SAN.search(err):
            return ("sanitizer", label, err[-3000:])
        if r.returncode not in (0, 1):
            return ("crash", label, "rc=%d %s" % (r.returncode, err[-1500:]))
        extras = set(os.listdir(dst)) - {"OUT." + e for e in ("db", "mb", "MB", "px", "dbf", "dbt", "fpt", "cpg")}
        if extras:
            return ("stray", label, "%s rc=%d %s" % (sorted(extras), r.returncode, err[-300:]))
        # the reader's view of the source
        encoding = None
        m = re.search(r"page de code (\d+) \(", err)
        if m:
            encoding = "cp" + m.group(1)
        try:
            if kind == "dbf":
                ref, _ = read_dbf(src_path, encoding)
            else:
                mb = [n for n in os.listdir(src) if n.lower().endswith(".mb")]
                # a table that states no code page: its text in the one dbconv said it read
                ref, _ = read_db(env.px_json, src_path, cp_override=encoding)
            ref_err = None
        except Unreadable as e:
            ref, ref_err = None, str(e)
        # the destination
        def read_dest():
            if dest_kind == "db":
                return read_db(env.px_json, dst_path)[0]
            if dest_kind == "dbf":
                return read_dbf(dst_path)[0]
            return None
        if mode == "salvage":
            if r.returncode != 0:
                if env.baseline.get((name, "salvage", dest_kind), 0) != 0:
                    return ("salvage-fail-as-original", label, "")
                if STRUCTURAL.search(err):
                    return ("salvage-fail-structural", label, "")
                blocks = [b for b in re.split(r"(?m)^dbconv-cli: ", err)
                          if b.strip() and not b.startswith(("réparation", "--salvage", "la source", "aucune"))]
                if blocks and "/dst/" in blocks[-1]:
                    return ("salvage-fail-destination-refuses", label, "")
                return ("salvage-fail", label, err[-400:])
            if dest_kind != "mysql":
                try:
                    read_dest()
                except Unreadable as e:
                    return ("salvage-unreadable-dest", label, str(e))
            reps = len(re.findall(r"réparation :", err))
            return ("salvage-ok" if reps else "salvage-ok-norepair", label, "")
        if r.returncode == 0:
            if ref_err is not None:
                if env.reader_refuses_original.get(name):
                    return ("exit0-reader-refuses-original-too", label, "")
                return ("exit0-reader-refuses", label, ref_err + " | " + err[-200:])
            if dest_kind == "mysql":
                t = dest_arg.split(":")[1]
                n = int(env.sql("select count(*) from `%s`" % t))
                env.sql("drop table `%s`" % t)
                if n != len(ref):
                    return ("exit0-differs", label, "mysql holds %d, reader %d" % (n, len(ref)))
                return ("ok0-mysql", label, "")
            try:
                got = read_dest()
            except Unreadable as e:
                return ("exit0-dest-unreadable", label, str(e))
            diff = compare(ref, got)
            if diff:
                return ("exit0-differs", label, diff + " | " + err[-200:])
            return ("ok0", label, "")
        # exit 1
        if "Table:" not in err:
            return ("exit1-no-table", label, err[-300:])
        rec = re.search(r"Record: (\d+)", err)
        after = snapshot(dst)
        if rec is None or int(rec.group(1)) <= 1:
            if dest_kind == "mysql":
                t = dest_arg.split(":")[1]
                if rec is not None and not re.search(r"Table: %s/" % re.escape(src), err):
                    # a value MySQL refuses: its table is created, empty
                    n = int(env.sql("select count(*) from `%s`" % t))
                    env.sql("drop table `%s`" % t)
                    return ("ok1-dest-value", label, "") if n == 0 else ("exit1-dest-changed", label, err[-300:])
                same_rows = env.mysql_unchanged(t)
                env.sql("drop table `%s`" % t)
                if not same_rows:
                    return ("exit1-dest-changed", label, err[-300:])
            elif after != before:
                # whichever side refused the first record, the old destination stays as it was
                return ("exit1-dest-changed", label, err[-300:])
            return ("ok1-untouched", label, "")
        n = int(rec.group(1))
        try:
            got = read_dest()
        except Unreadable as e:
            return ("exit1-dest-invalid", label, "%s | %s" % (e, err[-300:]))
        expected = n - 1
        if kind == "dbf":
            with open(src_path, "rb") as f:
                raw = f.read()
            hl, rl = struct.unpack("<HH", raw[8:12])
            expected = sum(1 for i in range(n - 1) if raw[hl + i * rl:hl + i * rl + 1] != b"*")
        if dest_kind == "mysql":
            t = dest_arg.split(":")[1]
            held = int(env.sql("select count(*) from `%s`" % t)) if expected else None
            unchanged = env.mysql_unchanged(t) if not expected else None
            env.sql("drop table `%s`" % t)
            if (expected == 0 and not unchanged) or (expected and held != expected):
                return ("exit1-wrong-prefix", label, "mysql holds %r, expected %d | %s" % (held, expected, err[-300:]))
            return ("ok1-mysql", label, "")
        if expected == 0 and after == before:
            return ("ok1-untouched", label, "")
        if len(got) != expected:
            return ("exit1-wrong-prefix", label, "dest holds %d, message names record %d | %s" % (len(got), n, err[-300:]))
        # (a reader that cannot read the unmutated table either has nothing to compare with)
        if ref is not None and not env.reader_refuses_original.get(name):
            diff = compare(ref[:expected], got)
            if diff:
                return ("exit1-prefix-differs", label, diff)
        return ("ok1-prefix", label, "")
    except Exception:
        return ("campaign-error", label, traceback.format_exc()[-800:])
    finally:
        if getattr(env, "keep", None):
            shutil.rmtree(env.keep, ignore_errors=True)
            shutil.copytree(work, env.keep)
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--asan-cli")
    ap.add_argument("--px-json", required=True)
    ap.add_argument("--flips", type=int, default=40)
    ap.add_argument("--seed", type=int, default=9)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only")
    ap.add_argument("--replay", help="run only the mutant of this label, kept in /tmp/dmg/keep")
    ap.add_argument("--mysql", type=int, default=0, help="mutants also copied to MySQL")
    ap.add_argument("--mysql-dir", default="/tmp/mysql-damage", help="a private server: . tests/tools/mysql_server.sh && mysql_test_server_start DIR")
    ap.add_argument("--log", default="damage.log")
    ap.add_argument("--quick", type=int, nargs="?", const=500, default=0,
                    help="run only this many mutants' copies (500), drawn evenly from the whole campaign")
    a = ap.parse_args()
    env = Env()
    env.px_json = a.px_json
    env.work = tempfile.mkdtemp(prefix="dmg-campaign-")
    atexit.register(shutil.rmtree, env.work, True)  # also when the campaign stops half-way
    env.odbc = dict(os.environ)
    root = a.root
    env.known = {
        "db": {"OUT.db": open(os.path.join(root, "tests/data/paradox/AREACODE.DB"), "rb").read()},
        "dbf": {"OUT.dbf": open(os.path.join(root, "tests/data/dbf/dbase_83.dbf"), "rb").read(),
                "OUT.dbt": open(os.path.join(root, "tests/data/dbf/dbase_83.dbt"), "rb").read()},
        "mysql": {},
    }
    if a.mysql:
        d = a.mysql_dir
        env.odbc["ODBCSYSINI"] = d
        env.odbc["ODBCINI"] = os.path.join(d, "odbc.ini")
        def sql(stmt):
            r = subprocess.run(["mariadb", "--defaults-file=" + os.path.join(d, "client.cnf"), "-N", "-B", "dbconv", "-e", stmt],
                               capture_output=True, text=True)
            if r.returncode:
                raise RuntimeError(r.stderr)
            return r.stdout
        env.sql = sql
        counter = iter(range(10 ** 6))
        env.mysql_table = lambda job: "dmg_%d" % next(counter)
        def prepare(t):
            sql("drop table if exists `%s`; create table `%s` (id int, name varchar(20)); "
                "insert into `%s` values (1,'un'),(2,'deux'),(3,'trois')" % (t, t, t))
        env.mysql_prepare = prepare
        env.mysql_unchanged = lambda t: sql("select group_concat(id, name order by id) from `%s`" % t).strip() == "1un,2deux,3trois"
    rng = random.Random(a.seed)
    env.baseline = {}
    env.reader_refuses_original = {}
    for kind, name, files in load_sources(root):
        if a.only and a.only not in name:
            continue
        dest = "db" if kind == "dbf" else "dbf"
        for mode in ("copy", "salvage"):
            w = tempfile.mkdtemp(dir=env.work)
            for n, b in files.items():
                open(os.path.join(w, n), "wb").write(b)
            r = subprocess.run([a.cli, "-y"] + (["--salvage"] if mode == "salvage" else [])
                               + [os.path.join(w, name), os.path.join(w, "OUT." + dest)], capture_output=True)
            env.baseline[(name, mode, dest)] = r.returncode
            if mode == "copy":
                try:
                    if kind == "dbf":
                        read_dbf(os.path.join(w, name))
                    else:
                        read_db(env.px_json, os.path.join(w, name))
                except Unreadable:
                    env.reader_refuses_original[name] = True
            shutil.rmtree(w)
    jobs = []
    for kind, name, files in load_sources(root):
        if a.only and a.only not in name:
            continue
        dest = "db" if kind == "dbf" else "dbf"
        for label, change in mutants(kind, name, files, rng, a.flips):
            cli = a.cli
            if a.asan_cli and rng.random() < 0.25:
                cli = a.asan_cli
            tag = "%s %s%s" % (name, label, " [asan]" if cli == a.asan_cli else "")
            jobs.append((kind, name, files, tag, change, cli, "copy", dest))
            jobs.append((kind, name, files, tag + " --salvage", change, cli, "salvage", dest))
            if a.mysql and rng.random() < a.mysql / 1000.0:
                jobs.append((kind, name, files, tag + " ->mysql", change, cli, "copy", "mysql"))
    if a.quick and len(jobs) > a.quick:
        # every table's mutants in turn, copy and --salvage of one mutant together
        pairs = [jobs[i:i + 2] for i in range(0, len(jobs), 2)]
        step = len(pairs) / (a.quick / 2)
        jobs = [j for k in range(a.quick // 2) for j in pairs[int(k * step)]]
    if a.replay:
        jobs = [j for j in jobs if j[3] == a.replay]
        env.keep = os.path.join(tempfile.gettempdir(), "dmg", "keep")
    results = collections.Counter()
    wrong = []
    with open(a.log, "w") as log, ThreadPoolExecutor(a.jobs) as pool:
        for outcome, label, detail in pool.map(lambda j: run_one(env, j), jobs):
            results[outcome] += 1
            if outcome not in RIGHT:
                wrong.append((outcome, label))
                log.write("%s\t%s\t%s\n" % (outcome, label, detail.replace("\n", " | ")))
                log.flush()
    print("runs", sum(results.values()))
    for k, v in sorted(results.items()):
        print("%-28s %d%s" % (k, v, "" if k in RIGHT else "   <- not right"))
    for outcome, label in wrong:
        print("not right: %s  %s" % (outcome, label))
    print("%d passed, %d failed" % (sum(results.values()) - len(wrong), len(wrong)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
